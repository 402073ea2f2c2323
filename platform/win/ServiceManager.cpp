// The service control manager and the event log on Windows. The service runs under a control
// handler of its own (RegisterServiceCtrlHandlerExW) rather than the framework's, which reports
// a stop with checkpoint 0 and no wait hint and knows nothing of the pre-shutdown notification.
#include "platform/ServiceManager.h"

#include <windows.h>

#include <algorithm>
#include <limits>
#include <mutex>

#include "EventMessages.h"
#include "platform/ErrorText.h"

namespace QNM::Platform {

namespace {

// Runs the process as a Windows service, and configures or stops services and event sources by
// name. RunUnderServiceManager stores the caller's functions in one process-wide state and blocks
// in the dispatcher, which runs ServiceMain on another thread. ServiceMain, the control handler
// and the two report functions then change that state under its lock and send it to the manager.
// The functions that take a service's name leave this state alone and open the service with the
// rights for their own task. Text is UTF-8 outside and UTF-16 in the system's calls.
std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    // The size is passed, so no terminating zero is counted: "ab" gives 2, and the string adds its
    // own terminator. The first call only measures, the second one converts.
    const int length =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
    if (length > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                              length);
    }
    return wide;
}

std::string Narrow(const wchar_t* text) {
    if (text == nullptr || *text == L'\0') return {};
    // A length of -1 makes the system read up to the terminating zero and count it: L"ab" gives 3,
    // the buffer gets 3 bytes and the last is dropped below. A result of 1 is the terminator alone
    // and 0 is a failure; both give an empty string.
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return {};
    std::string narrow(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), length, nullptr, nullptr);
    narrow.pop_back();  // the terminating zero
    return narrow;
}

// Builds "what: text (code)". When the system has no text for the code, the number still tells the
// failures apart, as in "what: error (5)".
std::string ErrorWithCode(const std::string& what, DWORD code) {
    std::string text;
    if (!SystemMessageText(code, text)) text = "error";
    return what + ": " + text + " (" + std::to_string(code) + ")";
}

// Registering, removing and reading a source all build the key here, so they meet at the same
// place in the registry.
std::wstring EventSourceKey(const std::string& source) {
    return L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + Wide(source);
}

// A handle of the service manager or of a service, closed with its scope.
class ServiceHandle {
public:
    explicit ServiceHandle(SC_HANDLE handle) : m_Handle(handle) {}
    ~ServiceHandle() {
        if (m_Handle != nullptr) ::CloseServiceHandle(m_Handle);
    }
    // A copy would close the same handle a second time, so the handle has one owner and get() only
    // lends it.
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    SC_HANDLE get() const { return m_Handle; }

private:
    SC_HANDLE m_Handle;
};

// Opens `service` with `access`; a null handle with `error` set when it cannot.
SC_HANDLE OpenNamedService(const std::string& service, DWORD access, std::string& error) {
    // The manager's handle is needed only for opening the service. It closes on return, while the
    // service's handle stays valid and belongs to the caller, who wraps it in a ServiceHandle.
    ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (manager.get() == nullptr) {
        error = ErrorWithCode("the service control manager cannot be opened", ::GetLastError());
        return nullptr;
    }
    SC_HANDLE handle = ::OpenServiceW(manager.get(), Wide(service).c_str(), access);
    if (handle == nullptr) {
        error = ErrorWithCode("the service " + service + " cannot be opened", ::GetLastError());
    }
    return handle;
}

// QueryServiceConfig2W's answer for `level` in a buffer of the size it asks for; empty when it
// fails, with `error` set.
std::vector<BYTE> QueryConfig(SC_HANDLE service, DWORD level, const char* what, std::string& error,
                              DWORD* failure = nullptr) {
    // The first call is expected to fail for want of a buffer and only fills in the needed size.
    // The buffer is at least 64 bytes, so a successful answer is never an empty vector and callers
    // can take empty to mean failure.
    DWORD needed = 0;
    ::QueryServiceConfig2W(service, level, nullptr, 0, &needed);
    std::vector<BYTE> buffer(std::max<DWORD>(needed, 64));
    if (!::QueryServiceConfig2W(service, level, buffer.data(), static_cast<DWORD>(buffer.size()),
                                &needed)) {
        // The code is saved before the error text is built, since calls made on the way may change
        // the thread's last error. Callers use `failure` to tell a level that the manager does not
        // know from a real fault.
        const DWORD code = ::GetLastError();
        if (failure != nullptr) *failure = code;
        error = ErrorWithCode(std::string("the service's ") + what + " cannot be read", code);
        return {};
    }
    // The answer may hold pointers into this same buffer, such as the list of recovery actions, so
    // it must outlive every read through them.
    return buffer;
}

// ----------------------------------------------------------------------------------------
// The service's own status, while it runs under the manager.

struct ServiceState {
    // Taken by the service thread, the control handler and the report functions. It is not
    // recursive: code that holds it must not call RunsUnderServiceManager or a report function, or
    // the thread blocks on itself.
    std::mutex lock;
    ServiceRun run;                          // set before the dispatcher starts; read-only after
    SERVICE_STATUS_HANDLE handle = nullptr;  // under lock
    SERVICE_STATUS status{};                 // under lock
    // Set by the first stop, whether it comes from the manager or through ReportStopProgress, and
    // not set back here. It keeps the caller's stop function from being called by a later control.
    bool stopRequested = false;              // under lock
    bool running = false;                    // under lock: RunUnderServiceManager is under way
    int exitCode = 0;                        // written by the service thread before it reports
                                             // its stop; read after the dispatcher returned
};

ServiceState& State() {
    // The control handler gets no context pointer, so it and ServiceMain find the state here. The
    // static is built on first use, and the language makes that safe between threads.
    static ServiceState state;
    return state;
}

DWORD Milliseconds(std::chrono::milliseconds duration) {
    // Clamps before narrowing, so a value out of range does not wrap: -5 becomes 0 and 5000000000
    // becomes 4294967295. That largest value is INFINITE when used as a wait's timeout.
    return static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(
        duration.count(), 0, std::numeric_limits<DWORD>::max()));
}

// Under the state's lock.
void SetStatus(ServiceState& state) {
    // The whole structure is sent each time, so callers set every field that changes with the
    // state before they call this. Without a handle, before registration or after the dispatcher's
    // return, nothing is sent.
    if (state.handle != nullptr) ::SetServiceStatus(state.handle, &state.status);
}

DWORD WINAPI ControlHandler(DWORD control, DWORD /*eventType*/, LPVOID /*eventData*/,
                            LPVOID /*context*/) {
    ServiceState& state = State();
    switch (control) {
        // All three controls lead to the same orderly stop. Pre-shutdown comes earlier in a system
        // shutdown than the shutdown control and leaves the service more time.
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_PRESHUTDOWN:
        case SERVICE_CONTROL_SHUTDOWN: {
            {
                std::lock_guard guard(state.lock);
                // A stop is already under way, so the control is acknowledged without moving the
                // checkpoint or calling the stop function again.
                if (state.stopRequested) return NO_ERROR;
                state.stopRequested = true;
                state.status.dwCurrentState = SERVICE_STOP_PENDING;
                // No further stop or shutdown controls are accepted from here on.
                state.status.dwControlsAccepted = 0;
                // A growing checkpoint shows the manager that the stop advances. From the running
                // state, where it is 0, this first report carries 1, and each ReportStopProgress
                // adds one more.
                ++state.status.dwCheckPoint;
                state.status.dwWaitHint = Milliseconds(state.run.firstStopStep);
                SetStatus(state);
            }
            // Called after the lock is released, because the function may itself report progress,
            // which takes the lock. It runs on the dispatcher's thread, so it should only ask for
            // the stop and return soon.
            if (state.run.stopRequested) state.run.stopRequested();
            return NO_ERROR;
        }
        case SERVICE_CONTROL_INTERROGATE:
            // The manager already has the last status sent, so there is nothing to send again.
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

// Reports the start as pending, runs the caller's main function to its end and then reports the
// stop. The service counts as running only once ReportServiceRunning is called from within that
// time.
void WINAPI ServiceMain(DWORD argc, LPWSTR* argv) {
    ServiceState& state = State();
    // (state.run is set before the dispatcher starts and never changes while it runs)
    const std::chrono::milliseconds startBound =
        state.run.startBound ? state.run.startBound() : std::chrono::milliseconds{0};
    {
        std::lock_guard guard(state.lock);
        state.handle = ::RegisterServiceCtrlHandlerExW(L"", ControlHandler, nullptr);
        if (state.handle == nullptr) return;  // the manager then ends the service itself
        state.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
        state.status.dwCurrentState = SERVICE_START_PENDING;
        // While the start is pending no stop is accepted; ReportServiceRunning opens the service
        // to controls.
        state.status.dwControlsAccepted = 0;
        state.status.dwCheckPoint = 1;
        // The time the manager is told to allow before the next report; 0 when the caller gave no
        // start bound.
        state.status.dwWaitHint = Milliseconds(startBound);
        SetStatus(state);
    }
    std::vector<std::string> arguments;
    for (DWORD i = 0; i < argc; ++i) arguments.push_back(Narrow(argv[i]));
    // Runs without the lock for the service's whole life, so that the control handler and the
    // report functions can take it meanwhile.
    const int exitCode = state.run.main(arguments);
    const auto& quiet = state.run.exitCodesWithoutRecovery;
    // Only a non-zero exit code outside the caller's list counts as a failure. With a list of {3},
    // an exit with 3 is reported as NO_ERROR, while 5 is reported as a service-specific error with
    // the code 5.
    const bool failed =
        exitCode != 0 && std::find(quiet.begin(), quiet.end(), exitCode) == quiet.end();
    std::lock_guard guard(state.lock);
    // Stored before the stopped status goes out, since that report lets the dispatcher return and
    // RunUnderServiceManager read it. The real code is kept here even when the manager is told
    // NO_ERROR.
    state.exitCode = exitCode;
    state.status.dwCurrentState = SERVICE_STOPPED;
    state.status.dwControlsAccepted = 0;
    state.status.dwCheckPoint = 0;
    state.status.dwWaitHint = 0;
    state.status.dwWin32ExitCode = failed ? ERROR_SERVICE_SPECIFIC_ERROR : NO_ERROR;
    state.status.dwServiceSpecificExitCode = failed ? static_cast<DWORD>(exitCode) : 0;
    SetStatus(state);
}

}  // namespace

std::uint32_t EventIdentifier(EventKind kind) {
    switch (kind) {
        case EventKind::Information:
            return TAVRIX_EVENT_INFORMATION;
        case EventKind::Warning:
            return TAVRIX_EVENT_WARNING;
        case EventKind::Error:
            return TAVRIX_EVENT_ERROR;
    }
    // Reached only by a value outside the enumeration, which is then logged as an error rather
    // than lost.
    return TAVRIX_EVENT_ERROR;
}

bool WriteEventLog(const std::string& sourceName, EventKind kind, const std::string& text) {
    // One handle for the process's life (the process has one name); the system closes it at the
    // process's end.
    static const HANDLE source = ::RegisterEventSourceW(nullptr, Wide(sourceName).c_str());
    if (source == nullptr) return false;
    WORD type = EVENTLOG_INFORMATION_TYPE;
    if (kind == EventKind::Warning) type = EVENTLOG_WARNING_TYPE;
    if (kind == EventKind::Error) type = EVENTLOG_ERROR_TYPE;
    // An insertion string may hold at most 31839 characters.
    std::wstring wide = Wide(text);
    // Counted in UTF-16 units after the conversion, not in UTF-8 bytes, and kept below the limit:
    // a text of 40000 ASCII letters is cut to 31000.
    if (wide.size() > 31000) wide.resize(31000);
    const wchar_t* strings[] = {wide.c_str()};
    return ::ReportEventW(source, type, 0, EventIdentifier(kind), nullptr, 1, 0, strings,
                          nullptr) != FALSE;
}

bool RegisterEventLogSource(const std::string& source, const std::string& messageFile,
                            std::string& error) {
    // Creating a key that exists just opens it, so registering again overwrites the two values and
    // a new message file takes effect.
    HKEY key = nullptr;
    LSTATUS result =
        ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, EventSourceKey(source).c_str(), 0, nullptr,
                          REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (result != ERROR_SUCCESS) {
        error = ErrorWithCode("the event source " + source + " cannot be registered",
                              static_cast<DWORD>(result));
        return false;
    }
    const std::wstring file = Wide(messageFile);
    // The size is in bytes and includes the terminating zero: a path of 10 characters is stored as
    // 22 bytes.
    result = ::RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                              reinterpret_cast<const BYTE*>(file.c_str()),
                              static_cast<DWORD>((file.size() + 1) * sizeof(wchar_t)));
    const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
    // Written only after the first value succeeded. `result` carries the first failure past the
    // closing of the key, so the key is closed on both ways out. A failure here leaves the key and
    // its first value in place.
    if (result == ERROR_SUCCESS) {
        result = ::RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD,
                                  reinterpret_cast<const BYTE*>(&types), sizeof types);
    }
    ::RegCloseKey(key);
    if (result != ERROR_SUCCESS) {
        error = ErrorWithCode("the event source " + source + " cannot be registered",
                              static_cast<DWORD>(result));
        return false;
    }
    return true;
}

bool RemoveEventLogSource(const std::string& source, std::string& error) {
    const LSTATUS result = ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, EventSourceKey(source).c_str());
    // A source that is not there counts as removed, so the call can be repeated.
    if (result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND) return true;
    error = ErrorWithCode("the event source " + source + " cannot be removed",
                          static_cast<DWORD>(result));
    return false;
}

std::string FormatEventMessage(const std::string& messageFile, EventKind kind,
                               const std::string& text) {
    // As Event Viewer does: the file as data only, its message table, the insertion strings.
    const HMODULE file =
        ::LoadLibraryExW(Wide(messageFile).c_str(), nullptr,
                         LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (file == nullptr) return {};
    const std::wstring insertion = Wide(text);
    // The message's single insertion, %1. The array holds a pointer into `insertion`, which must
    // live until FormatMessageW returns.
    const DWORD_PTR arguments[] = {reinterpret_cast<DWORD_PTR>(insertion.c_str())};
    wchar_t* message = nullptr;
    // The system allocates the text and stores its address in `message`, which is why the address
    // of the pointer is passed in place of a buffer.
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ALLOCATE_BUFFER |
                             FORMAT_MESSAGE_ARGUMENT_ARRAY,
                         file, EventIdentifier(kind), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                         reinterpret_cast<LPWSTR>(&message), 0,
                         reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(arguments)));
    // Copied into a string before LocalFree releases the system's buffer. An empty result means
    // that the message could not be formatted.
    std::string formatted = length > 0 ? Narrow(message) : std::string();
    if (message != nullptr) ::LocalFree(message);
    ::FreeLibrary(file);
    return formatted;
}

std::string EventLogSourceMessageFile(const std::string& source) {
    wchar_t value[2048] = {};
    // One character less than the array, so its last element stays zero whatever is read: 2048
    // characters are 4096 bytes, of which 4094 are offered. A longer value makes the call fail and
    // the result is empty.
    DWORD size = sizeof value - sizeof(wchar_t);
    // The value is read as it was registered, with variables such as %SystemRoot% left unexpanded.
    // A value of another registry type is treated as absent.
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, EventSourceKey(source).c_str(), L"EventMessageFile",
                       RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, value,
                       &size) != ERROR_SUCCESS) {
        return {};
    }
    return Narrow(value);
}

bool SetServiceStartsAutomatically(const std::string& service, bool automatic, std::string& error) {
    ServiceHandle handle(OpenNamedService(service, SERVICE_CHANGE_CONFIG, error));
    if (handle.get() == nullptr) return false;
    // SERVICE_NO_CHANGE and the null pointers leave the service's type, error control, path,
    // account and the rest as they are; only the start mode changes.
    if (!::ChangeServiceConfigW(
            handle.get(), SERVICE_NO_CHANGE, automatic ? SERVICE_AUTO_START : SERVICE_DEMAND_START,
            SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
        error = ErrorWithCode("the start-up mode cannot be set", ::GetLastError());
        return false;
    }
    return true;
}

bool StopServiceAndWait(const std::string& service, std::chrono::milliseconds bound,
                        std::string& error) {
    ServiceHandle handle(OpenNamedService(service, SERVICE_QUERY_STATUS | SERVICE_STOP, error));
    if (handle.get() == nullptr) {
        const bool absent = ::GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
        if (absent) error.clear();
        return absent;
    }
    SERVICE_STATUS_PROCESS status{};
    DWORD size = 0;
    if (!::QueryServiceStatusEx(handle.get(), SC_STATUS_PROCESS_INFO,
                                reinterpret_cast<BYTE*>(&status), sizeof status, &size)) {
        error = ErrorWithCode("the state of the service " + service + " cannot be read",
                              ::GetLastError());
        return false;
    }
    // Nothing is left to wait for when the service has stopped or has no process.
    if (status.dwCurrentState == SERVICE_STOPPED || status.dwProcessId == 0) return true;
    // The process is waited for, not the state: a stopped service's process may still hold its
    // files for a moment.
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, status.dwProcessId);
    // A service that is already stopping is not asked again, only waited for. The process is
    // opened before the control goes out, because afterwards it might end and its id be given to
    // another process.
    if (status.dwCurrentState != SERVICE_STOP_PENDING) {
        SERVICE_STATUS stopped{};
        // The service may stop by itself between the query and this call; "not active" is then the
        // wished result and the wait goes on.
        if (!::ControlService(handle.get(), SERVICE_CONTROL_STOP, &stopped) &&
            ::GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
            error =
                ErrorWithCode("the service " + service + " cannot be stopped", ::GetLastError());
            if (process != nullptr) ::CloseHandle(process);
            return false;
        }
    }
    if (process == nullptr) return true;  // ended already
    const DWORD waited = ::WaitForSingleObject(process, Milliseconds(bound));
    ::CloseHandle(process);
    if (waited != WAIT_OBJECT_0) {
        error = "the process of the service " + service + " has not ended within " +
                std::to_string(bound.count()) + " ms";
        return false;
    }
    return true;
}

// Each setting goes to the manager in a call of its own, so a failure part of the way leaves the
// earlier ones in force. `notKept` names what this manager cannot store, which is not an error.
bool ConfigureServiceRecovery(const std::string& service, const ServiceRecovery& recovery,
                              std::vector<std::string>& notKept, std::string& error) {
    // Restart actions need the right to start the service.
    ServiceHandle handle(OpenNamedService(service, SERVICE_CHANGE_CONFIG | SERVICE_START, error));
    if (handle.get() == nullptr) return false;

    // The framework writes the description straight into the service's registry key, behind the
    // manager's back: a manager that keeps its own copy of the service (Wine's) would drop it the
    // next time it saves the service. It is handed to the manager through its own call first.
    wchar_t description[2048] = {};
    DWORD size = sizeof description - sizeof(wchar_t);
    const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\" + Wide(service);
    // A missing or empty description skips this step and does not count as a failure.
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"Description", RRF_RT_REG_SZ, nullptr,
                       description, &size) == ERROR_SUCCESS &&
        description[0] != L'\0') {
        SERVICE_DESCRIPTIONW text{description};
        if (!::ChangeServiceConfig2W(handle.get(), SERVICE_CONFIG_DESCRIPTION, &text)) {
            error = ErrorWithCode("the description cannot be set", ::GetLastError());
            return false;
        }
    }

    std::vector<SC_ACTION> actions;
    // Two restarts with a delay of 5000 ms give RESTART 5000, RESTART 5000, NONE 0. The manager
    // repeats the last action for further failures, so without the closing NONE it would restart
    // the service without end.
    for (int i = 0; i < recovery.restarts; ++i) {
        actions.push_back(SC_ACTION{SC_ACTION_RESTART, Milliseconds(recovery.restartDelay)});
    }
    actions.push_back(SC_ACTION{SC_ACTION_NONE, 0});
    SERVICE_FAILURE_ACTIONSW failureActions{};
    // In seconds, unlike the delays: after this time without a failure the manager counts failures
    // from 0 again.
    failureActions.dwResetPeriod = static_cast<DWORD>(recovery.resetPeriod.count());
    failureActions.cActions = static_cast<DWORD>(actions.size());
    failureActions.lpsaActions = actions.data();
    if (!::ChangeServiceConfig2W(handle.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failureActions)) {
        error = ErrorWithCode("the recovery actions cannot be set", ::GetLastError());
        return false;
    }
    SERVICE_PRESHUTDOWN_INFO preshutdown{Milliseconds(recovery.preshutdownTimeout)};
    if (!::ChangeServiceConfig2W(handle.get(), SERVICE_CONFIG_PRESHUTDOWN_INFO, &preshutdown)) {
        error = ErrorWithCode("the pre-shutdown timeout cannot be set", ::GetLastError());
        return false;
    }
    // When set, the recovery actions also run after a stop reported with an error code, as
    // ServiceMain does for a failed exit; otherwise only when the process ends without reporting a
    // stop.
    SERVICE_FAILURE_ACTIONS_FLAG flag{recovery.onErrorExit ? TRUE : FALSE};
    if (!::ChangeServiceConfig2W(handle.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &flag)) {
        const DWORD code = ::GetLastError();
        // The manager does not know this level. The rest of the recovery still works, so the part
        // is noted and the call succeeds.
        if (code != ERROR_INVALID_LEVEL) {
            error = ErrorWithCode("the recovery actions' flag cannot be set", code);
            return false;
        }
        notKept.push_back(kRecoveryFlagPart);
    }
    return true;
}

std::optional<ServiceRecovery> ReadServiceRecovery(const std::string& service,
                                                   std::vector<std::string>& notKept,
                                                   std::string& error) {
    ServiceHandle handle(OpenNamedService(service, SERVICE_QUERY_CONFIG, error));
    if (handle.get() == nullptr) return std::nullopt;
    ServiceRecovery recovery;

    DWORD actionsFailure = 0;
    const std::vector<BYTE> actions = QueryConfig(handle.get(), SERVICE_CONFIG_FAILURE_ACTIONS,
                                                  "recovery actions", error, &actionsFailure);
    // The reverse of what ConfigureServiceRecovery writes: restarts are counted up to the first
    // other action, so RESTART, RESTART, NONE reads back as 2. If the delays differ, the last
    // restart's delay is kept.
    if (!actions.empty()) {
        const auto* failure = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(actions.data());
        recovery.resetPeriod = std::chrono::seconds(failure->dwResetPeriod);
        for (DWORD i = 0; i < failure->cActions; ++i) {
            const SC_ACTION& action = failure->lpsaActions[i];
            if (action.Type != SC_ACTION_RESTART) break;
            ++recovery.restarts;
            recovery.restartDelay = std::chrono::milliseconds(action.Delay);
        }
    } else if (actionsFailure == ERROR_INVALID_LEVEL) {
        // QueryConfig has set an error text for the unknown level; it is cleared because the
        // reading goes on and may still succeed.
        error.clear();
        notKept.push_back(kRecoveryActionsPart);
    } else {
        return std::nullopt;
    }

    DWORD flagFailure = 0;
    const std::vector<BYTE> flag = QueryConfig(handle.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG,
                                               "recovery flag", error, &flagFailure);
    if (!flag.empty()) {
        recovery.onErrorExit = reinterpret_cast<const SERVICE_FAILURE_ACTIONS_FLAG*>(flag.data())
                                   ->fFailureActionsOnNonCrashFailures != FALSE;
    } else if (flagFailure == ERROR_INVALID_LEVEL) {
        error.clear();
        notKept.push_back(kRecoveryFlagPart);
    } else {
        return std::nullopt;
    }

    const std::vector<BYTE> preshutdown =
        QueryConfig(handle.get(), SERVICE_CONFIG_PRESHUTDOWN_INFO, "pre-shutdown timeout", error);
    // Unlike the two parts above, this one must be readable: any failure here, an unknown level
    // included, ends the reading with `error` set.
    if (preshutdown.empty()) return std::nullopt;
    recovery.preshutdownTimeout = std::chrono::milliseconds(
        reinterpret_cast<const SERVICE_PRESHUTDOWN_INFO*>(preshutdown.data())
            ->dwPreshutdownTimeout);
    return recovery;
}

// Returns false, with `exitCode` untouched, when the process was not started by the manager, so
// that the caller can run in another way. Otherwise it returns only after the service has stopped.
bool RunUnderServiceManager(ServiceRun run, int& exitCode) {
    // A process with a console was started by a person (or a test), not by the manager; asking
    // the manager would only fail.
    const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if (output != nullptr && output != INVALID_HANDLE_VALUE) return false;
    ServiceState& state = State();
    {
        std::lock_guard guard(state.lock);
        // Stored before the dispatcher starts, since ServiceMain and the control handler read it
        // without the lock. The lock is released before the dispatcher blocks, or ServiceMain
        // could not take it.
        state.run = std::move(run);
        state.running = true;
    }
    wchar_t name[] = L"";
    SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
    const bool dispatched = ::StartServiceCtrlDispatcherW(table) != FALSE;
    std::lock_guard guard(state.lock);
    state.running = false;
    // From here on the report functions do nothing and RunsUnderServiceManager answers false.
    state.handle = nullptr;
    if (!dispatched) return false;
    exitCode = state.exitCode;
    return true;
}

bool RunsUnderServiceManager() {
    ServiceState& state = State();
    std::lock_guard guard(state.lock);
    // True from the handler's registration in ServiceMain until the dispatcher has returned, so
    // still true while the service stops.
    return state.handle != nullptr;
}

void ReportServiceRunning() {
    ServiceState& state = State();
    std::lock_guard guard(state.lock);
    // Only a pending start may become running. If a stop was reported first, a late call here must
    // not turn the status back and accept controls again.
    if (state.handle == nullptr || state.status.dwCurrentState != SERVICE_START_PENDING) return;
    state.status.dwCurrentState = SERVICE_RUNNING;
    state.status.dwControlsAccepted =
        SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PRESHUTDOWN | SERVICE_ACCEPT_SHUTDOWN;
    state.status.dwCheckPoint = 0;
    state.status.dwWaitHint = 0;
    SetStatus(state);
}

void ReportStopProgress(std::chrono::milliseconds nextStep) {
    ServiceState& state = State();
    std::lock_guard guard(state.lock);
    // After the final stopped status no pending stop may be reported, and without the manager
    // there is nobody to tell.
    if (state.handle == nullptr || state.status.dwCurrentState == SERVICE_STOPPED) return;
    // A stop asked for otherwise than by the manager (another process's termination request)
    // is a stop all the same.
    state.stopRequested = true;
    state.status.dwCurrentState = SERVICE_STOP_PENDING;
    state.status.dwControlsAccepted = 0;
    ++state.status.dwCheckPoint;
    // `nextStep` is how long the next step may take: the caller should report again, with a higher
    // checkpoint, before it runs out, or the manager may take the service for hung.
    state.status.dwWaitHint = Milliseconds(nextStep);
    SetStatus(state);
}

}  // namespace QNM::Platform
