// The 94 exported functions of libTavrix.so. Each forwards to the simulator
// that Tavrix_DLLStartUp created; before that (and after Tavrix_DLLShutDown)
// they answer "not started".
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "driver/abi/TavrixDriver.h"
#include "simulator/LibraryPin.h"
#include "simulator/Simulator.h"
#include "simulator/Status.h"
#include "simulator/TextOutput.h"

using namespace TavrixSimulator;

namespace {

constexpr const char* kVersionText = TAVRIX_SIMULATOR_VERSION_PREFIX "1.0.0.0";

std::mutex g_LibraryMutex;               // guards g_Simulator and g_EndingThreads
std::shared_ptr<Simulator> g_Simulator;  // set by DLLStartUp, cleared by DLLShutDown

// Transport threads of simulators shut down from inside one of their events:
// they end once that event returns and are joined by the next start-up or
// shutdown. Any still here at unload are left to end with the library pinned.
struct EndingThread {
    std::thread thread;
    std::shared_ptr<Simulator> simulator;
};
struct EndingThreads {
    std::vector<EndingThread> list;
    ~EndingThreads() {
        for (EndingThread& t : list) {
            if (!t.thread.joinable()) continue;
            PinLibrary();
            t.thread.detach();
        }
    }
};
EndingThreads g_EndingThreads;  // g_LibraryMutex

// Joins the threads left to end, giving each a few seconds; one that is still
// inside an event of the calling thread stays for later. g_LibraryMutex is held by lock.
void JoinEndingThreads(std::unique_lock<std::mutex>& lock) {
    std::vector<EndingThread> ending = std::move(g_EndingThreads.list);
    g_EndingThreads.list.clear();
    lock.unlock();
    std::vector<EndingThread> left;
    for (EndingThread& t : ending) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!t.simulator->Ended() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (t.simulator->Ended())
            t.thread.join();
        else
            left.push_back(std::move(t));
    }
    lock.lock();
    for (EndingThread& t : left) g_EndingThreads.list.push_back(std::move(t));
}

std::shared_ptr<Simulator> Current() {
    std::lock_guard lock(g_LibraryMutex);
    return g_Simulator;
}

}  // namespace

#define FORWARD(call)                                           \
    do {                                                        \
        if (auto simulator = Current()) return simulator->call; \
        return kNotStarted;                                     \
    } while (false)

extern "C" {

TAVRIX_API int32_t TAVRIX_CALL Tavrix_SetMsgWindow(TavrixWindowHandle window, int32_t message) {
    FORWARD(SetMsgWindow(window, message));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_SetMsgHandler(TavrixEventHandler handler) {
    FORWARD(SetMsgHandler(handler));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetState(int32_t* state) {
    FORWARD(GetState(state));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetStateString(char* text0, int32_t value1) {
    FORWARD(GetStateString(text0, value1));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetInfo(const char* section, const char* key, char* buffer,
                                              int32_t size) {
    FORWARD(GetInfo(section, key, buffer, size));
}

TAVRIX_API int32_t TAVRIX_CALL Tavrix_DLLShutDown(void) {
    std::shared_ptr<Simulator> simulator;
    {
        std::lock_guard lock(g_LibraryMutex);
        simulator = std::move(g_Simulator);
    }
    if (!simulator) return kNotStarted;
    std::thread ending = simulator->Stop();
    std::unique_lock lock(g_LibraryMutex);
    if (ending.joinable())
        g_EndingThreads.list.push_back(EndingThread{std::move(ending), simulator});
    else
        JoinEndingThreads(lock);
    return kOk;
}

TAVRIX_API int32_t TAVRIX_CALL Tavrix_DLLStartUp(void) {
    std::unique_lock lock(g_LibraryMutex);
    JoinEndingThreads(lock);
    if (g_Simulator) return kOk;
    auto simulator = std::make_shared<Simulator>();
    simulator->Start(simulator);
    g_Simulator = std::move(simulator);
    return kOk;
}

TAVRIX_API int32_t TAVRIX_CALL Tavrix_StartUp(void) {
    FORWARD(StartUp());
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_ShutDown(void) {
    FORWARD(ShutDown());
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_EnableOptions(void) {
    FORWARD(EnableOptions());
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_StartFeeding(int32_t source, int32_t count) {
    FORWARD(StartFeeding(source, count));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_StopFeeding(void) {
    FORWARD(StopFeeding());
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_ClearTrack(void) {
    FORWARD(ClearTrack());
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetItemFeedSource(int32_t* source) {
    FORWARD(GetItemFeedSource(source));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_SetTargetLogicalPocket(int32_t pocket) {
    FORWARD(SetTargetLogicalPocket(pocket));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetTargetLogicalPocket(int32_t* pocket) {
    FORWARD(GetTargetLogicalPocket(pocket));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_SetItemID(int32_t id) {
    FORWARD(SetItemID(id));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetItemID(int32_t* id) {
    FORWARD(GetItemID(id));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetMicrText(int32_t reader, char* buffer, int32_t size) {
    FORWARD(GetMicrText(reader, buffer, size));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetOcrText(int32_t reader, char* buffer, int32_t size) {
    FORWARD(GetOcrText(reader, buffer, size));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_SetEncodeText(const char* text) {
    FORWARD(SetEncodeText(text));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetEncodeText(char* buffer, int32_t size) {
    FORWARD(GetEncodeText(buffer, size));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_SetEndorseText(int32_t side, int32_t line, const char* text) {
    FORWARD(SetEndorseText(side, line, text));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetEndorseText(int32_t side, int32_t line, char* buffer,
                                                     int32_t size) {
    FORWARD(GetEndorseText(side, line, buffer, size));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_SetFixedEndorseText(int32_t side, int32_t line,
                                                          const char* text) {
    FORWARD(SetFixedEndorseText(side, line, text));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_SetStampNumber(int32_t side, int32_t stamp_number,
                                                     int32_t position) {
    FORWARD(SetStampNumber(side, stamp_number, position));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetStampNumber(int32_t side, int32_t* stamp_number) {
    FORWARD(GetStampNumber(side, stamp_number));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_SetMicrofilmText(const char* text) {
    FORWARD(SetMicrofilmText(text));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetMicrofilmText(char* buffer, int32_t size) {
    FORWARD(GetMicrofilmText(buffer, size));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_SetMicrofilmBlipType(int32_t type) {
    FORWARD(SetMicrofilmBlipType(type));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetMicrofilmBlipType(int32_t* type) {
    FORWARD(GetMicrofilmBlipType(type));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_SetImageFileSetDirectory(char* text0) {
    FORWARD(SetImageFileSetText(Simulator::kFileSetDirectory, text0));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetImageFileSetDirectory(char* buffer, int32_t size) {
    FORWARD(GetImageFileSetText(Simulator::kFileSetDirectory, buffer, size));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_SetImageFileSetHeaderText(char* text0) {
    FORWARD(SetImageFileSetText(Simulator::kFileSetHeader, text0));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetImageFileSetHeaderText(char* buffer, int32_t size) {
    FORWARD(GetImageFileSetText(Simulator::kFileSetHeader, buffer, size));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_SetImageFileSetName(char* text0) {
    FORWARD(SetImageFileSetText(Simulator::kFileSetName, text0));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetImageFileSetName(char* buffer, int32_t size) {
    FORWARD(GetImageFileSetText(Simulator::kFileSetName, buffer, size));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_SetImageFileSetItemText(char* text0) {
    FORWARD(SetImageFileSetText(Simulator::kFileSetItemText, text0));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetImageFileSetItemText(char* buffer, int32_t size) {
    FORWARD(GetImageFileSetText(Simulator::kFileSetItemText, buffer, size));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetPassthroughProperty(const char* property, char* buffer,
                                                             int32_t size) {
    FORWARD(GetPassthroughProperty(property, buffer, size));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_SetPassthroughProperty(const char* property,
                                                             const char* value) {
    FORWARD(SetPassthroughProperty(property, value));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_CallPassthroughMethod(const char* method, char* buffer,
                                                            int32_t size) {
    FORWARD(CallPassthroughMethod(method, buffer, size));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_WriteLogDebugMessage(const char* text) {
    FORWARD(WriteLog(false, text));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_WriteLogErrorMessage(const char* text) {
    FORWARD(WriteLog(true, text));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetTransportInfo(char* text0, char* text1, char* text2,
                                                       int32_t value3) {
    FORWARD(GetTransportInfo(text0, text1, text2, value3));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_SetGenericOptionFileName(char* text0) {
    FORWARD(SetOptionFileName(Simulator::kGenericFile, text0));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetGenericOptionFileName(char* buffer, int32_t size) {
    FORWARD(GetOptionFileName(Simulator::kGenericFile, buffer, size));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_SetGenericOption(const char* section, const char* key,
                                                       const char* value) {
    FORWARD(SetGenericOption(section, key, value));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetGenericOption(const char* section, const char* key,
                                                       char* buffer, int32_t size) {
    FORWARD(GetGenericOption(section, key, buffer, size));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_SetDriverOption(const char* section, const char* key,
                                                      const char* value) {
    FORWARD(SetDriverOption(section, key, value));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetDriverOption(char* text0, char* text1, char* text2,
                                                      int32_t value3) {
    FORWARD(GetDriverOption(text0, text1, text2, value3));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_SetDriverOptionFileName(char* text0) {
    FORWARD(SetOptionFileName(Simulator::kDriverFile, text0));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetDriverOptionFileName(char* buffer, int32_t size) {
    FORWARD(GetOptionFileName(Simulator::kDriverFile, buffer, size));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_SetFeedMode(int32_t mode) {
    FORWARD(SetFeedMode(mode));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetFeedMode(int32_t* mode) {
    FORWARD(GetFeedMode(mode));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_SuspendItem(void) {
    FORWARD(SuspendItem());
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_ContinueItem(void) {
    FORWARD(ContinueItem());
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_PrepareToChangeOptions(void) {
    FORWARD(PrepareToChangeOptions());
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetFinalPhysicalPocket(int32_t* pocket) {
    FORWARD(GetFinalPhysicalPocket(pocket));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_SetRecoveryDisplayCodeLine(const char* code_line) {
    FORWARD(SetRecoveryDisplayCodeLine(code_line));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetItemState(int32_t* state) {
    FORWARD(GetItemState(state));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_SetItemReference(int32_t reference) {
    FORWARD(SetItemReference(reference));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetItemReference(int32_t* reference) {
    FORWARD(GetItemReference(reference));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_EnableLogging(int32_t enable) {
    FORWARD(EnableLogging(enable));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetImageAddress(int32_t side, int32_t color_type,
                                                      int32_t* address) {
    FORWARD(GetImageAddress(side, color_type, address));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetImageByteCount(int32_t side, int32_t color_type,
                                                        int32_t* byte_count) {
    FORWARD(GetImageByteCount(side, color_type, byte_count));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetHandlingException(int32_t* value) {
    FORWARD(GetHandlingException(value));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetExceptionType(int32_t* type) {
    FORWARD(GetExceptionType(type));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetExceptionDevice(int32_t* device) {
    FORWARD(GetExceptionDevice(device));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_RemoveItem(void) {
    FORWARD(RemoveItem());
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetTransportID(int32_t* id) {
    FORWARD(GetTransportID(id));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_IQASetDocType(const char* type_name) {
    FORWARD(IQASetDocType(type_name));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_IQAAnyTestFailed(int32_t* result) {
    FORWARD(IQAAnyTestFailed(result));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_IQAGetTestResultValue(int32_t side, int32_t color_type,
                                                            int32_t test, int32_t index,
                                                            int32_t* value) {
    FORWARD(IQAGetTestResultValue(side, color_type, test, index, value));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_IQAGetTestFailureCount(int32_t side, int32_t color_type,
                                                             int32_t test, int32_t* count) {
    FORWARD(IQAGetTestFailureCount(side, color_type, test, count));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_IQAGetTestFailureID(int32_t side, int32_t color_type,
                                                          int32_t test, int32_t number,
                                                          int32_t* id) {
    FORWARD(IQAGetTestFailureID(side, color_type, test, number, id));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_IQAGetTestFailureText(int32_t side, int32_t color_type,
                                                            int32_t test, int32_t number,
                                                            char* buffer, int32_t size) {
    FORWARD(IQAGetTestFailureText(side, color_type, test, number, buffer, size));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_IQAGetTestTime(int32_t side, int32_t color_type, int32_t test,
                                                     int32_t* time) {
    FORWARD(IQAGetTestTime(side, color_type, test, time));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetImageBase64(int32_t side, int32_t color_type, char* buffer,
                                                     int32_t size) {
    FORWARD(GetImageBase64(side, color_type, buffer, size));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_SaveImageToFile(int32_t side, int32_t color_type,
                                                      const char* file_name) {
    FORWARD(SaveImageToFile(side, color_type, file_name));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetVersion(char* buffer, int32_t size) {
    return WriteText(kVersionText, buffer, size);
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_SetImageFileSetItemBinData(char* text0, int32_t value1) {
    FORWARD(SetImageFileSetItemBinData(text0, value1));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetImageFileSetItemBinData(char* text0, int32_t value1) {
    FORWARD(GetImageFileSetItemBinData(text0, value1));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_SetEndorsementPosition(int32_t side, int32_t position) {
    FORWARD(SetEndorsementPosition(side, position));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_SetTransportInfoFileName(const char* file_name) {
    FORWARD(SetOptionFileName(Simulator::kTransportInfoFileSlot, file_name));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetTransportInfoFileName(char* buffer, int32_t size) {
    FORWARD(GetOptionFileName(Simulator::kTransportInfoFileSlot, buffer, size));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_SaveLogToFile(char* text0, int32_t value1) {
    FORWARD(SaveLogToFile(text0, value1));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_ReturnValueToString(int32_t value0, char* text1,
                                                          int32_t value2) {
    return WriteText(StatusText(value0), text1, value2);
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_DisableEvents(bool value) {
    FORWARD(DisableEvents(value));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_SkipDefaultEventHandling(int32_t value0) {
    FORWARD(SkipDefaultEventHandling(value0));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetItemsFed(int32_t* count) {
    FORWARD(GetItemsFed(count));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetItemsRequested(int32_t* count) {
    FORWARD(GetItemsRequested(count));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetPreviousState(int32_t* value) {
    FORWARD(GetPreviousState(value));
}
TAVRIX_API int32_t TAVRIX_CALL Tavrix_GetPassThroughEventArgs(char* buffer, int32_t size) {
    FORWARD(GetPassThroughEventArgs(buffer, size));
}

}  // extern "C"

// Every export of the interface is defined above with its exact type.
#define TAVRIX_CHECK_EXPORT(number, name, params) \
    static_assert(std::is_same_v<decltype(&name), name##_fn>);
TAVRIX_DRIVER_EXPORTS(TAVRIX_CHECK_EXPORT)
#undef TAVRIX_CHECK_EXPORT
