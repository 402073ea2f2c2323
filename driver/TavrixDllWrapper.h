// The service's only door to the scanner driver library: finding and loading it, its 94
// export slots, the message window that carries every call to the driver thread, and one
// operation per export the service uses.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/CarriedCalls.h"
#include "driver/abi/TavrixDriver.h"
#include "logging/LogWriter.h"
#include "support/DynamicLibrary.h"

namespace QNM::Driver {

// Handler of the driver's event messages: the event code and the message's whole second
// parameter (its low 32 bits are the event argument; the pass-through event's is an address).
using TavrixEventHandler_t = std::function<void(std::int32_t code, std::intptr_t lparam)>;

// Binds a wrapper's log writer to its channel; run once by the constructor.
using LogChannelInitialiser = std::function<void(QNM::Logging::LogWriter&)>;

// Attaches a writer to the service channel's ring.
void AttachToServiceChannel(QNM::Logging::LogWriter& writer);

// Where Load found the driver library, and whether it is the simulator or the one that the
// setting names: for the ready line, the health answer and the warning when it is not.
struct DriverLoadReport {
    std::string setting;       // PathForLoadingTavrix as Load got it
    std::string firstFile;     // the first place tried: the file in the folder it names
    std::string firstFailure;  // the loader's reason why that file did not load; empty if it did
    std::string loadedFrom;    // the file that was loaded; empty when none was
    std::string version;       // its Tavrix_GetVersion text; empty without that export
    bool simulator = false;    // the version text is the simulated scanner's

    bool Loaded() const { return !loadedFrom.empty(); }
    // The setting names a folder, its library did not load and one found later did.
    bool FellBackFromSetting() const {
        return !setting.empty() && Loaded() && !firstFailure.empty();
    }
};

// The message window handed to the library (defined with the wrapper's code).
class TavrixMessageWindow;

// The driver operations that follow one rule of their family, one row each. The wrapper's
// declarations and definitions of these operations are generated from the rows; each calls
// the export of its own name (Tavrix_<operation>), whose slot exists only for an export of
// the driver interface. `trace` says whether the operation's trace scope shows its arguments
// (Shown) or only its name (Hidden); `parameters` are the operation's, `arguments` what the
// export receives before its out-parameter or buffer.
// clang-format off

// Commands: true when the export's status is 0, false when it fails or is missing.
// X(operation, trace, (parameters), (arguments))
#define TAVRIX_WRAPPER_COMMANDS(X)                                                               \
    X(StartUp, Hidden, (), ())                                                                   \
    X(ShutDown, Hidden, (), ())                                                                  \
    X(EnableOptions, Hidden, (), ())                                                             \
    X(StartFeeding, Shown, (std::int32_t source, std::int32_t count), (source, count))          \
    X(StopFeeding, Hidden, (), ())                                                               \
    X(ClearTrack, Hidden, (), ())                                                                \
    X(SetTargetLogicalPocket, Shown, (std::int32_t pocket), (pocket))                           \
    X(SetItemID, Shown, (std::int32_t id), (id))                                                 \
    X(SetEncodeText, Shown, (std::string text), (text))                                         \
    X(SetEndorseText, Shown, (std::int32_t side, std::int32_t line, std::string text),          \
      (side, line, text))                                                                        \
    X(SetFixedEndorseText, Shown, (std::int32_t side, std::int32_t line, std::string text),     \
      (side, line, text))                                                                        \
    X(SetStampNumber, Shown,                                                                     \
      (std::int32_t side, std::int32_t stampNumber, std::int32_t position),                      \
      (side, stampNumber, position))                                                             \
    X(SetMicrofilmText, Shown, (std::string text), (text))                                      \
    X(SetMicrofilmBlipType, Shown, (std::int32_t type), (type))                                 \
    X(SetPassthroughProperty, Shown, (std::string property, std::string value),                 \
      (property, value))                                                                         \
    X(WriteLogDebugMessage, Shown, (std::string text), (text))                                  \
    X(WriteLogErrorMessage, Shown, (std::string text), (text))                                  \
    X(SetGenericOption, Shown, (std::string section, std::string key, std::string value),       \
      (section, key, value))                                                                     \
    X(SetDriverOption, Shown, (std::string section, std::string key, std::string value),        \
      (section, key, value))                                                                     \
    X(SetFeedMode, Hidden, (std::int32_t mode), (mode))                                         \
    X(SuspendItem, Hidden, (), ())                                                               \
    X(ContinueItem, Hidden, (), ())                                                              \
    X(PrepareToChangeOptions, Hidden, (), ())                                                    \
    X(SetRecoveryDisplayCodeLine, Hidden, (std::string codeLine), (codeLine))                   \
    X(SetItemReference, Hidden, (std::int32_t reference), (reference))                          \
    X(EnableLogging, Hidden, (bool enable), (std::int32_t{enable ? 1 : 0}))                     \
    X(IQASetDocType, Hidden, (std::string typeName), (typeName))                                \
    X(SaveImageToFile, Shown, (std::int32_t side, std::int32_t colorType, std::string fileName),\
      (side, colorType, fileName))                                                               \
    X(SetEndorsementPosition, Shown, (std::int32_t side, std::int32_t position),                \
      (side, position))                                                                          \
    X(SetTransportInfoFileName, Shown, (std::string fileName), (fileName))

// Values delivered through the export's out-parameter, which starts at `start`; the export's
// status is not looked at; `missing` is the result when the export is missing.
// X(operation, trace, start, missing, (parameters), (arguments))
#define TAVRIX_WRAPPER_VALUES(X)                                                                 \
    X(GetItemFeedSource, Hidden, -1, 0, (), ())                                                  \
    X(GetTargetLogicalPocket, Hidden, -1, 0, (), ())                                             \
    X(GetStampNumber, Shown, 0, 0, (std::int32_t side), (side))                                 \
    X(GetMicrofilmBlipType, Hidden, 0, 0, (), ())                                                \
    X(GetFeedMode, Hidden, 0, 0, (), ())                                                         \
    X(GetFinalPhysicalPocket, Hidden, 0, 0, (), ())                                              \
    X(GetItemState, Hidden, 0, 0, (), ())                                                        \
    X(GetItemReference, Hidden, 0, 0, (), ())                                                    \
    X(GetImageAddress, Hidden, 0, 0, (std::int32_t side, std::int32_t colorType),               \
      (side, colorType))                                                                         \
    X(GetImageByteCount, Hidden, 0, 0, (std::int32_t side, std::int32_t colorType),             \
      (side, colorType))                                                                         \
    X(GetExceptionType, Hidden, 0, -1, (), ())                                                   \
    X(GetExceptionDevice, Hidden, -1, -1, (), ())                                                \
    X(GetTransportID, Hidden, 0, 0, (), ())                                                      \
    X(IQAAnyTestFailed, Hidden, 0, 0, (), ())                                                    \
    X(IQAGetTestResultValue, Hidden, 0, 0,                                                       \
      (std::int32_t side, std::int32_t colorType, std::int32_t test, std::int32_t index),        \
      (side, colorType, test, index))                                                            \
    X(IQAGetTestFailureCount, Hidden, 0, 0,                                                      \
      (std::int32_t side, std::int32_t colorType, std::int32_t test), (side, colorType, test))   \
    X(IQAGetTestFailureID, Hidden, 0, 0,                                                         \
      (std::int32_t side, std::int32_t colorType, std::int32_t test, std::int32_t number),       \
      (side, colorType, test, number))                                                           \
    X(IQAGetTestTime, Shown, 0, -1,                                                              \
      (std::int32_t side, std::int32_t colorType, std::int32_t test), (side, colorType, test))   \
    X(GetItemsFed, Hidden, 0, 0, (), ())                                                         \
    X(GetItemsRequested, Hidden, 0, 0, (), ())

// Texts the export writes into a zero-filled buffer of 4096 bytes: the buffer up to its first
// NUL; the export's status is not looked at; empty when the export is missing.
// X(operation, trace, (parameters), (arguments))
#define TAVRIX_WRAPPER_TEXTS(X)                                                                  \
    X(GetMicrText, Shown, (std::int32_t reader), (reader))                                      \
    X(GetOcrText, Shown, (std::int32_t reader), (reader))                                       \
    X(GetEncodeText, Hidden, (), ())                                                             \
    X(GetEndorseText, Shown, (std::int32_t side, std::int32_t line), (side, line))              \
    X(GetMicrofilmText, Hidden, (), ())                                                          \
    X(GetImageFileSetDirectory, Hidden, (), ())                                                  \
    X(GetImageFileSetHeaderText, Hidden, (), ())                                                 \
    X(GetImageFileSetName, Hidden, (), ())                                                       \
    X(GetImageFileSetItemText, Hidden, (), ())                                                   \
    X(GetPassthroughProperty, Shown, (std::string property), (property))                        \
    X(GetGenericOptionFileName, Hidden, (), ())                                                  \
    X(GetGenericOption, Shown, (std::string section, std::string key), (section, key))          \
    X(GetDriverOptionFileName, Hidden, (), ())                                                   \
    X(IQAGetTestFailureText, Hidden,                                                             \
      (std::int32_t side, std::int32_t colorType, std::int32_t test, std::int32_t number),       \
      (side, colorType, test, number))                                                           \
    X(GetVersion, Hidden, (), ())                                                                \
    X(GetTransportInfoFileName, Hidden, (), ())                                                  \
    X(GetPassThroughEventArgs, Hidden, (), ())

// clang-format on

class TavrixDllWrapper {
public:
    // Total bytes of GetInfo's buffer after which a driver that keeps answering "too small"
    // is no longer asked.
    static constexpr std::int32_t kGetInfoBufferLimit = 1024 * 1024;

    explicit TavrixDllWrapper(const LogChannelInitialiser& initialiseLog = AttachToServiceChannel);
    ~TavrixDllWrapper();
    TavrixDllWrapper(const TavrixDllWrapper&) = delete;
    TavrixDllWrapper& operator=(const TavrixDllWrapper&) = delete;

    // Life cycle and window.
    bool Load(const std::string& path);
    // Shuts the library down and frees it; false, with the library kept loaded until the
    // process ends, when Tavrix_DLLShutDown did not report its shutdown complete.
    bool UnLoad();
    std::string GetTavrixPath(const std::string& path);
    bool DLLStartUp();
    bool DLLShutDown();
    bool InitializeWindow(TavrixEventHandler_t handler);
    bool RunMessagePump();
    void StopMessagePump();
    std::int32_t SetMsgWindow(TavrixWindowHandle window, std::int32_t message);

    // Whether a library is held, and whether driver calls can still be carried to it (a
    // window exists and its pump has not ended).
    bool IsLoaded() const;
    bool CanReachDriver() const;
    // What the last Load found; written by Load on the driver thread, read by others once the
    // driver thread has reported its start.
    const DriverLoadReport& LoadReport() const { return m_LoadReport; }
    // The file the last successful Load took the library from (empty when it failed).
    const std::string& LoadedFrom() const { return m_LoadReport.loadedFrom; }

    // The number of exports of the driver interface (one row each in TAVRIX_DRIVER_EXPORTS).
    static constexpr int kExportCount = 0
#define TAVRIX_WRAPPER_COUNT(number, name, params) +1
        TAVRIX_DRIVER_EXPORTS(TAVRIX_WRAPPER_COUNT)
#undef TAVRIX_WRAPPER_COUNT
        ;

    // On the driver thread, inside an event: carries out the driver calls that other threads
    // make, while keepServing() is true (see Platform::MessageWindow::ServeSentWhile). False
    // when it cannot: no window, not on the driver thread, or the pump has ended.
    bool ServeCallsWhile(const std::function<bool()>& keepServing);
    // Has ServeCallsWhile test its condition again. Any thread.
    void WakeDriverThread();
    // The window handle that the library gets; null without a window.
    TavrixWindowHandle WindowHandle() const;

    // The export the driver thread is in now ("Tavrix_ShutDown"), null between calls: what a
    // start or stop that waited too long names as the call that has not returned. Any thread.
    const char* CallInProgress() const {
        return m_CallInProgress.load();
    }

    // The operations of the tables above.
#define TAVRIX_DECLARE_COMMAND(operation, trace, parameters, arguments) bool operation parameters;
#define TAVRIX_DECLARE_VALUE(operation, trace, start, missing, parameters, arguments) \
    std::int32_t operation parameters;
#define TAVRIX_DECLARE_TEXT(operation, trace, parameters, arguments) \
    std::string operation parameters;
    TAVRIX_WRAPPER_COMMANDS(TAVRIX_DECLARE_COMMAND)
    TAVRIX_WRAPPER_VALUES(TAVRIX_DECLARE_VALUE)
    TAVRIX_WRAPPER_TEXTS(TAVRIX_DECLARE_TEXT)
#undef TAVRIX_DECLARE_COMMAND
#undef TAVRIX_DECLARE_VALUE
#undef TAVRIX_DECLARE_TEXT

    // Operations with rules of their own.
    // The transport state, -1 when Tavrix_GetState fails or is missing.
    std::int32_t GetTransportState();
    // The status of Tavrix_GetItemID (1 when missing); `id` is its out-parameter, 0 at first.
    std::int32_t GetItemID(std::int32_t& id);
    // Tavrix_GetInfo with a buffer that grows while the driver answers "too small".
    std::string GetInfo(std::string section, std::string key);
    // A 16384-byte buffer; the dialog-suppression call's access code never reaches the log.
    std::string CallPassthroughMethod(std::string method);
    // The image's byte count (Tavrix_GetImageByteCount) sizes the Base64 buffer.
    std::string GetImageBase64(std::int32_t side, std::int32_t colorType);

    QNM::Logging::LogWriter& Log() {
        return m_Log;
    }

private:
    // A call packed for the driver thread: a function and its context, copied by value, and the
    // export it calls.
    struct DriverCall {
        void (*invoke)(void* context);
        void* context;
        const char* exportName;
    };

    // Publishes the export that the driver thread is in for the scope's life (nested calls, such
    // as an export that raises an event whose handling calls others, restore the outer one).
    class CallInProgressScope {
    public:
        CallInProgressScope(std::atomic<const char*>& slot, const char* exportName)
            : m_Slot(slot), m_Outer(slot.exchange(exportName)) {}
        ~CallInProgressScope() { m_Slot.store(m_Outer); }
        CallInProgressScope(const CallInProgressScope&) = delete;
        CallInProgressScope& operator=(const CallInProgressScope&) = delete;

    private:
        std::atomic<const char*>& m_Slot;
        const char* const m_Outer;
    };

    // Whether a trace scope shows the operation's arguments or only its name.
    enum class ArgumentTrace { Shown, Hidden };
    template <ArgumentTrace trace, class... Args>
    QNM::Logging::FunctionTrace OpenTrace(const char* name, const Args&... args);

    template <class Body>
    void RunOnDriverThread(const char* exportName, Body& body);
    // Calls `call` on the driver thread with `args` as the library takes them (texts in its
    // code page, as pointers); what `call` returns, -1 when the call could not be carried there.
    template <class Call, class... Args>
    std::int32_t CallWithDriverArgs(const char* exportName, const Call& call, const Args&... args);
    template <class Fn>
    bool CallOnThisThread(const char* name, const char* exportName, Fn fn);
    template <class Fn, class... Args>
    bool Command(const char* name, const char* exportName, Fn fn, const Args&... args);
    template <class Fn, class... Args>
    std::int32_t Value(const char* name, const char* exportName, Fn fn, std::int32_t startValue,
                       std::int32_t missingResult, const Args&... args);
    template <class Fn, class... Args>
    std::string Text(const char* name, const char* exportName, Fn fn, std::int32_t size,
                     const Args&... args);

    void WindowMessage(TavrixWindow* window, std::uint32_t message, std::uintptr_t wparam,
                       std::intptr_t lparam);
    bool TryLoad(const std::string& file);
    // Tavrix_GetVersion called on this thread (Load runs before the window exists).
    std::string VersionOnThisThread();
    // Makes the loaded library's folder the current directory, so that the relative file names
    // the library uses are taken from its own folder, and remembers `directoryBefore` for
    // LeaveDriverFolder (once the library is freed).
    void EnterDriverFolder(const std::string& directoryBefore);
    void LeaveDriverFolder();
    // Binds the 94 slots and reports, in one line, the exports the library lacks.
    void BindExports();
    void ReportMissingExports(const std::vector<const char*>& missing);
    void ClearExports();

    // Set by InitializeWindow, called by the window procedure (both on the driver thread).
    TavrixEventHandler_t m_EventHandler;
    // Written by InitializeWindow on the driver thread before any other thread calls in.
    // Owned by m_MessageWindow, published through m_Window for the other threads.
    std::unique_ptr<TavrixMessageWindow> m_MessageWindow;
    std::atomic<TavrixMessageWindow*> m_Window{nullptr};
    TavrixMessageWindow* Window() const {
        return m_Window.load(std::memory_order_acquire);
    }
    // The calls queued for the driver thread and not yet run (thread-safe on its own).
    CarriedCalls m_CarriedCalls;
    Util::DynamicLibrary m_Library;  // driver thread (Load, UnLoad)
    DriverLoadReport m_LoadReport;   // see LoadReport
    // The current directory before the library's folder became it; empty while the library's
    // folder is not the current directory. Driver thread (Load, UnLoad).
    std::string m_DirectoryBeforeLoad;
    // See CallInProgress: written by the driver thread around each export call.
    std::atomic<const char*> m_CallInProgress{nullptr};

    // The 94 export slots, in table order; null when the library lacks the export. Written
    // by Load and UnLoad on the driver thread, read by callers on any thread.
#define TAVRIX_WRAPPER_SLOT(number, name, params) std::atomic<name##_fn> m_##name{nullptr};
    TAVRIX_DRIVER_EXPORTS(TAVRIX_WRAPPER_SLOT)
#undef TAVRIX_WRAPPER_SLOT

    QNM::Logging::LogWriter m_Log;  // thread-safe; bound once by the constructor
};

}  // namespace QNM::Driver
