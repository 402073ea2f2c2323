// The driver library wrapper: loading and binding, the message window, and the export calls
// carried to the driver thread.
#include "driver/TavrixDllWrapper.h"

#include <cstring>
#include <utility>
#include <vector>

#include "platform/Paths.h"

using QNM::Logging::FunctionTrace;

TavrixEventHandler_t g_EventHandler;
std::function<void(TavrixWindow*, std::uint32_t, std::uintptr_t, std::intptr_t)> g_WindowProcedure;

namespace {

constexpr std::uint32_t kDestroyMessage = 2;
constexpr std::uint32_t kCloseMessage = 16;
constexpr std::int32_t kTextBufferSize = 4096;
constexpr std::int32_t kPassthroughBufferSize = 16384;
constexpr const char* kSuppressDialogsCall = "SuppressAllDlgs(";

platform::MessageWindow& QueueOf(void* context) {
    return *static_cast<platform::MessageWindow*>(context);
}

int PostToWindow(void* context, std::uint32_t message, std::uintptr_t wparam,
                 std::intptr_t lparam) {
    return QueueOf(context).Post(message, wparam, lparam) ? 0 : 1;
}

std::intptr_t SendToWindow(void* context, std::uint32_t message, std::uintptr_t wparam,
                           std::intptr_t lparam) {
    return QueueOf(context).Send(message, wparam, lparam).value_or(0);
}

// The text a buffer holds up to its first NUL (never past its end).
std::string BufferText(const std::vector<char>& buffer) {
    return std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
}

// Texts are handed to the library as NUL-terminated pointers; numbers unchanged.
inline const char* Arg(const std::string& text) {
    return text.c_str();
}
inline std::int32_t Arg(std::int32_t value) {
    return value;
}

// The method text as it may appear in the log: the dialog-suppression call without its code.
std::string LoggableMethod(const std::string& method) {
    if (method.rfind(kSuppressDialogsCall, 0) == 0) return "SuppressAllDlgs()";
    return method;
}

// The text with every occurrence of the secret part of `call` (the call's argument text,
// quotes and closing parenthesis stripped) removed.
std::string WithoutSecret(std::string text, std::string call) {
    while (!call.empty() && (call.back() == ')' || call.back() == '"')) call.pop_back();
    while (!call.empty() && call.front() == '"') call.erase(0, 1);
    if (call.empty()) return text;
    for (std::size_t at = text.find(call); at != std::string::npos; at = text.find(call, at)) {
        text.erase(at, call.size());
    }
    return text;
}

}  // namespace

void AttachToServiceChannel(QNM::Logging::LogWriter& writer) {
    writer.Attach(QNM::Logging::ServiceLog().Backend());
}

TavrixMessageWindow::TavrixMessageWindow()
    : handle{}, queue([this](std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
          return Procedure(message, wparam, lparam);
      }) {
    handle.context = &queue;
    handle.post_message = &PostToWindow;
    handle.send_message = &SendToWindow;
}

std::intptr_t TavrixMessageWindow::Procedure(std::uint32_t message, std::uintptr_t wparam,
                                             std::intptr_t lparam) {
    if (message == kDestroyMessage) {
        queue.PostQuit();
        return 0;
    }
    if (message == kCloseMessage) {
        queue.Send(kDestroyMessage, 0, 0);
        return 0;
    }
    if (g_WindowProcedure) g_WindowProcedure(&handle, message, wparam, lparam);
    return 0;
}

TavrixDllWrapper::TavrixDllWrapper(const LogChannelInitialiser& initialiseLog) {
    if (initialiseLog) initialiseLog(m_Log);
}

TavrixDllWrapper::~TavrixDllWrapper() = default;

// ---------------------------------------------------------------------------------------
// Carrying calls to the driver thread

template <class Body>
void TavrixDllWrapper::RunOnDriverThread(Body& body) {
    TavrixMessageWindow* window = Window();
    if (window == nullptr) {
        m_Log.Write("Warning: Message handle is NULL");
        return;
    }
    DriverCall call{[](void* context) { (*static_cast<Body*>(context))(); }, &body};
    const auto sent =
        window->queue.Send(TAVRIX_MESSAGE_CALL, 0, reinterpret_cast<std::intptr_t>(&call));
    if (!sent) m_Log.Write("Warning: Message window no longer pumps; the call was not made");
}

template <class Fn, class... Args>
bool TavrixDllWrapper::Command(const char* name, Fn fn, const Args&... args) {
    if (fn == nullptr) {
        m_Log.Write(name, "Method is not loaded");
        return false;
    }
    std::int32_t status = -1;
    auto body = [&] { status = fn(Arg(args)...); };
    RunOnDriverThread(body);
    return status == 0;
}

template <class Fn, class... Args>
std::int32_t TavrixDllWrapper::Value(const char* name, Fn fn, std::int32_t startValue,
                                     std::int32_t missingResult, const Args&... args) {
    if (fn == nullptr) {
        m_Log.Write(name, "Method is not loaded");
        return missingResult;
    }
    std::int32_t status = -1;
    std::int32_t value = startValue;
    auto body = [&] { status = fn(Arg(args)..., &value); };
    RunOnDriverThread(body);
    return value;
}

template <class Fn, class... Args>
std::string TavrixDllWrapper::Text(const char* name, Fn fn, std::int32_t size,
                                   const Args&... args) {
    if (fn == nullptr) {
        m_Log.Write(name, "Method is not loaded");
        return {};
    }
    std::int32_t status = -1;
    std::vector<char> buffer(static_cast<std::size_t>(size), '\0');
    auto body = [&] { status = fn(Arg(args)..., buffer.data(), size); };
    RunOnDriverThread(body);
    return BufferText(buffer);
}

void TavrixDllWrapper::WindowMessage(TavrixWindow* /*window*/, std::uint32_t message,
                                     std::uintptr_t wparam, std::intptr_t lparam) {
    if (message == TAVRIX_MESSAGE_CALL) {
        if (lparam == 0) return;
        const DriverCall call = *reinterpret_cast<const DriverCall*>(lparam);
        call.invoke(call.context);
    } else if (message == TAVRIX_MESSAGE_EVENT) {
        if (g_EventHandler) g_EventHandler(static_cast<std::int32_t>(wparam), lparam);
    }
}

// ---------------------------------------------------------------------------------------
// Life cycle

bool TavrixDllWrapper::TryLoad(const std::string& file) {
    return m_Library.Load(file);
}

bool TavrixDllWrapper::Load(const std::string& path) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::Load", path);
    UnLoad();
    const std::string fileName = platform::kDriverLibraryFileName;
    bool loaded = TryLoad(GetTavrixPath(path) + platform::kPathSeparator + fileName);
    if (!loaded) {
        const std::string remembered = platform::CurrentDirectory();
        const std::string folder = platform::ExecutableFolder();
        platform::ChangeCurrentDirectory(folder);
        loaded = TryLoad(folder + platform::kPathSeparator + fileName);
        if (!remembered.empty()) platform::ChangeCurrentDirectory(remembered);
    }
    if (!loaded) loaded = TryLoad(fileName);
    if (!loaded) {
        m_Log.Write("DLL failed to load:");
        m_Log.Write(m_Library.LastError());
        return trace.Returned(false);
    }
    BindExports();
    DLLStartUp();
    return trace.Returned(true);
}

void TavrixDllWrapper::BindExports() {
#define TAVRIX_WRAPPER_BIND(number, name, params) \
    m_##name.store(reinterpret_cast<name##_fn>(m_Library.GetProcedure(#name)));
    TAVRIX_DRIVER_EXPORTS(TAVRIX_WRAPPER_BIND)
#undef TAVRIX_WRAPPER_BIND
}

void TavrixDllWrapper::ClearExports() {
#define TAVRIX_WRAPPER_CLEAR(number, name, params) m_##name.store(nullptr);
    TAVRIX_DRIVER_EXPORTS(TAVRIX_WRAPPER_CLEAR)
#undef TAVRIX_WRAPPER_CLEAR
}

bool TavrixDllWrapper::UnLoad() {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::UnLoad");
    if (!m_Library.IsLoaded()) return trace.Returned(true);
    DLLShutDown();
    ClearExports();
    return trace.Returned(m_Library.Free());
}

bool TavrixDllWrapper::IsLoaded() const {
    return m_Library.IsLoaded();
}

bool TavrixDllWrapper::CanReachDriver() const {
    TavrixMessageWindow* window = Window();
    return window != nullptr && !window->queue.HasEnded();
}

bool TavrixDllWrapper::ServeCallsWhile(const std::function<bool()>& keepServing) {
    TavrixMessageWindow* window = Window();
    if (window == nullptr || !window->queue.IsOwnerThread() || window->queue.HasEnded())
        return false;
    window->queue.ServeSentWhile(TAVRIX_MESSAGE_CALL, keepServing);
    return true;
}

void TavrixDllWrapper::WakeDriverThread() {
    if (TavrixMessageWindow* window = Window()) window->queue.Wake();
}

std::string TavrixDllWrapper::GetTavrixPath(const std::string& path) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::GetTavrixPath", path);
    const std::string base = platform::ProgramFilesFolder();
    m_Log.Write("SHGetFolderPath(NULL, ", 38, ", NULL, SHGFP_TYPE_CURRENT, ", base,
                ") returned = ", 0);
    m_Log.Write("This is the Windows found base path: ", base);
    std::string result;
    if (platform::IsAbsolutePath(path)) {
        result = path;
    } else if (path.empty() || path.front() != '.') {
        result = base + "/Veltrana/Tavrix";
    } else {
        result = platform::ExecutableFolder() + path.substr(1);
    }
    if (!result.empty() && result.back() == platform::kPathSeparator) result.pop_back();
    return trace.Returned(result);
}

bool TavrixDllWrapper::DLLStartUp() {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::DLLStartUp");
    const auto fn = m_Tavrix_DLLStartUp.load();
    if (fn == nullptr) {
        m_Log.Write("TavrixDllWrapper::DLLStartUp", "Method is not loaded");
        return trace.Returned(false);
    }
    return trace.Returned(fn() == 0);
}

bool TavrixDllWrapper::DLLShutDown() {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::DLLShutDown");
    const auto fn = m_Tavrix_DLLShutDown.load();
    if (fn == nullptr) {
        m_Log.Write("TavrixDllWrapper::DLLShutDown", "Method is not loaded");
        return trace.Returned(false);
    }
    return trace.Returned(fn() == 0);
}

bool TavrixDllWrapper::InitializeWindow(TavrixEventHandler_t handler) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::InitializeWindow");
    g_EventHandler = std::move(handler);
    if (m_MessageWindow) {
        m_Log.Write("Message Window already exist.");
        return trace.Returned(true);
    }
    g_WindowProcedure = [this](TavrixWindow* window, std::uint32_t message, std::uintptr_t wparam,
                               std::intptr_t lparam) {
        WindowMessage(window, message, wparam, lparam);
    };
    m_MessageWindow = std::make_unique<TavrixMessageWindow>();
    m_Window.store(m_MessageWindow.get(), std::memory_order_release);
    return trace.Returned(SetMsgWindow(WindowHandle(), TAVRIX_MESSAGE_EVENT) != 1);
}

bool TavrixDllWrapper::RunMessagePump() {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::RunMessagePump");
    if (!m_MessageWindow) {
        m_Log.Write("Message Window does not exist.");
        return trace.Returned(false);
    }
    if (!m_MessageWindow->queue.Pump()) {
        m_Log.Write("ERROR: The message pump runs only once, on the window's own thread.");
        return trace.Returned(false);
    }
    UnLoad();
    return trace.Returned(true);
}

void TavrixDllWrapper::StopMessagePump() {
    FunctionTrace trace(m_Log, false, "TavrixDllWrapper::StopMessagePump");
    if (TavrixMessageWindow* window = Window()) window->queue.Send(kDestroyMessage, 0, 0);
}

std::int32_t TavrixDllWrapper::SetMsgWindow(TavrixWindow* window, std::int32_t message) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::SetMsgWindow", window, message);
    const auto fn = m_Tavrix_SetMsgWindow.load();
    if (fn == nullptr) {
        m_Log.Write("TavrixDllWrapper::SetMsgWindow", "Method is not loaded");
        return trace.Returned(std::int32_t{1});
    }
    std::int32_t status = 1;
    auto body = [&] { status = fn(window, message); };
    RunOnDriverThread(body);
    return trace.Returned(status);
}

// ---------------------------------------------------------------------------------------
// Commands

#define TAVRIX_COMMAND_NO_ARGS(Operation)                                           \
    bool TavrixDllWrapper::Operation() {                                            \
        FunctionTrace trace(m_Log, true, "TavrixDllWrapper::" #Operation);          \
        return trace.Returned(                                                      \
            Command("TavrixDllWrapper::" #Operation, m_Tavrix_##Operation.load())); \
    }

TAVRIX_COMMAND_NO_ARGS(StartUp)
TAVRIX_COMMAND_NO_ARGS(ShutDown)
TAVRIX_COMMAND_NO_ARGS(EnableOptions)
TAVRIX_COMMAND_NO_ARGS(StopFeeding)
TAVRIX_COMMAND_NO_ARGS(ClearTrack)
TAVRIX_COMMAND_NO_ARGS(SuspendItem)
TAVRIX_COMMAND_NO_ARGS(ContinueItem)
TAVRIX_COMMAND_NO_ARGS(PrepareToChangeOptions)
#undef TAVRIX_COMMAND_NO_ARGS

bool TavrixDllWrapper::StartFeeding(std::int32_t source, std::int32_t count) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::StartFeeding", source, count);
    return trace.Returned(
        Command("TavrixDllWrapper::StartFeeding", m_Tavrix_StartFeeding.load(), source, count));
}

bool TavrixDllWrapper::SetTargetLogicalPocket(std::int32_t pocket) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::SetTargetLogicalPocket", pocket);
    return trace.Returned(Command("TavrixDllWrapper::SetTargetLogicalPocket",
                                  m_Tavrix_SetTargetLogicalPocket.load(), pocket));
}

bool TavrixDllWrapper::SetItemID(std::int32_t id) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::SetItemID", id);
    return trace.Returned(Command("TavrixDllWrapper::SetItemID", m_Tavrix_SetItemID.load(), id));
}

bool TavrixDllWrapper::SetEncodeText(std::string text) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::SetEncodeText", text);
    return trace.Returned(
        Command("TavrixDllWrapper::SetEncodeText", m_Tavrix_SetEncodeText.load(), text));
}

bool TavrixDllWrapper::SetEndorseText(std::int32_t side, std::int32_t line, std::string text) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::SetEndorseText", side, line, text);
    return trace.Returned(Command("TavrixDllWrapper::SetEndorseText",
                                  m_Tavrix_SetEndorseText.load(), side, line, text));
}

bool TavrixDllWrapper::SetFixedEndorseText(std::int32_t side, std::int32_t line, std::string text) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::SetFixedEndorseText", side, line, text);
    return trace.Returned(Command("TavrixDllWrapper::SetFixedEndorseText",
                                  m_Tavrix_SetFixedEndorseText.load(), side, line, text));
}

bool TavrixDllWrapper::SetStampNumber(std::int32_t side, std::int32_t stampNumber,
                                      std::int32_t position) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::SetStampNumber", side, stampNumber,
                        position);
    return trace.Returned(Command("TavrixDllWrapper::SetStampNumber",
                                  m_Tavrix_SetStampNumber.load(), side, stampNumber, position));
}

bool TavrixDllWrapper::SetMicrofilmText(std::string text) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::SetMicrofilmText", text);
    return trace.Returned(
        Command("TavrixDllWrapper::SetMicrofilmText", m_Tavrix_SetMicrofilmText.load(), text));
}

bool TavrixDllWrapper::SetMicrofilmBlipType(std::int32_t type) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::SetMicrofilmBlipType", type);
    return trace.Returned(Command("TavrixDllWrapper::SetMicrofilmBlipType",
                                  m_Tavrix_SetMicrofilmBlipType.load(), type));
}

bool TavrixDllWrapper::SetPassthroughProperty(std::string property, std::string value) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::SetPassthroughProperty", property, value);
    return trace.Returned(Command("TavrixDllWrapper::SetPassthroughProperty",
                                  m_Tavrix_SetPassthroughProperty.load(), property, value));
}

bool TavrixDllWrapper::WriteLogDebugMessage(std::string text) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::WriteLogDebugMessage", text);
    return trace.Returned(Command("TavrixDllWrapper::WriteLogDebugMessage",
                                  m_Tavrix_WriteLogDebugMessage.load(), text));
}

bool TavrixDllWrapper::WriteLogErrorMessage(std::string text) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::WriteLogErrorMessage", text);
    return trace.Returned(Command("TavrixDllWrapper::WriteLogErrorMessage",
                                  m_Tavrix_WriteLogErrorMessage.load(), text));
}

bool TavrixDllWrapper::SetGenericOption(std::string section, std::string key, std::string value) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::SetGenericOption", section, key, value);
    return trace.Returned(Command("TavrixDllWrapper::SetGenericOption",
                                  m_Tavrix_SetGenericOption.load(), section, key, value));
}

bool TavrixDllWrapper::SetDriverOption(std::string section, std::string key, std::string value) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::SetDriverOption", section, key, value);
    return trace.Returned(Command("TavrixDllWrapper::SetDriverOption",
                                  m_Tavrix_SetDriverOption.load(), section, key, value));
}

bool TavrixDllWrapper::SetFeedMode(std::int32_t mode) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::SetFeedMode");
    return trace.Returned(
        Command("TavrixDllWrapper::SetFeedMode", m_Tavrix_SetFeedMode.load(), mode));
}

bool TavrixDllWrapper::SetRecoveryDisplayCodeLine(std::string codeLine) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::SetRecoveryDisplayCodeLine");
    return trace.Returned(Command("TavrixDllWrapper::SetRecoveryDisplayCodeLine",
                                  m_Tavrix_SetRecoveryDisplayCodeLine.load(), codeLine));
}

bool TavrixDllWrapper::SetItemReference(std::int32_t reference) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::SetItemReference");
    return trace.Returned(
        Command("TavrixDllWrapper::SetItemReference", m_Tavrix_SetItemReference.load(), reference));
}

bool TavrixDllWrapper::EnableLogging(bool enable) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::EnableLogging");
    return trace.Returned(Command("TavrixDllWrapper::EnableLogging", m_Tavrix_EnableLogging.load(),
                                  std::int32_t{enable ? 1 : 0}));
}

bool TavrixDllWrapper::IQASetDocType(std::string typeName) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::IQASetDocType");
    return trace.Returned(
        Command("TavrixDllWrapper::IQASetDocType", m_Tavrix_IQASetDocType.load(), typeName));
}

bool TavrixDllWrapper::SaveImageToFile(std::int32_t side, std::int32_t colorType,
                                       std::string fileName) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::SaveImageToFile", side, colorType,
                        fileName);
    return trace.Returned(Command("TavrixDllWrapper::SaveImageToFile",
                                  m_Tavrix_SaveImageToFile.load(), side, colorType, fileName));
}

bool TavrixDllWrapper::SetEndorsementPosition(std::int32_t side, std::int32_t position) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::SetEndorsementPosition", side, position);
    return trace.Returned(Command("TavrixDllWrapper::SetEndorsementPosition",
                                  m_Tavrix_SetEndorsementPosition.load(), side, position));
}

bool TavrixDllWrapper::SetTransportInfoFileName(std::string fileName) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::SetTransportInfoFileName", fileName);
    return trace.Returned(Command("TavrixDllWrapper::SetTransportInfoFileName",
                                  m_Tavrix_SetTransportInfoFileName.load(), fileName));
}

// ---------------------------------------------------------------------------------------
// Values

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
    RunOnDriverThread(body);
    return trace.Returned(status == 0 ? state : std::int32_t{-1});
}

#define TAVRIX_VALUE_NO_ARGS(Operation, Export, Start, Missing)                                \
    std::int32_t TavrixDllWrapper::Operation() {                                               \
        FunctionTrace trace(m_Log, true, "TavrixDllWrapper::" #Operation);                     \
        return trace.Returned(Value("TavrixDllWrapper::" #Operation, m_Tavrix_##Export.load(), \
                                    std::int32_t{Start}, std::int32_t{Missing}));              \
    }

TAVRIX_VALUE_NO_ARGS(GetItemFeedSource, GetItemFeedSource, -1, 0)
TAVRIX_VALUE_NO_ARGS(GetTargetLogicalPocket, GetTargetLogicalPocket, -1, 0)
TAVRIX_VALUE_NO_ARGS(GetMicrofilmBlipType, GetMicrofilmBlipType, 0, 0)
TAVRIX_VALUE_NO_ARGS(GetFeedMode, GetFeedMode, 0, 0)
TAVRIX_VALUE_NO_ARGS(GetFinalPhysicalPocket, GetFinalPhysicalPocket, 0, 0)
TAVRIX_VALUE_NO_ARGS(GetItemState, GetItemState, 0, 0)
TAVRIX_VALUE_NO_ARGS(GetItemReference, GetItemReference, 0, 0)
TAVRIX_VALUE_NO_ARGS(GetExceptionType, GetExceptionType, 0, -1)
TAVRIX_VALUE_NO_ARGS(GetExceptionDevice, GetExceptionDevice, -1, -1)
TAVRIX_VALUE_NO_ARGS(GetTransportID, GetTransportID, 0, 0)
TAVRIX_VALUE_NO_ARGS(IQAAnyTestFailed, IQAAnyTestFailed, 0, 0)
TAVRIX_VALUE_NO_ARGS(GetItemsFed, GetItemsFed, 0, 0)
TAVRIX_VALUE_NO_ARGS(GetItemsRequested, GetItemsRequested, 0, 0)
#undef TAVRIX_VALUE_NO_ARGS

std::int32_t TavrixDllWrapper::GetStampNumber(std::int32_t side) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::GetStampNumber", side);
    return trace.Returned(
        Value("TavrixDllWrapper::GetStampNumber", m_Tavrix_GetStampNumber.load(), 0, 0, side));
}

std::int32_t TavrixDllWrapper::GetImageAddress(std::int32_t side, std::int32_t colorType) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::GetImageAddress");
    return trace.Returned(Value("TavrixDllWrapper::GetImageAddress",
                                m_Tavrix_GetImageAddress.load(), 0, 0, side, colorType));
}

std::int32_t TavrixDllWrapper::GetImageByteCount(std::int32_t side, std::int32_t colorType) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::GetImageByteCount");
    return trace.Returned(Value("TavrixDllWrapper::GetImageByteCount",
                                m_Tavrix_GetImageByteCount.load(), 0, 0, side, colorType));
}

std::int32_t TavrixDllWrapper::IQAGetTestResultValue(std::int32_t side, std::int32_t colorType,
                                                     std::int32_t test, std::int32_t index) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::IQAGetTestResultValue");
    return trace.Returned(Value("TavrixDllWrapper::IQAGetTestResultValue",
                                m_Tavrix_IQAGetTestResultValue.load(), 0, 0, side, colorType, test,
                                index));
}

std::int32_t TavrixDllWrapper::IQAGetTestFailureCount(std::int32_t side, std::int32_t colorType,
                                                      std::int32_t test) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::IQAGetTestFailureCount");
    return trace.Returned(Value("TavrixDllWrapper::IQAGetTestFailureCount",
                                m_Tavrix_IQAGetTestFailureCount.load(), 0, 0, side, colorType,
                                test));
}

std::int32_t TavrixDllWrapper::IQAGetTestFailureID(std::int32_t side, std::int32_t colorType,
                                                   std::int32_t test, std::int32_t number) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::IQAGetTestFailureID");
    return trace.Returned(Value("TavrixDllWrapper::IQAGetTestFailureID",
                                m_Tavrix_IQAGetTestFailureID.load(), 0, 0, side, colorType, test,
                                number));
}

std::int32_t TavrixDllWrapper::IQAGetTestTime(std::int32_t side, std::int32_t colorType,
                                              std::int32_t test) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::IQAGetTestTime", side, colorType, test);
    return trace.Returned(Value("TavrixDllWrapper::IQAGetTestTime", m_Tavrix_IQAGetTestTime.load(),
                                0, -1, side, colorType, test));
}

// ---------------------------------------------------------------------------------------
// Status results

std::int32_t TavrixDllWrapper::GetItemID(std::int32_t& id) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::GetItemID");
    id = 0;
    const auto fn = m_Tavrix_GetItemID.load();
    if (fn == nullptr) {
        m_Log.Write("TavrixDllWrapper::GetItemID", "Method is not loaded");
        return trace.Returned(std::int32_t{1});
    }
    std::int32_t status = 1;
    std::int32_t value = 0;
    auto body = [&] { status = fn(&value); };
    RunOnDriverThread(body);
    id = value;
    return trace.Returned(status);
}

// ---------------------------------------------------------------------------------------
// Texts

std::string TavrixDllWrapper::GetInfo(std::string section, std::string key) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::GetInfo", section, key);
    const auto fn = m_Tavrix_GetInfo.load();
    if (fn == nullptr) {
        m_Log.Write("TavrixDllWrapper::GetInfo", "Method is not loaded");
        return trace.Returned(std::string());
    }
    std::int32_t size = kTextBufferSize;
    for (;;) {
        std::int32_t status = 0;
        std::vector<char> buffer(static_cast<std::size_t>(size), '\0');
        auto body = [&] { status = fn(section.c_str(), key.c_str(), buffer.data(), size); };
        RunOnDriverThread(body);
        if (status != TAVRIX_STATUS_BUFFER_TOO_SMALL) return trace.Returned(BufferText(buffer));
        if (size > kGetInfoBufferLimit - kTextBufferSize) {
            m_Log.Write("ERROR: Tavrix_GetInfo still asks for a larger buffer at ", size,
                        " bytes; giving up.");
            return trace.Returned(std::string());
        }
        size += kTextBufferSize;
    }
}

#define TAVRIX_TEXT_NO_ARGS(Operation, Export)                                                 \
    std::string TavrixDllWrapper::Operation() {                                                \
        FunctionTrace trace(m_Log, true, "TavrixDllWrapper::" #Operation);                     \
        return trace.Returned(                                                                 \
            Text("TavrixDllWrapper::" #Operation, m_Tavrix_##Export.load(), kTextBufferSize)); \
    }

TAVRIX_TEXT_NO_ARGS(GetEncodeText, GetEncodeText)
TAVRIX_TEXT_NO_ARGS(GetMicrofilmText, GetMicrofilmText)
TAVRIX_TEXT_NO_ARGS(GetImageFileSetDirectory, GetImageFileSetDirectory)
TAVRIX_TEXT_NO_ARGS(GetImageFileSetHeaderText, GetImageFileSetHeaderText)
TAVRIX_TEXT_NO_ARGS(GetImageFileSetName, GetImageFileSetName)
TAVRIX_TEXT_NO_ARGS(GetImageFileSetItemText, GetImageFileSetItemText)
TAVRIX_TEXT_NO_ARGS(GetGenericOptionFileName, GetGenericOptionFileName)
TAVRIX_TEXT_NO_ARGS(GetDriverOptionFileName, GetDriverOptionFileName)
TAVRIX_TEXT_NO_ARGS(GetVersion, GetVersion)
TAVRIX_TEXT_NO_ARGS(GetTransportInfoFileName, GetTransportInfoFileName)
TAVRIX_TEXT_NO_ARGS(GetPassThroughEventArgs, GetPassThroughEventArgs)
#undef TAVRIX_TEXT_NO_ARGS

std::string TavrixDllWrapper::GetMicrText(std::int32_t reader) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::GetMicrText", reader);
    return trace.Returned(Text("TavrixDllWrapper::GetMicrText", m_Tavrix_GetMicrText.load(),
                               kTextBufferSize, reader));
}

std::string TavrixDllWrapper::GetOcrText(std::int32_t reader) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::GetOcrText", reader);
    return trace.Returned(
        Text("TavrixDllWrapper::GetOcrText", m_Tavrix_GetOcrText.load(), kTextBufferSize, reader));
}

std::string TavrixDllWrapper::GetEndorseText(std::int32_t side, std::int32_t line) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::GetEndorseText", side, line);
    return trace.Returned(Text("TavrixDllWrapper::GetEndorseText", m_Tavrix_GetEndorseText.load(),
                               kTextBufferSize, side, line));
}

std::string TavrixDllWrapper::GetPassthroughProperty(std::string property) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::GetPassthroughProperty", property);
    return trace.Returned(Text("TavrixDllWrapper::GetPassthroughProperty",
                               m_Tavrix_GetPassthroughProperty.load(), kTextBufferSize, property));
}

std::string TavrixDllWrapper::CallPassthroughMethod(std::string method) {
    const std::string loggable = LoggableMethod(method);
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::CallPassthroughMethod", loggable);
    std::string result =
        Text("TavrixDllWrapper::CallPassthroughMethod", m_Tavrix_CallPassthroughMethod.load(),
             kPassthroughBufferSize, method);
    if (loggable == method) return trace.Returned(result);
    // The driver's answer to the dialog-suppression call may echo the access code.
    trace.Returned(WithoutSecret(result, method.substr(std::strlen(kSuppressDialogsCall))));
    return result;
}

std::string TavrixDllWrapper::GetGenericOption(std::string section, std::string key) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::GetGenericOption", section, key);
    return trace.Returned(Text("TavrixDllWrapper::GetGenericOption",
                               m_Tavrix_GetGenericOption.load(), kTextBufferSize, section, key));
}

std::string TavrixDllWrapper::IQAGetTestFailureText(std::int32_t side, std::int32_t colorType,
                                                    std::int32_t test, std::int32_t number) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::IQAGetTestFailureText");
    return trace.Returned(Text("TavrixDllWrapper::IQAGetTestFailureText",
                               m_Tavrix_IQAGetTestFailureText.load(), kTextBufferSize, side,
                               colorType, test, number));
}

std::string TavrixDllWrapper::GetImageBase64(std::int32_t side, std::int32_t colorType) {
    FunctionTrace trace(m_Log, true, "TavrixDllWrapper::GetImageBase64");
    const auto countFn = m_Tavrix_GetImageByteCount.load();
    const auto imageFn = m_Tavrix_GetImageBase64.load();
    if (countFn == nullptr || imageFn == nullptr) {
        m_Log.Write("TavrixDllWrapper::GetImageBase64", "Method is not loaded");
        return trace.Returned(std::string());
    }
    std::vector<char> buffer(static_cast<std::size_t>(kTextBufferSize), '\0');
    auto body = [&] {
        std::int32_t count = 0;
        countFn(side, colorType, &count);
        if (count <= 0) return;
        const std::int64_t n = count;
        const std::int64_t size = 4 * ((n + 2) / 3) + 2 * ((n + 71) / 72) + 1;
        if (size > INT32_MAX) return;
        buffer.assign(static_cast<std::size_t>(size), '\0');
        imageFn(side, colorType, buffer.data(), static_cast<std::int32_t>(size));
    };
    RunOnDriverThread(body);
    return trace.Returned(BufferText(buffer));
}
