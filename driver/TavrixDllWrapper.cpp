// The driver library wrapper: loading and binding, the message window, and the export calls
// carried to the driver thread.
#include "driver/TavrixDllWrapper.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "metrics/ServiceMetrics.h"
#include "platform/CodePage.h"
#include "platform/MessageWindow.h"
#include "platform/Paths.h"

namespace QNM::Driver {

using QNM::Logging::FunctionTrace;

namespace {

constexpr std::uint32_t kDestroyMessage = 2;
constexpr std::uint32_t kCloseMessage = 16;
constexpr std::int32_t kTextBufferSize = 4096;
constexpr std::int32_t kPassthroughBufferSize = 16384;
constexpr const char* kSuppressDialogsCall = "SuppressAllDlgs(";

// Every context that reaches this cast is the &m_Queue stored in the window structure by the
// TavrixMessageWindow constructor; a pointer to anything else would be misread as a queue.
Platform::MessageWindow& QueueOf(void* context) {
    return *static_cast<Platform::MessageWindow*>(context);
}

// Turns the queue's yes or no into the status form of the driver ABI: 0 when the message was
// queued, 1 when it was not.
int PostToWindow(void* context, std::uint32_t message, std::uintptr_t wparam,
                 std::intptr_t lparam) {
    return QueueOf(context).Post(message, wparam, lparam) ? 0 : 1;
}

// A send that was not delivered answers 0, and so does a delivered one, since Procedure returns 0
// for every message. The library cannot tell the two apart from this result.
std::intptr_t SendToWindow(void* context, std::uint32_t message, std::uintptr_t wparam,
                           std::intptr_t lparam) {
    return QueueOf(context).Send(message, wparam, lparam).value_or(0);
}

// The text a buffer holds up to its first NUL (never past its end), as the library wrote it.
std::string BufferText(const std::vector<char>& buffer) {
    // The length search is bounded by the buffer size, so a buffer that the library filled without
    // a closing NUL gives all its bytes instead of a read past the end.
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

// The text the library wrote into a buffer, as UTF-8 (the library writes in its code page).
std::string DriverText(const std::vector<char>& buffer) {
    return Platform::DriverTextToUtf8(BufferText(buffer));
}

// The arguments as the library takes them: texts in its code page; numbers unchanged.
inline std::string ForDriver(const std::string& text) {
    return Platform::Utf8ToDriverText(text);
}
inline std::int32_t ForDriver(std::int32_t value) {
    return value;
}

// Texts are handed to the library as NUL-terminated pointers; numbers unchanged.
inline const char* Arg(const std::string& text) {
    // The pointer lives only as long as the string behind it, so the caller has to keep that
    // string until the export has returned; CallWithDriverArgs does so with its tuple.
    return text.c_str();
}
inline std::int32_t Arg(std::int32_t value) {
    return value;
}

// The method text as it may appear in the log: the dialog-suppression call without its code.
std::string LoggableMethod(const std::string& method) {
    // rfind with position 0 tests only the start of the text. SuppressAllDlgs("1234") is logged as
    // SuppressAllDlgs(), whatever follows the opening parenthesis.
    if (method.rfind(kSuppressDialogsCall, 0) == 0) return "SuppressAllDlgs()";
    return method;
}

// The text with every occurrence of the secret part of `call` (the call's argument text,
// quotes and closing parenthesis stripped) removed.
std::string WithoutSecret(std::string text, std::string call) {
    while (!call.empty() && (call.back() == ')' || call.back() == '"')) call.pop_back();
    while (!call.empty() && call.front() == '"') call.erase(0, 1);
    // Searching for an empty text succeeds at every position and erases nothing, so without this
    // return the loop below would never end. An argument text of only quotes and a parenthesis
    // gets here.
    if (call.empty()) return text;
    // The search goes on at the same position, not behind it, because the erase has moved the
    // following text there.
    for (std::size_t at = text.find(call); at != std::string::npos; at = text.find(call, at)) {
        text.erase(at, call.size());
    }
    return text;
}

// Marks a record that goes on with the line of the record before it.
constexpr const char* kContinued = "(continued) ";

// Writes `line` to the log whole: a line longer than a record holds goes on in as many records
// as it needs, each after the first marked kContinued and cut after a ", " where one is near.
void WriteLongLine(QNM::Logging::LogWriter& log, std::string_view line) {
    const std::size_t capacity = log.TextCapacity();
    const std::size_t marker = std::strlen(kContinued);
    // The marker is 12 characters long, so from here on the capacity is at least 29 and a
    // continuation record has room for 17 or more. That keeps capacity - marker from wrapping
    // below zero and makes each round of the loop use up some text. A smaller capacity gets the
    // line in one piece.
    if (capacity <= marker + 16 || line.size() <= capacity) {
        log.WriteLine(line);
        return;
    }
    bool first = true;
    while (!line.empty()) {
        // With a capacity of 100 the first record takes up to 100 characters and the later ones up
        // to 88, as the marker needs its 12.
        const std::size_t room = first ? capacity : capacity - marker;
        std::size_t cut = std::min(room, line.size());
        if (cut < line.size()) {
            const std::size_t comma = line.substr(0, cut).rfind(", ");
            // A separator in the first half of the room is passed over, since cutting there would
            // leave the record mostly empty. With room for 100, one at position 80 cuts at 82, so
            // the ", " ends this record and the next starts with a name.
            if (comma != std::string_view::npos && comma > room / 2) cut = comma + 2;
        }
        log.WriteLine(first ? std::string(line.substr(0, cut))
                            : kContinued + std::string(line.substr(0, cut)));
        line.remove_prefix(cut);
        first = false;
    }
}

}  // namespace

// The message window handed to the library: the window-system structure of the driver ABI
// and the queue behind it. Created and pumped on the driver thread.
class TavrixMessageWindow {
public:
    using WindowProcedure_t =
        std::function<void(TavrixWindow*, std::uint32_t, std::uintptr_t, std::intptr_t)>;

    explicit TavrixMessageWindow(WindowProcedure_t procedure);
    // m_Handle.context points at this object's own m_Queue and the queue's callback holds this, so
    // a copy would still refer to the original.
    TavrixMessageWindow(const TavrixMessageWindow&) = delete;
    TavrixMessageWindow& operator=(const TavrixMessageWindow&) = delete;

    // The window's own procedure, on the driver thread: destroy (2) ends the pump once the
    // owner has asked for it (StopMessagePump); a close (16), or a destroy from anyone else,
    // changes nothing; every other message goes to windowProcedure.
    std::intptr_t Procedure(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam);

    // The handle that the library receives: the system's window where the system has windows
    // (null when it could not be created), else `handle`.
    TavrixWindowHandle LibraryHandle();

    // The queue behind the window: sends, the pump and the driver thread's serving waits.
    Platform::MessageWindow& Queue() { return m_Queue; }

    // Ends the pump (any thread): the destroy message that the window then receives is its
    // owner's.
    void RequestStop() {
        // The flag has to be set before the message goes out: Procedure reads it when the destroy
        // message arrives and ignores the message while the flag is false, which would leave the
        // pump running.
        m_StopRequested.store(true);
        m_Queue.Send(kDestroyMessage, 0, 0);
    }

private:
    // Set when the window is created, before it exists; called by Procedure (driver thread).
    const WindowProcedure_t m_WindowProcedure;
    TavrixWindow m_Handle;            // the window structure; context points at m_Queue
    Platform::MessageWindow m_Queue;  // bound to the driver thread
    // Set by RequestStop (any thread) before it sends the destroy message.
    std::atomic<bool> m_StopRequested{false};
};

// This is the constructor's default initialiser: a wrapper made without one of its own writes to
// the backend that the service log uses.
void AttachToServiceChannel(QNM::Logging::LogWriter& writer) {
    writer.Attach(QNM::Logging::ServiceLog().Backend());
}

// Members are initialised in the order of their declaration, so m_WindowProcedure is already set
// if a message arrives while m_Queue is still being constructed.
TavrixMessageWindow::TavrixMessageWindow(WindowProcedure_t procedure)
    : m_WindowProcedure(std::move(procedure)),
      m_Handle{},
      m_Queue([this](std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
          return Procedure(message, wparam, lparam);
      }) {
    // The library calls post_message and send_message with this context, so its messages enter the
    // same queue as the wrapper's own. The address holds for the window's whole life because the
    // object is never copied or moved.
    m_Handle.context = &m_Queue;
    m_Handle.post_message = &PostToWindow;
    m_Handle.send_message = &SendToWindow;
}

std::intptr_t TavrixMessageWindow::Procedure(std::uint32_t message, std::uintptr_t wparam,
                                             std::intptr_t lparam) {
    // The library may send the window anything through its structure: the window ends only
    // when its owner ends it.
    if (message == kDestroyMessage) {
        // Posting the quit is what makes Pump return, after which RunMessagePump unloads the
        // library. The flag is never reset, so a stop cannot be taken back.
        if (m_StopRequested.load()) m_Queue.PostQuit();
        return 0;
    }
    if (message == kCloseMessage) return 0;
    // The handler returns nothing, so results cannot travel back as the message's answer. Carried
    // calls deliver theirs through variables that the sender's body captured by reference.
    if (m_WindowProcedure) m_WindowProcedure(&m_Handle, message, wparam, lparam);
    return 0;
}

// Without system windows the result is the address of a member and never null, so the null test in
// InitializeWindow can only fail where the system has windows.
TavrixWindowHandle TavrixMessageWindow::LibraryHandle() {
    if (Platform::SystemHasWindows())
        return static_cast<TavrixWindowHandle>(m_Queue.SystemHandle());
    return reinterpret_cast<TavrixWindowHandle>(&m_Handle);
}

TavrixWindowHandle TavrixDllWrapper::WindowHandle() const {
    TavrixMessageWindow* window = Window();
    return window != nullptr ? window->LibraryHandle() : nullptr;
}

TavrixDllWrapper::TavrixDllWrapper(const LogChannelInitialiser& initialiseLog) {
    if (initialiseLog) initialiseLog(m_Log);
}

// Defined here rather than in the header because destroying m_MessageWindow needs the complete
// TavrixMessageWindow type, which the header only declares.
TavrixDllWrapper::~TavrixDllWrapper() = default;

// ---------------------------------------------------------------------------------------
// Carrying calls to the driver thread

template <class Body>
void TavrixDllWrapper::RunOnDriverThread(const char* exportName, Body& body) {
    // Counted before the window is looked up, so a call that cannot be carried counts as well.
    ++Metrics::DriverCallsOfThisThread();  // the request being handled calls the driver
    TavrixMessageWindow* window = Window();
    if (window == nullptr) {
        m_Log.Write("Warning: Message handle is NULL");
        return;
    }
    // The call record and the body both live on the sender's stack, which works because the sender
    // waits in Send. The lambda captures nothing and so converts to a plain function pointer; it
    // restores the Body type that the void pointer has lost.
    DriverCall call{[](void* context) { (*static_cast<Body*>(context))(); }, &body, exportName};
    // Has to come before the send: WindowMessage runs only calls found in this list, so one added
    // later could be refused on arrival.
    m_CarriedCalls.Add(&call);
    const auto sent =
        window->Queue().Send(TAVRIX_MESSAGE_CALL, 0, reinterpret_cast<std::intptr_t>(&call));
    // After a call that ran this finds nothing, as Take has already removed the entry. After a
    // send that failed it withdraws the address before this stack frame ends, so a late message
    // cannot lead the driver thread to a dead record.
    m_CarriedCalls.Remove(&call);
    // The caller gets no error from here; its result variables simply keep their starting values,
    // so each caller picks those to stand for a call that was not made.
    if (!sent) m_Log.Write("Warning: Message window no longer pumps; the call was not made");
}

template <class Call, class... Args>
std::int32_t TavrixDllWrapper::CallWithDriverArgs(const char* exportName, const Call& call,
                                                  const Args&... args) {
    // Stays -1 when the body never runs, which Command then reports as false because it accepts
    // only 0.
    std::int32_t status = -1;
    // The tuple owns the converted texts until the carried call is over. Arg hands out pointers
    // into these strings, so temporaries would leave the library reading freed memory.
    const auto driverArgs = std::make_tuple(ForDriver(args)...);
    auto body = [&] {
        status = std::apply([&](const auto&... arg) { return call(Arg(arg)...); }, driverArgs);
    };
    RunOnDriverThread(exportName, body);
    return status;
}

template <TavrixDllWrapper::ArgumentTrace trace, class... Args>
FunctionTrace TavrixDllWrapper::OpenTrace(const char* name, const Args&... args) {
    // Decided at compile time, so with Hidden the argument values never reach the trace at all.
    if constexpr (trace == ArgumentTrace::Shown) {
        return FunctionTrace(m_Log, true, name, args...);
    } else {
        return FunctionTrace(m_Log, true, name);
    }
}

// Library start-up and shut-down are called on the calling thread, not through the window.
template <class Fn>
bool TavrixDllWrapper::CallOnThisThread(const char* name, const char* exportName, Fn fn) {
    FunctionTrace trace(m_Log, true, name);
    // A missing export counts as failure. For shut-down this has a consequence: UnLoad sees false
    // and keeps the library loaded until the process ends.
    if (fn == nullptr) {
        m_Log.Write(name, "Method is not loaded");
        return trace.Returned(false);
    }
    // This path bypasses WindowMessage, which otherwise publishes the running export, so the name
    // has to be published here for CallInProgress to show a start-up or shut-down that hangs.
    const CallInProgressScope running(m_CallInProgress, exportName);
    ++Metrics::DriverCallsOfThisThread();
    return trace.Returned(fn() == 0);
}

template <class Fn, class... Args>
bool TavrixDllWrapper::Command(const char* name, const char* exportName, Fn fn,
                               const Args&... args) {
    if (fn == nullptr) {
        m_Log.Write(name, "Method is not loaded");
        return false;
    }
    // True only for status 0. The -1 of a call that could not be carried therefore reads the same
    // as a refusal by the driver.
    return CallWithDriverArgs(exportName, fn, args...) == 0;
}

template <class Fn, class... Args>
std::int32_t TavrixDllWrapper::Value(const char* name, const char* exportName, Fn fn,
                                     std::int32_t startValue, std::int32_t missingResult,
                                     const Args&... args) {
    if (fn == nullptr) {
        m_Log.Write(name, "Method is not loaded");
        return missingResult;
    }
    // This start value is also the answer when the export leaves its out-parameter alone or the
    // call is not carried. GetItemFeedSource, for example, gives -1 then, but 0 when the export is
    // missing.
    std::int32_t value = startValue;
    // The out-parameter goes last, behind the operation's own arguments. The status that comes
    // back is dropped on purpose: only the value counts for this family.
    CallWithDriverArgs(
        exportName, [&](auto... arg) { return fn(arg..., &value); }, args...);
    return value;
}

template <class Fn, class... Args>
std::string TavrixDllWrapper::Text(const char* name, const char* exportName, Fn fn,
                                   std::int32_t size, const Args&... args) {
    if (fn == nullptr) {
        m_Log.Write(name, "Method is not loaded");
        return {};
    }
    // Zero-filled so that a call that was not carried, or an export that wrote nothing, reads as
    // an empty text. The vector outlives the call because the send waits for it.
    std::vector<char> buffer(static_cast<std::size_t>(size), '\0');
    CallWithDriverArgs(
        exportName, [&](auto... arg) { return fn(arg..., buffer.data(), size); }, args...);
    return DriverText(buffer);
}

void TavrixDllWrapper::WindowMessage(TavrixWindow* /*window*/, std::uint32_t message,
                                     std::uintptr_t wparam, std::intptr_t lparam) {
    if (message == TAVRIX_MESSAGE_CALL) {
        // Only a call that this wrapper queued and that has not run yet: the parameter of anyone
        // else's message of this number is never followed.
        const auto* call = reinterpret_cast<const DriverCall*>(lparam);
        // Take compares the address without reading through it, and only a match makes it fit to
        // follow. It also removes the entry, so a second message with the same address is refused
        // rather than run again.
        if (!m_CarriedCalls.Take(call)) {
            m_Log.Write("WARNING: a call message that this service did not send was ignored.");
            return;
        }
        const CallInProgressScope running(m_CallInProgress, call->exportName);
        // Runs the sender's body on this thread. The sender is still waiting in Send, so the stack
        // variables that the body refers to exist.
        call->invoke(call->context);
    } else if (message == TAVRIX_MESSAGE_EVENT) {
        // The event code is narrowed to 32 bits, while lparam is passed on in full width because
        // it can carry an address.
        if (m_EventHandler) m_EventHandler(static_cast<std::int32_t>(wparam), lparam);
    }
}

// ---------------------------------------------------------------------------------------
// Life cycle

bool TavrixDllWrapper::TryLoad(const std::string& file) {
    if (m_Library.Load(file)) return true;
    m_Log.Write("Could not load ", file, ": ", m_Library.LastError());
    return false;
}

// Tries three places in turn: the folder that the setting leads to, the executable's folder, and
// the bare file name, which leaves the search to the system's loader. After a success the order is
// fixed: enter the library's folder, bind the exports, start the library, ask its version.
bool TavrixDllWrapper::Load(const std::string& path) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::Load", path);
    // A library still held is shut down first. This has to precede the reset of m_LoadReport,
    // because UnLoad names the old loadedFrom in its warning.
    UnLoad();
    const std::string fileName = Platform::kDriverLibraryFileName;
    m_LoadReport = DriverLoadReport{};
    m_LoadReport.setting = path;
    // Read after UnLoad, which may have restored the earlier directory, and before the attempts
    // below change it, so this is the directory to return to when the library is freed.
    const std::string directoryBefore = Platform::CurrentDirectory();
    std::string tried = GetTavrixPath(path) + Platform::kPathSeparator + fileName;
    m_LoadReport.firstFile = tried;
    bool loaded = TryLoad(tried);
    if (!loaded) {
        m_LoadReport.firstFailure = m_Library.LastError();
        // FellBackFromSetting recognises a failed first attempt by a non-empty reason, so a loader
        // that gives none still needs some text here.
        if (m_LoadReport.firstFailure.empty()) m_LoadReport.firstFailure = "no reason given";
        const std::string remembered = Platform::CurrentDirectory();
        const std::string folder = Platform::ExecutableFolder();
        // The executable's folder is the current directory for this one attempt only; the previous
        // one is put back before the bare file name is tried.
        Platform::ChangeCurrentDirectory(folder);
        tried = folder + Platform::kPathSeparator + fileName;
        loaded = TryLoad(tried);
        if (!remembered.empty()) Platform::ChangeCurrentDirectory(remembered);
    }
    if (!loaded) {
        tried = fileName;
        loaded = TryLoad(tried);
    }
    if (!loaded) {
        m_Log.Write("DLL failed to load:");
        m_Log.Write(m_Library.LastError());
        return trace.Returned(false);
    }
    m_LoadReport.loadedFrom = m_Library.FilePath();
    if (m_LoadReport.loadedFrom.empty()) m_LoadReport.loadedFrom = tried;
    // Done before the exports are bound and the library is started, so that relative file names
    // used during start-up are already taken from its own folder.
    EnterDriverFolder(directoryBefore);
    BindExports();
    // The result is not used: Load answers whether the library is loaded, and a failed start-up
    // shows only in the trace of DLLStartUp.
    DLLStartUp();
    m_LoadReport.version = VersionOnThisThread();
    m_LoadReport.simulator = m_LoadReport.version.rfind(TAVRIX_SIMULATOR_VERSION_PREFIX, 0) == 0;
    m_Log.Write("Driver library loaded from ", m_LoadReport.loadedFrom, ", version \"",
                m_LoadReport.version, "\"",
                m_LoadReport.simulator ? " (the simulated scanner)" : "");
    return trace.Returned(true);
}

std::string TavrixDllWrapper::VersionOnThisThread() {
    const auto getVersion = m_Tavrix_GetVersion.load();
    if (getVersion == nullptr) return {};
    std::vector<char> buffer(static_cast<std::size_t>(kTextBufferSize), '\0');
    // Called directly, because without a window RunOnDriverThread would only log a warning. The
    // status is ignored; if nothing is written the zero-filled buffer gives an empty version.
    getVersion(buffer.data(), kTextBufferSize);
    return DriverText(buffer);
}

void TavrixDllWrapper::EnterDriverFolder(const std::string& directoryBefore) {
    const std::string folder = Platform::FolderOf(m_LoadReport.loadedFrom);
    if (folder.empty()) return;
    if (!Platform::ChangeCurrentDirectory(folder)) {
        m_Log.Write("WARNING: the current directory cannot be the driver library's folder ", folder,
                    "; the library's relative file names are taken from ",
                    Platform::CurrentDirectory());
        return;
    }
    // Set only once the change has succeeded. While it is empty LeaveDriverFolder does nothing, so
    // a directory that was never changed is not "restored".
    m_DirectoryBeforeLoad = directoryBefore;
    m_Log.Write("While the driver library is loaded, the current directory is its folder: ",
                folder);
}

void TavrixDllWrapper::LeaveDriverFolder() {
    if (m_DirectoryBeforeLoad.empty()) return;
    if (!Platform::ChangeCurrentDirectory(m_DirectoryBeforeLoad))
        m_Log.Write("WARNING: the current directory cannot return to ", m_DirectoryBeforeLoad);
    // Cleared even when the return failed, so the attempt is made once for each load.
    m_DirectoryBeforeLoad.clear();
}

void TavrixDllWrapper::BindExports() {
    std::vector<const char*> missing;
// Expanded once for each row of the export table. The slot is stored even when the address is
// null, so nothing from an earlier library survives, and callers recognise a missing export by the
// null.
#define TAVRIX_WRAPPER_BIND(number, name, params)             \
    {                                                         \
        void* address = m_Library.GetProcedure(#name);        \
        if (address == nullptr) missing.push_back(#name);     \
        m_##name.store(reinterpret_cast<name##_fn>(address)); \
    }
    TAVRIX_DRIVER_EXPORTS(TAVRIX_WRAPPER_BIND)
#undef TAVRIX_WRAPPER_BIND
    ReportMissingExports(missing);
}

void TavrixDllWrapper::ReportMissingExports(const std::vector<const char*>& missing) {
    if (missing.empty()) {
        m_Log.Write("The driver library has all ", kExportCount, " exports.");
        return;
    }
    std::string names;
    for (const char* name : missing) {
        if (!names.empty()) names += ", ";
        names += name;
    }
    const std::string line = "WARNING: the driver library " + m_LoadReport.loadedFrom + " lacks " +
                             std::to_string(missing.size()) + " of the " +
                             std::to_string(kExportCount) + " exports (their calls answer \"" +
                             "Method is not loaded\"): " + names;
    // Also sent to the error stream, in one piece; the log may have to split the same line over
    // several records.
    std::cerr << line << std::endl;
    WriteLongLine(m_Log, line);
}

void TavrixDllWrapper::ClearExports() {
// With null slots later operations answer "Method is not loaded" instead of jumping to an address
// in a library that is gone.
#define TAVRIX_WRAPPER_CLEAR(number, name, params) m_##name.store(nullptr);
    TAVRIX_DRIVER_EXPORTS(TAVRIX_WRAPPER_CLEAR)
#undef TAVRIX_WRAPPER_CLEAR
}

// The library is freed only once Tavrix_DLLShutDown has returned and reported its shutdown
// complete (status 0). A library that did not (it failed, or lacks the export) may still run
// threads of its own: freeing it would pull their code away, so it stays loaded until the
// process ends and the log says so.
bool TavrixDllWrapper::UnLoad() {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::UnLoad");
    // Having nothing to unload counts as success, so Load can call this first without checking.
    if (!m_Library.IsLoaded()) return trace.Returned(true);
    // Must run before ClearExports, because it reads its function from one of the slots that are
    // cleared there.
    const bool shutDown = DLLShutDown();
    ClearExports();
    if (!shutDown) {
        m_Library.KeepUntilExit();
        m_Log.Write("WARNING: Tavrix_DLLShutDown did not report its shutdown complete; ",
                    m_LoadReport.loadedFrom, " stays loaded until the service exits.");
        return trace.Returned(false);
    }
    // If freeing fails the current directory stays the library's folder, since the library is
    // still loaded; its slots are already empty, so no further calls go to it.
    if (!m_Library.Free()) return trace.Returned(false);
    LeaveDriverFolder();
    return trace.Returned(true);
}

bool TavrixDllWrapper::IsLoaded() const {
    return m_Library.IsLoaded();
}

bool TavrixDllWrapper::CanReachDriver() const {
    TavrixMessageWindow* window = Window();
    // Looks only at the window and its pump, not at the library: with a running pump this is true
    // even if no library is loaded.
    return window != nullptr && !window->Queue().HasEnded();
}

bool TavrixDllWrapper::ServeCallsWhile(const std::function<bool()>& keepServing) {
    TavrixMessageWindow* window = Window();
    // Serving works only on the thread that the queue is bound to and only before the pump has
    // ended. In the other cases the caller gets false at once and keepServing is never called.
    if (window == nullptr || !window->Queue().IsOwnerThread() || window->Queue().HasEnded())
        return false;
    window->Queue().ServeSentWhile(TAVRIX_MESSAGE_CALL, keepServing);
    return true;
}

void TavrixDllWrapper::WakeDriverThread() {
    if (TavrixMessageWindow* window = Window()) window->Queue().Wake();
}

std::string TavrixDllWrapper::GetTavrixPath(const std::string& path) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::GetTavrixPath", path);
    const Platform::FolderQuery query = Platform::QueryProgramFilesFolder();
    m_Log.Write("SHGetFolderPath(NULL, ", 38, ", NULL, SHGFP_TYPE_CURRENT, ", query.folder,
                ") returned = ", query.result);
    std::string base = query.folder;
    // An empty folder, not the query's result code, decides on the fallback; the code is only
    // logged.
    if (base.empty()) {
        base = Platform::kProgramFilesFallback;
        m_Log.Write("SHGetFolderPath failed setting path to: ", base);
    }
    m_Log.Write("This is the Windows found base path: ", base);
    std::string result;
    // An absolute setting is used as it stands. One that starts with a dot is taken from the
    // executable's folder: "./lib" drops the dot and appends "/lib". Anything else, including an
    // empty setting, gives the default folder under the base path.
    if (Platform::IsAbsolutePath(path)) {
        result = path;
    } else if (path.empty() || path.front() != '.') {
        result = base + Platform::NativePath("/Veltrana/Tavrix");
    } else {
        result = Platform::ExecutableFolder() + path.substr(1);
    }
    // Load puts a separator between this folder and the file name, so a trailing one is dropped
    // here to avoid a double.
    if (!result.empty() && result.back() == Platform::kPathSeparator) result.pop_back();
    return trace.Returned(result);
}

bool TavrixDllWrapper::DLLStartUp() {
    return CallOnThisThread("TavrixDllWrapper::DLLStartUp", "Tavrix_DLLStartUp",
                            m_Tavrix_DLLStartUp.load());
}

bool TavrixDllWrapper::DLLShutDown() {
    return CallOnThisThread("TavrixDllWrapper::DLLShutDown", "Tavrix_DLLShutDown",
                            m_Tavrix_DLLShutDown.load());
}

bool TavrixDllWrapper::InitializeWindow(TavrixEventHandler_t handler) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::InitializeWindow");
    // Replaced even when the window already exists, so a second call changes only the handler. On
    // the first call it is in place before the library learns of the window and can send events.
    m_EventHandler = std::move(handler);
    if (m_MessageWindow) {
        m_Log.Write("Message Window already exist.");
        return trace.Returned(true);
    }
    m_MessageWindow = std::make_unique<TavrixMessageWindow>(
        [this](TavrixWindow* window, std::uint32_t message, std::uintptr_t wparam,
               std::intptr_t lparam) { WindowMessage(window, message, wparam, lparam); });
    if (m_MessageWindow->LibraryHandle() == nullptr) {
        m_MessageWindow.reset();
        m_Log.Write("WARNING: Message Window failed to initialize.");
        return trace.Returned(false);
    }
    // Publishes the window only when it is complete; the release pairs with the acquire in
    // Window(), so other threads see a fully built object. It must come before SetMsgWindow, which
    // reaches the window through the same pointer.
    m_Window.store(m_MessageWindow.get(), std::memory_order_release);
    // Only status 1 counts as failure. SetMsgWindow also answers 1 when the export is missing or
    // the call was not carried, so those fail as well, while any other status passes.
    return trace.Returned(SetMsgWindow(WindowHandle(), TAVRIX_MESSAGE_EVENT) != 1);
}

bool TavrixDllWrapper::RunMessagePump() {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::RunMessagePump");
    if (!m_MessageWindow) {
        m_Log.Write("Message Window does not exist.");
        return trace.Returned(false);
    }
    // Blocks here for the life of the driver thread and serves carried calls and events until the
    // owner's stop request. False means that it did not run, and then the library is left loaded.
    if (!m_MessageWindow->Queue().Pump()) {
        m_Log.Write("ERROR: The message pump runs only once, on the window's own thread.");
        return trace.Returned(false);
    }
    // The pump has ended, so nothing can be carried any more; shut-down still works because it is
    // called directly on this thread. The window object stays, so late callers find an ended queue
    // and not a dangling pointer.
    UnLoad();
    return trace.Returned(true);
}

void TavrixDllWrapper::StopMessagePump() {
    FunctionTrace trace(m_Log, false, "TavrixDllWrapper::StopMessagePump");
    if (TavrixMessageWindow* window = Window()) {
        window->RequestStop();
    }
}

std::int32_t TavrixDllWrapper::SetMsgWindow(TavrixWindowHandle window, std::int32_t message) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::SetMsgWindow", window, message);
    const auto fn = m_Tavrix_SetMsgWindow.load();
    if (fn == nullptr) {
        m_Log.Write("TavrixDllWrapper::SetMsgWindow", "Method is not loaded");
        return trace.Returned(std::int32_t{1});
    }
    // The value for a call that is not carried, the same as for a missing export, so
    // InitializeWindow has a single failure value to test.
    std::int32_t status = 1;
    auto body = [&] { status = fn(window, message); };
    RunOnDriverThread("Tavrix_SetMsgWindow", body);
    return trace.Returned(status);
}

// ---------------------------------------------------------------------------------------
// The operations of the tables: a trace scope named after the operation, then the family's
// call of the export of the same name.

// ", a, b" for the arguments (a, b), nothing for ().
#define TAVRIX_WRAPPER_THEN(...) __VA_OPT__(, ) __VA_ARGS__

// The parenthesised arguments of a row become the argument list of TAVRIX_WRAPPER_THEN. SetItemID
// thus ends in m_Tavrix_SetItemID.load(), id, while StopFeeding with () gets no stray comma. The
// slot is read once, so the null check and the call use the same pointer.
#define TAVRIX_DEFINE_COMMAND(operation, trace, parameters, arguments)                             \
    bool TavrixDllWrapper::operation parameters {                                                  \
        constexpr const char* name = "TavrixDllWrapper::" #operation;                              \
        FunctionTrace scope = OpenTrace<ArgumentTrace::trace>(name TAVRIX_WRAPPER_THEN arguments); \
        return scope.Returned(Command(name, "Tavrix_" #operation,                                  \
                                      m_Tavrix_##operation.load() TAVRIX_WRAPPER_THEN arguments)); \
    }
#define TAVRIX_DEFINE_VALUE(operation, trace, start, missing, parameters, arguments)               \
    std::int32_t TavrixDllWrapper::operation parameters {                                          \
        constexpr const char* name = "TavrixDllWrapper::" #operation;                              \
        FunctionTrace scope = OpenTrace<ArgumentTrace::trace>(name TAVRIX_WRAPPER_THEN arguments); \
        return scope.Returned(Value(name, "Tavrix_" #operation, m_Tavrix_##operation.load(),       \
                                    std::int32_t{start},                                           \
                                    std::int32_t{missing} TAVRIX_WRAPPER_THEN arguments));         \
    }
#define TAVRIX_DEFINE_TEXT(operation, trace, parameters, arguments)                                \
    std::string TavrixDllWrapper::operation parameters {                                           \
        constexpr const char* name = "TavrixDllWrapper::" #operation;                              \
        FunctionTrace scope = OpenTrace<ArgumentTrace::trace>(name TAVRIX_WRAPPER_THEN arguments); \
        return scope.Returned(Text(name, "Tavrix_" #operation, m_Tavrix_##operation.load(),        \
                                   kTextBufferSize TAVRIX_WRAPPER_THEN arguments));                \
    }

TAVRIX_WRAPPER_COMMANDS(TAVRIX_DEFINE_COMMAND)
TAVRIX_WRAPPER_VALUES(TAVRIX_DEFINE_VALUE)
TAVRIX_WRAPPER_TEXTS(TAVRIX_DEFINE_TEXT)

#undef TAVRIX_DEFINE_COMMAND
#undef TAVRIX_DEFINE_VALUE
#undef TAVRIX_DEFINE_TEXT
#undef TAVRIX_WRAPPER_THEN

// ---------------------------------------------------------------------------------------
// Operations with rules of their own

std::int32_t TavrixDllWrapper::GetTransportState() {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::GetTransportState");
    const auto fn = m_Tavrix_GetState.load();
    if (fn == nullptr) {
        m_Log.Write("TavrixDllWrapper::GetTransportState", "Method is not loaded");
        return trace.Returned(std::int32_t{-1});
    }
    std::int32_t status = -1;
    std::int32_t state = -1;
    auto body = [&] { status = fn(&state); };
    RunOnDriverThread("Tavrix_GetState", body);
    // Unlike the table's value operations, this one looks at the status: a state written by a
    // failing call is discarded. A call that was not carried leaves status at -1 and gives -1 too.
    return trace.Returned(status == 0 ? state : std::int32_t{-1});
}

std::int32_t TavrixDllWrapper::GetItemID(std::int32_t& id) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::GetItemID");
    // Set before the slot is checked, so the caller's variable is defined even when the export is
    // missing.
    id = 0;
    const auto fn = m_Tavrix_GetItemID.load();
    if (fn == nullptr) {
        m_Log.Write("TavrixDllWrapper::GetItemID", "Method is not loaded");
        return trace.Returned(std::int32_t{1});
    }
    std::int32_t status = 1;
    std::int32_t value = 0;
    auto body = [&] { status = fn(&value); };
    RunOnDriverThread("Tavrix_GetItemID", body);
    // Copied whatever the status is, so the caller has to look at the returned status before using
    // the id.
    id = value;
    return trace.Returned(status);
}

std::string TavrixDllWrapper::GetInfo(std::string section, std::string key) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::GetInfo", section, key);
    const auto fn = m_Tavrix_GetInfo.load();
    if (fn == nullptr) {
        m_Log.Write("TavrixDllWrapper::GetInfo", "Method is not loaded");
        return trace.Returned(std::string());
    }
    const std::string driverSection = ForDriver(section);
    const std::string driverKey = ForDriver(key);
    std::int32_t size = kTextBufferSize;
    for (;;) {
        // Starts at 0 so that a call that could not be carried leaves the loop with an empty text
        // instead of asking again with ever larger buffers.
        std::int32_t status = 0;
        std::vector<char> buffer(static_cast<std::size_t>(size), '\0');
        auto body = [&] {
            status = fn(driverSection.c_str(), driverKey.c_str(), buffer.data(), size);
        };
        RunOnDriverThread("Tavrix_GetInfo", body);
        // Every other status ends the loop, errors included; the result is then whatever text the
        // buffer holds.
        if (status != TAVRIX_STATUS_BUFFER_TOO_SMALL) return trace.Returned(DriverText(buffer));
        // The limit is 1048576 bytes and the step 4096. At 1044480 the buffer may still grow to
        // the limit; at 1048576 this test is true and the call gives up, after 256 attempts.
        // Testing before adding keeps size from ever passing the limit.
        if (size > kGetInfoBufferLimit - kTextBufferSize) {
            m_Log.Write("ERROR: Tavrix_GetInfo still asks for a larger buffer at ", size,
                        " bytes; giving up.");
            return trace.Returned(std::string());
        }
        size += kTextBufferSize;
    }
}

std::string TavrixDllWrapper::CallPassthroughMethod(std::string method) {
    // The trace is opened with this form, so the access code is already gone when the call is
    // first logged; the driver itself gets the full method below.
    const std::string loggable = LoggableMethod(method);
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::CallPassthroughMethod", loggable);
    std::string result =
        Text("TavrixDllWrapper::CallPassthroughMethod", "Tavrix_CallPassthroughMethod",
             m_Tavrix_CallPassthroughMethod.load(), kPassthroughBufferSize, method);
    // Equal texts mean that nothing was hidden, so the answer can be logged as it is.
    if (loggable == method) return trace.Returned(result);
    // The driver's answer to the dialog-suppression call may echo the access code.
    trace.Returned(WithoutSecret(result, method.substr(std::strlen(kSuppressDialogsCall))));
    // The caller gets the driver's answer unchanged; only the copy given to the trace had the code
    // removed.
    return result;
}

std::string TavrixDllWrapper::GetImageBase64(std::int32_t side, std::int32_t colorType) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::GetImageBase64");
    const auto countFn = m_Tavrix_GetImageByteCount.load();
    const auto imageFn = m_Tavrix_GetImageBase64.load();
    if (countFn == nullptr || imageFn == nullptr) {
        m_Log.Write("TavrixDllWrapper::GetImageBase64", "Method is not loaded");
        return trace.Returned(std::string());
    }
    // Zero-filled, so each early return in the body and a call that was not carried end in an
    // empty text.
    std::vector<char> buffer(static_cast<std::size_t>(kTextBufferSize), '\0');
    // Both exports run within one carried call, so the count and the image are not two separate
    // trips that calls from other threads could come between.
    auto body = [&] {
        std::int32_t count = 0;
        countFn(side, colorType, &count);
        if (count <= 0) return;
        const std::int64_t n = count;
        // Four characters for each started group of 3 bytes, two more for each started 72 bytes,
        // and one at the end. For 100 bytes that is 4 * 34 + 2 * 2 + 1 = 141.
        const std::int64_t size = 4 * ((n + 2) / 3) + 2 * ((n + 71) / 72) + 1;
        // The arithmetic is done in 64 bits because Base64 grows by a third: 2000000000 bytes need
        // over 2.6 billion characters, more than the export's 32-bit size can express. Such an
        // image gives an empty text.
        if (size > INT32_MAX) return;
        buffer.assign(static_cast<std::size_t>(size), '\0');
        imageFn(side, colorType, buffer.data(), static_cast<std::int32_t>(size));
    };
    RunOnDriverThread("Tavrix_GetImageBase64", body);
    // Base64 is plain ASCII, so the code page conversion that other texts go through is not
    // needed.
    return trace.Returned(BufferText(buffer));
}

}  // namespace QNM::Driver
