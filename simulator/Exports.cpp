// The 94 exported functions of libTavrix.so. Each forwards to the simulator
// that Tavrix_DLLStartUp created; before that (and after Tavrix_DLLShutDown)
// they answer "not started". In replay mode the replay answers first.
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "driver/abi/TavrixDriver.h"
#include "recorder/InterposedExports.h"
#include "simulator/LibraryPin.h"
#include "simulator/Replay.h"
#include "simulator/Simulator.h"
#include "simulator/Status.h"
#include "simulator/TextOutput.h"

namespace QNM::Simulator {
namespace {

constexpr const char* kVersionText = TAVRIX_SIMULATOR_VERSION_PREFIX "1.0.0.0";

// Guards StartedReplay below as well. It is not recursive, and each export takes it through
// Current, CurrentReplay or the start-up, so code that holds it must not call an export or wait
// for one.
std::mutex LibraryMutex;                      // guards StartedSimulator and ThreadsEnding
std::shared_ptr<Simulator> StartedSimulator;  // set by DLLStartUp, cleared by DLLShutDown

// Transport threads of simulators shut down from inside one of their events:
// they end once that event returns and are joined by the next start-up or
// shutdown. Any still here at unload are left to end with the library pinned.
struct EndingThread {
    std::thread thread;
    // Keeps the simulator alive for as long as its thread may use it, and tells through Ended when
    // the thread can be joined without a long wait.
    std::shared_ptr<Simulator> simulator;
};
struct EndingThreads {
    std::vector<EndingThread> list;
    // Destroying a std::thread that is still joinable ends the process through std::terminate, so
    // the threads left over are detached here. The pin comes first, as a detached thread goes on
    // running this library's code, which unloading would take away.
    ~EndingThreads() {
        for (EndingThread& t : list) {
            if (!t.thread.joinable()) continue;
            PinLibrary();
            t.thread.detach();
        }
    }
};
EndingThreads ThreadsEnding;  // LibraryMutex

// Joins the threads left to end, giving each a few seconds; one that is still
// inside an event of the calling thread stays for later. LibraryMutex is held by lock.
void JoinEndingThreads(std::unique_lock<std::mutex>& lock) {
    // Taking the whole list out keeps a second caller from joining the same threads. The lock is
    // released for the wait, since a thread finishing its event may still call exports, which need
    // it. A caller must therefore look at the shared state after this returns, not before.
    std::vector<EndingThread> ending = std::move(ThreadsEnding.list);
    ThreadsEnding.list.clear();
    lock.unlock();
    std::vector<EndingThread> left;
    for (EndingThread& t : ending) {
        // The bound counts for each thread on its own, so two that do not end hold the caller for
        // about ten seconds. std::thread has no timed join, hence the polling of Ended.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!t.simulator->Ended() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Joining a thread that has not ended could wait forever, above all when this call comes
        // from inside its event.
        if (t.simulator->Ended())
            t.thread.join();
        else
            left.push_back(std::move(t));
    }
    lock.lock();
    // Appended, not assigned: another shutdown may have put its thread in the list while the lock
    // was released.
    for (EndingThread& t : left) ThreadsEnding.list.push_back(std::move(t));
}

// The copy is made under the lock and used without it, so that a long call holds up no other
// export and an event handler may call back in.
std::shared_ptr<Simulator> Current() {
    std::lock_guard lock(LibraryMutex);
    return StartedSimulator;
}

}  // namespace

// The local pointer holds the simulator until the call has returned, even if a shutdown takes it
// away meanwhile. Both paths return, so nothing written after the macro runs. With no simulator
// the caller's output parameters stay as they were.
#define FORWARD(call)                                           \
    do {                                                        \
        if (auto simulator = Current()) return simulator->call; \
        return kNotStarted;                                     \
    } while (false)

// The simulator's own answers; the exports below hand each call to the replay first when one
// is running.
namespace {

// A Live_ function must bear its export's name and exact parameter types: TAVRIX_INTERPOSE builds
// the name, and ReplayOrLive deduces the types from this function and from the arguments together,
// so a difference does not compile.
int32_t Live_Tavrix_SetMsgWindow(TavrixWindowHandle window, int32_t message) {
    FORWARD(SetMsgWindow(window, message));
}
int32_t Live_Tavrix_SetMsgHandler(TavrixEventHandler handler) {
    FORWARD(SetMsgHandler(handler));
}
// Pointers and sizes go on just as the caller gave them, here and in the forwards below, so a
// check for null or a short buffer belongs in the simulator's method.
int32_t Live_Tavrix_GetState(int32_t* state) {
    FORWARD(GetState(state));
}
int32_t Live_Tavrix_GetStateString(char* text0, int32_t value1) {
    FORWARD(GetStateString(text0, value1));
}
int32_t Live_Tavrix_GetInfo(const char* section, const char* key, char* buffer, int32_t size) {
    FORWARD(GetInfo(section, key, buffer, size));
}

int32_t Live_Tavrix_DLLShutDown(void) {
    std::shared_ptr<Simulator> simulator;
    {
        std::lock_guard lock(LibraryMutex);
        // Moving the pointer out under the lock makes one caller the owner of the stop: a second
        // shutdown at the same moment finds null and answers that nothing is started.
        simulator = std::move(StartedSimulator);
    }
    if (!simulator) return kNotStarted;
    // Runs without the lock, as the transport thread may be inside an event that calls exports.
    // The thread comes back joinable when the shutdown was called from one of its own events and
    // it could not be joined there.
    std::thread ending = simulator->Stop();
    std::unique_lock lock(LibraryMutex);
    // Such a thread ends only once its event has returned, so waiting for it here would never
    // finish; it is kept for a later call. Otherwise this is the moment to collect threads left by
    // earlier shutdowns.
    if (ending.joinable())
        ThreadsEnding.list.push_back(EndingThread{std::move(ending), simulator});
    else
        JoinEndingThreads(lock);
    return kOk;
}

int32_t Live_Tavrix_DLLStartUp(void) {
    std::unique_lock lock(LibraryMutex);
    // Done before the check below, because it releases the lock for a while and another thread may
    // start a simulator in the meantime.
    JoinEndingThreads(lock);
    // A repeated start-up keeps the running simulator and still succeeds. Start-ups are not
    // counted: a single DLLShutDown ends it.
    if (StartedSimulator) return kOk;
    auto simulator = std::make_shared<Simulator>();
    // Start runs with LibraryMutex held, so it must not wait for anything that calls an export.
    // The simulator is published only afterwards, so other callers do not meet one that is half
    // started.
    simulator->Start(simulator);
    StartedSimulator = std::move(simulator);
    return kOk;
}

int32_t Live_Tavrix_StartUp(void) {
    FORWARD(StartUp());
}
int32_t Live_Tavrix_ShutDown(void) {
    FORWARD(ShutDown());
}
int32_t Live_Tavrix_EnableOptions(void) {
    FORWARD(EnableOptions());
}
int32_t Live_Tavrix_StartFeeding(int32_t source, int32_t count) {
    FORWARD(StartFeeding(source, count));
}
int32_t Live_Tavrix_StopFeeding(void) {
    FORWARD(StopFeeding());
}
int32_t Live_Tavrix_ClearTrack(void) {
    FORWARD(ClearTrack());
}
int32_t Live_Tavrix_GetItemFeedSource(int32_t* source) {
    FORWARD(GetItemFeedSource(source));
}
int32_t Live_Tavrix_SetTargetLogicalPocket(int32_t pocket) {
    FORWARD(SetTargetLogicalPocket(pocket));
}
int32_t Live_Tavrix_GetTargetLogicalPocket(int32_t* pocket) {
    FORWARD(GetTargetLogicalPocket(pocket));
}
int32_t Live_Tavrix_SetItemID(int32_t id) {
    FORWARD(SetItemID(id));
}
int32_t Live_Tavrix_GetItemID(int32_t* id) {
    FORWARD(GetItemID(id));
}
int32_t Live_Tavrix_GetMicrText(int32_t reader, char* buffer, int32_t size) {
    FORWARD(GetMicrText(reader, buffer, size));
}
int32_t Live_Tavrix_GetOcrText(int32_t reader, char* buffer, int32_t size) {
    FORWARD(GetOcrText(reader, buffer, size));
}
int32_t Live_Tavrix_SetEncodeText(const char* text) {
    FORWARD(SetEncodeText(text));
}
int32_t Live_Tavrix_GetEncodeText(char* buffer, int32_t size) {
    FORWARD(GetEncodeText(buffer, size));
}
int32_t Live_Tavrix_SetEndorseText(int32_t side, int32_t line, const char* text) {
    FORWARD(SetEndorseText(side, line, text));
}
int32_t Live_Tavrix_GetEndorseText(int32_t side, int32_t line, char* buffer, int32_t size) {
    FORWARD(GetEndorseText(side, line, buffer, size));
}
int32_t Live_Tavrix_SetFixedEndorseText(int32_t side, int32_t line, const char* text) {
    FORWARD(SetFixedEndorseText(side, line, text));
}
int32_t Live_Tavrix_SetStampNumber(int32_t side, int32_t stamp_number, int32_t position) {
    FORWARD(SetStampNumber(side, stamp_number, position));
}
int32_t Live_Tavrix_GetStampNumber(int32_t side, int32_t* stamp_number) {
    FORWARD(GetStampNumber(side, stamp_number));
}
int32_t Live_Tavrix_SetMicrofilmText(const char* text) {
    FORWARD(SetMicrofilmText(text));
}
int32_t Live_Tavrix_GetMicrofilmText(char* buffer, int32_t size) {
    FORWARD(GetMicrofilmText(buffer, size));
}
int32_t Live_Tavrix_SetMicrofilmBlipType(int32_t type) {
    FORWARD(SetMicrofilmBlipType(type));
}
int32_t Live_Tavrix_GetMicrofilmBlipType(int32_t* type) {
    FORWARD(GetMicrofilmBlipType(type));
}
// The four file set texts share one method and differ by the slot; a setter and its getter must
// name the same one.
int32_t Live_Tavrix_SetImageFileSetDirectory(char* text0) {
    FORWARD(SetImageFileSetText(Simulator::kFileSetDirectory, text0));
}
int32_t Live_Tavrix_GetImageFileSetDirectory(char* buffer, int32_t size) {
    FORWARD(GetImageFileSetText(Simulator::kFileSetDirectory, buffer, size));
}
int32_t Live_Tavrix_SetImageFileSetHeaderText(char* text0) {
    FORWARD(SetImageFileSetText(Simulator::kFileSetHeader, text0));
}
int32_t Live_Tavrix_GetImageFileSetHeaderText(char* buffer, int32_t size) {
    FORWARD(GetImageFileSetText(Simulator::kFileSetHeader, buffer, size));
}
int32_t Live_Tavrix_SetImageFileSetName(char* text0) {
    FORWARD(SetImageFileSetText(Simulator::kFileSetName, text0));
}
int32_t Live_Tavrix_GetImageFileSetName(char* buffer, int32_t size) {
    FORWARD(GetImageFileSetText(Simulator::kFileSetName, buffer, size));
}
int32_t Live_Tavrix_SetImageFileSetItemText(char* text0) {
    FORWARD(SetImageFileSetText(Simulator::kFileSetItemText, text0));
}
int32_t Live_Tavrix_GetImageFileSetItemText(char* buffer, int32_t size) {
    FORWARD(GetImageFileSetText(Simulator::kFileSetItemText, buffer, size));
}
int32_t Live_Tavrix_GetPassthroughProperty(const char* property, char* buffer, int32_t size) {
    FORWARD(GetPassthroughProperty(property, buffer, size));
}
int32_t Live_Tavrix_SetPassthroughProperty(const char* property, const char* value) {
    FORWARD(SetPassthroughProperty(property, value));
}
int32_t Live_Tavrix_CallPassthroughMethod(const char* method, char* buffer, int32_t size) {
    FORWARD(CallPassthroughMethod(method, buffer, size));
}
int32_t Live_Tavrix_WriteLogDebugMessage(const char* text) {
    FORWARD(WriteLog(false, text));
}
int32_t Live_Tavrix_WriteLogErrorMessage(const char* text) {
    FORWARD(WriteLog(true, text));
}
int32_t Live_Tavrix_GetTransportInfo(char* text0, char* text1, char* text2, int32_t value3) {
    FORWARD(GetTransportInfo(text0, text1, text2, value3));
}
// The generic, driver and transport info file names go through the same two methods, each with its
// own slot; the last pair stands further down.
int32_t Live_Tavrix_SetGenericOptionFileName(char* text0) {
    FORWARD(SetOptionFileName(Simulator::kGenericFile, text0));
}
int32_t Live_Tavrix_GetGenericOptionFileName(char* buffer, int32_t size) {
    FORWARD(GetOptionFileName(Simulator::kGenericFile, buffer, size));
}
int32_t Live_Tavrix_SetGenericOption(const char* section, const char* key, const char* value) {
    FORWARD(SetGenericOption(section, key, value));
}
int32_t Live_Tavrix_GetGenericOption(const char* section, const char* key, char* buffer,
                                     int32_t size) {
    FORWARD(GetGenericOption(section, key, buffer, size));
}
int32_t Live_Tavrix_SetDriverOption(const char* section, const char* key, const char* value) {
    FORWARD(SetDriverOption(section, key, value));
}
int32_t Live_Tavrix_GetDriverOption(char* text0, char* text1, char* text2, int32_t value3) {
    FORWARD(GetDriverOption(text0, text1, text2, value3));
}
int32_t Live_Tavrix_SetDriverOptionFileName(char* text0) {
    FORWARD(SetOptionFileName(Simulator::kDriverFile, text0));
}
int32_t Live_Tavrix_GetDriverOptionFileName(char* buffer, int32_t size) {
    FORWARD(GetOptionFileName(Simulator::kDriverFile, buffer, size));
}
int32_t Live_Tavrix_SetFeedMode(int32_t mode) {
    FORWARD(SetFeedMode(mode));
}
int32_t Live_Tavrix_GetFeedMode(int32_t* mode) {
    FORWARD(GetFeedMode(mode));
}
int32_t Live_Tavrix_SuspendItem(void) {
    FORWARD(SuspendItem());
}
int32_t Live_Tavrix_ContinueItem(void) {
    FORWARD(ContinueItem());
}
int32_t Live_Tavrix_PrepareToChangeOptions(void) {
    FORWARD(PrepareToChangeOptions());
}
int32_t Live_Tavrix_GetFinalPhysicalPocket(int32_t* pocket) {
    FORWARD(GetFinalPhysicalPocket(pocket));
}
int32_t Live_Tavrix_SetRecoveryDisplayCodeLine(const char* code_line) {
    FORWARD(SetRecoveryDisplayCodeLine(code_line));
}
int32_t Live_Tavrix_GetItemState(int32_t* state) {
    FORWARD(GetItemState(state));
}
int32_t Live_Tavrix_SetItemReference(int32_t reference) {
    FORWARD(SetItemReference(reference));
}
int32_t Live_Tavrix_GetItemReference(int32_t* reference) {
    FORWARD(GetItemReference(reference));
}
int32_t Live_Tavrix_EnableLogging(int32_t enable) {
    FORWARD(EnableLogging(enable));
}
int32_t Live_Tavrix_GetImageAddress(int32_t side, int32_t color_type, int32_t* address) {
    FORWARD(GetImageAddress(side, color_type, address));
}
int32_t Live_Tavrix_GetImageByteCount(int32_t side, int32_t color_type, int32_t* byte_count) {
    FORWARD(GetImageByteCount(side, color_type, byte_count));
}
int32_t Live_Tavrix_GetHandlingException(int32_t* value) {
    FORWARD(GetHandlingException(value));
}
int32_t Live_Tavrix_GetExceptionType(int32_t* type) {
    FORWARD(GetExceptionType(type));
}
int32_t Live_Tavrix_GetExceptionDevice(int32_t* device) {
    FORWARD(GetExceptionDevice(device));
}
int32_t Live_Tavrix_RemoveItem(void) {
    FORWARD(RemoveItem());
}
int32_t Live_Tavrix_GetTransportID(int32_t* id) {
    FORWARD(GetTransportID(id));
}
int32_t Live_Tavrix_IQASetDocType(const char* type_name) {
    FORWARD(IQASetDocType(type_name));
}
int32_t Live_Tavrix_IQAAnyTestFailed(int32_t* result) {
    FORWARD(IQAAnyTestFailed(result));
}
int32_t Live_Tavrix_IQAGetTestResultValue(int32_t side, int32_t color_type, int32_t test,
                                          int32_t index, int32_t* value) {
    FORWARD(IQAGetTestResultValue(side, color_type, test, index, value));
}
int32_t Live_Tavrix_IQAGetTestFailureCount(int32_t side, int32_t color_type, int32_t test,
                                           int32_t* count) {
    FORWARD(IQAGetTestFailureCount(side, color_type, test, count));
}
int32_t Live_Tavrix_IQAGetTestFailureID(int32_t side, int32_t color_type, int32_t test,
                                        int32_t number, int32_t* id) {
    FORWARD(IQAGetTestFailureID(side, color_type, test, number, id));
}
int32_t Live_Tavrix_IQAGetTestFailureText(int32_t side, int32_t color_type, int32_t test,
                                          int32_t number, char* buffer, int32_t size) {
    FORWARD(IQAGetTestFailureText(side, color_type, test, number, buffer, size));
}
int32_t Live_Tavrix_IQAGetTestTime(int32_t side, int32_t color_type, int32_t test, int32_t* time) {
    FORWARD(IQAGetTestTime(side, color_type, test, time));
}
int32_t Live_Tavrix_GetImageBase64(int32_t side, int32_t color_type, char* buffer, int32_t size) {
    FORWARD(GetImageBase64(side, color_type, buffer, size));
}
int32_t Live_Tavrix_SaveImageToFile(int32_t side, int32_t color_type, const char* file_name) {
    FORWARD(SaveImageToFile(side, color_type, file_name));
}
// Answered without a simulator, so a program can ask for the version before start-up and after
// shutdown.
int32_t Live_Tavrix_GetVersion(char* buffer, int32_t size) {
    return WriteText(kVersionText, buffer, size);
}
int32_t Live_Tavrix_SetImageFileSetItemBinData(char* text0, int32_t value1) {
    FORWARD(SetImageFileSetItemBinData(text0, value1));
}
int32_t Live_Tavrix_GetImageFileSetItemBinData(char* text0, int32_t value1) {
    FORWARD(GetImageFileSetItemBinData(text0, value1));
}
int32_t Live_Tavrix_SetEndorsementPosition(int32_t side, int32_t position) {
    FORWARD(SetEndorsementPosition(side, position));
}
int32_t Live_Tavrix_SetTransportInfoFileName(const char* file_name) {
    FORWARD(SetOptionFileName(Simulator::kTransportInfoFileSlot, file_name));
}
int32_t Live_Tavrix_GetTransportInfoFileName(char* buffer, int32_t size) {
    FORWARD(GetOptionFileName(Simulator::kTransportInfoFileSlot, buffer, size));
}
int32_t Live_Tavrix_SaveLogToFile(char* text0, int32_t value1) {
    FORWARD(SaveLogToFile(text0, value1));
}
// Needs no simulator either, so the status of a failed start-up can still be turned into text.
int32_t Live_Tavrix_ReturnValueToString(int32_t value0, char* text1, int32_t value2) {
    return WriteText(StatusText(value0), text1, value2);
}
int32_t Live_Tavrix_DisableEvents(bool value) {
    FORWARD(DisableEvents(value));
}
int32_t Live_Tavrix_SkipDefaultEventHandling(int32_t value0) {
    FORWARD(SkipDefaultEventHandling(value0));
}
int32_t Live_Tavrix_GetItemsFed(int32_t* count) {
    FORWARD(GetItemsFed(count));
}
int32_t Live_Tavrix_GetItemsRequested(int32_t* count) {
    FORWARD(GetItemsRequested(count));
}
int32_t Live_Tavrix_GetPreviousState(int32_t* value) {
    FORWARD(GetPreviousState(value));
}
int32_t Live_Tavrix_GetPassThroughEventArgs(char* buffer, int32_t size) {
    FORWARD(GetPassThroughEventArgs(buffer, size));
}

}  // namespace

namespace {

std::shared_ptr<Replay> StartedReplay;  // LibraryMutex; set by DLLStartUp in replay mode

std::shared_ptr<Replay> CurrentReplay() {
    std::lock_guard lock(LibraryMutex);
    return StartedReplay;
}

// Opens the replay that the started simulator's settings ask for; a recording that cannot be
// read is reported in the simulator's log, naming its file and line, and fails the start.
std::int32_t StartReplayIfAsked() {
    auto simulator = Current();
    if (!simulator) return kNotStarted;
    const ReplaySettings settings = simulator->ReplayOptions();
    // No session named means live mode: success with StartedReplay still null, which sends the
    // exports on to the simulator.
    if (settings.session.empty()) return kOk;
    // Weak, so that the replay does not keep the simulator alive through its log function; lines
    // that come after the simulator is gone are dropped.
    std::weak_ptr<Simulator> log = simulator;
    std::string error;
    auto replay = Replay::Open(
        settings,
        [log](const std::string& line, bool isError) {
            if (auto owner = log.lock()) owner->WriteLog(line, isError);
        },
        error);
    if (!replay) {
        // Also where whoever started the program sees it at once.
        std::fprintf(stderr, "Tavrix simulated scanner: replay of %s is impossible: %s\n",
                     settings.session.c_str(), error.c_str());
        // Logged while the simulator still exists: the error returned below makes the caller shut
        // it down.
        simulator->WriteLog("ERROR: Replay of " + settings.session +
                                " (ReplaySession in section "
                                "[Simulator] of GenericOptions.ini) is impossible: " +
                                error,
                            true);
        return kIoError;
    }
    simulator->WriteLog("Replaying the recorded session " + settings.session, false);
    // Started before it is published, and without the lock. Until the assignment below, exports
    // called on other threads are still answered by the simulator.
    replay->Start(replay);
    std::lock_guard lock(LibraryMutex);
    StartedReplay = std::move(replay);
    return kOk;
}

// Number picks the path at compile time: three exports have their own order of steps, the others
// ask the replay and fall back on the simulator. This needs if constexpr, because SetWindow is
// called with the arguments of export 1 and would not compile with those of the rest.
template <int Number, class... A>
std::int32_t ReplayOrLive(const char* name, std::int32_t (*live)(A...), A... arguments) {
    if constexpr (Number == 7) {  // Tavrix_DLLStartUp: the simulator first, then its replay
        const std::int32_t result = live(arguments...);
        // With a replay already running, a repeated start-up ends here and does not open the
        // recording again. In live mode it goes on and reads the settings once more.
        if (result != kOk || CurrentReplay()) return result;
        if (const std::int32_t replay = StartReplayIfAsked(); replay != kOk) {
            // Undoes the start, so that a start-up that reports failure leaves no simulator behind
            // and the next one begins afresh. No replay has been published at this point, so the
            // live shutdown is enough.
            Live_Tavrix_DLLShutDown();
            return replay;
        }
        // The replay is told of the start-up as well, but the caller gets the simulator's result.
        if (auto replay = CurrentReplay()) replay->Answer(name, {});
        return result;
    } else {
        auto replay = CurrentReplay();
        if (!replay) return live(arguments...);
        const auto views = Recording::ViewArguments(arguments...);
        if constexpr (Number == 1) {  // Tavrix_SetMsgWindow: the live simulator's window too
            const std::int32_t result = live(arguments...);
            replay->SetWindow(arguments...);
            replay->Answer(name, views);
            return result;
        } else if constexpr (Number == 6) {  // Tavrix_DLLShutDown: the replay ends first
            // The replay is answered and stopped while the simulator still stands, so what it logs
            // on the way out can still be written.
            replay->Answer(name, views);
            replay->Stop();
            {
                // The local pointer still holds the replay, so dropping this one does not run its
                // destructor with the mutex held.
                std::lock_guard lock(LibraryMutex);
                StartedReplay.reset();
            }
            return live(arguments...);
        } else {
            // An empty answer means that the replay has none for this call, and the simulator
            // gives its own.
            if (auto answer = replay->Answer(name, views)) return *answer;
            return live(arguments...);
        }
    }
}

}  // namespace
}  // namespace QNM::Simulator

// Forms the body of an export: Tavrix_GetState becomes a call of ReplayOrLive with its number, its
// name as text, the address of Live_Tavrix_GetState and its one argument. __VA_OPT__ leaves out
// the comma for an export without parameters.
#define TAVRIX_INTERPOSE(number, name, ...)     \
    QNM::Simulator::ReplayOrLive<number>(#name, \
                                         &QNM::Simulator::Live_##name __VA_OPT__(, ) __VA_ARGS__)
TAVRIX_DEFINE_INTERPOSED_EXPORTS()
#undef TAVRIX_INTERPOSE

// Every export of the interface is defined above with its exact type.
#define TAVRIX_CHECK_EXPORT(number, name, params) \
    static_assert(std::is_same_v<decltype(&name), name##_fn>);
TAVRIX_DRIVER_EXPORTS(TAVRIX_CHECK_EXPORT)
#undef TAVRIX_CHECK_EXPORT
