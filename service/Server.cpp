#include "service/Server.h"

#include <ctime>
#include <utility>

#include "driver/TavrixThread.h"
#include "jsonrpc/EventState.h"
#include "jsonrpc/MessageLoop.h"
#include "jsonrpc/MethodDispatch.h"
#include "logging/LogWriter.h"
#include "methods/TavrixCallMap.h"
#include "platform/Platform.h"
#include "service/ServerConfiguration.h"
#include "service/ServiceInfo.h"
#include "service/ServiceMonitor.h"
#include "tasks/TaskSignalTable.h"
#include "websocket/WebSocketHandler.h"
#include "websocket/WebSocketRegistration.h"

using QNM::Logging::FunctionTrace;
using QNM::Logging::ServiceLog;

std::unique_ptr<CivetServer> WebServer;
std::vector<std::string> ServerOptions;
bool ServerStarted = false;
std::thread TavrixThread;

namespace {

constexpr std::int32_t kMessageSignal = 1;
constexpr const char* kServerSettingsFile = "TavrixServerConfig.ini";

std::string LocalDateAndTime() {
    platform::LocalTime now;
    if (!platform::ToLocalTime(platform::SystemTime100ns(), now)) return std::string();
    std::tm moment{};
    moment.tm_year = now.year - 1900;
    moment.tm_mon = now.month - 1;
    moment.tm_mday = now.day;
    moment.tm_hour = now.hour;
    moment.tm_min = now.minute;
    moment.tm_sec = now.second;
    moment.tm_isdst = -1;
    std::tm normalised = moment;
    if (std::mktime(&normalised) != static_cast<std::time_t>(-1)) {
        moment.tm_wday = normalised.tm_wday;  // the weekday, keeping the fields as read
    }
    char text[100];
    const std::size_t length = std::strftime(text, sizeof text, "%A, %B %d, %Y %H:%M:%S", &moment);
    return std::string(text, length);
}

// Whether the option list asks the embedded server for TLS.
bool UsesTls(const std::vector<std::string>& options) {
    for (std::size_t i = 0; i + 1 < options.size(); i += 2) {
        if (options[i] == "ssl_certificate") return true;
    }
    return false;
}

// With TLS, loads the library that stands in for "libssl.so" before the embedded server looks
// that name up (see service/tls).
void PrepareTlsLibrary() {
    const std::string shim =
        platform::ExecutableFolder() + platform::kPathSeparator + "libtavrix_tls_shim.so";
    std::string error;
    if (platform::LoadLibraryFile(shim, error) == nullptr) {
        ServiceLog().Write("WARNING: TLS helper library not loaded: ", shim, ": ", error);
    }
}

void LogBanner() {
    std::string executable = platform::ExecutablePath();
    if (executable.size() > 260) executable.resize(260);
    ServiceLog().Write("==========================================");
    ServiceLog().Write(LocalDateAndTime());
    ServiceLog().Write("              Version: ", webserver_version());
    ServiceLog().Write("    Tavrix Remote Dir: ", executable);
    ServiceLog().Write("==========================================");
}

}  // namespace

bool StartServer(bool suppressDriverDialogs) {
    SuppressDialogsAtStart.store(suppressDriverDialogs);
    Disconnecting.store(false);
    ServiceStopping.store(false);
    ServerStarted = false;
    g_TaskSignalTable.Register(kMessageSignal,
                               [](unsigned char*, unsigned char*) { ProcessMessage(); });

    FunctionTrace trace(ServiceLog(), true, "StartServer", suppressDriverDialogs);
    LogBanner();
    if (WebServer) return trace.Returned(ServerStarted);

    EventInProgress.store(0);
    ServerConfiguration configuration(GetOptionsFile(kServerSettingsFile));
    ServerOptions = configuration.BuildOptions();
    g_WebSocketHandler.SetAllowedOrigins(configuration.AllowedOrigins());
    g_WebSocketHandler.SetHooks(WebSocketHandler::Hooks{
        .admitted = [] { ResetEventBookkeeping(); },
        .messageQueued = [] { g_TaskSignalTable.Raise(kMessageSignal, nullptr, nullptr); },
        .departed = [] { AttemptToShutDownTavrixBeforeExit(); },
        .eventStillOwed = [](std::uint32_t id) { return IsPendingEventRequest(id); },
    });
    UseMethodTable(&g_TavrixCallMap);

    if (UsesTls(ServerOptions)) PrepareTlsLibrary();
    g_TavrixCallMap.BeginDriverStart();  // requests wait for the driver thread's start
    WebServer = std::make_unique<CivetServer>(ServerOptions, ServerStartCallbacks());
    RegisterWebSocketHandler(*WebServer, "", g_WebSocketHandler);

    WaitForStartOfTavrixThread = PromiseAndFuture{};
    TavrixThread = std::thread(start_tavrix_thread);
    ServiceLog().Write("WaitForStartOfTavrixThread.m_Future.wait()");
    WaitForStartOfTavrixThread.m_Future.wait();

    if (DriverLoaded.load()) {
        ServiceLog().Write("Tavrix thread started.");
        ServerStarted = true;
        return trace.Returned(true);
    }
    ServiceLog().Write("Tavrix thread not started.");
    return trace.Returned(ServerStarted);
}

bool StopServer() {
    FunctionTrace trace(ServiceLog(), true, "StopServer");
    // From here a departing client no longer starts a driver shutdown of its own: the
    // driver is shut down here and its thread ends.
    g_WebSocketHandler.SetServiceStopping();
    // Nothing may hold the stop: no event waits for the client's answer any more, a shutdown
    // begun for a departed client stops waiting, and the client is told that the service goes.
    ReleaseDriverWaitsForStop();
    g_WebSocketHandler.CloseClient();
    AttemptToShutDownTavrixBeforeExit();
    if (g_TavrixDllWrapper) g_TavrixDllWrapper->StopMessagePump();
    ServiceLog().Write("TavrixThread.join()");
    if (TavrixThread.joinable()) TavrixThread.join();
    ServiceLog().Write("Tavrix thread returned.");
    ServerStarted = false;
    return trace.Returned(true);
}

void CloseServer() {
    WebServer.reset();
}
