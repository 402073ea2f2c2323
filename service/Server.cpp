#include "service/Server.h"

#include <ctime>
#include <utility>

#include "logging/LogWriter.h"
#include "metrics/ServiceMetrics.h"
#include "platform/Platform.h"
#include "service/DriverBounds.h"
#include "service/ServerConfiguration.h"
#include "service/ServiceInfo.h"
#include "service/StartupReport.h"
#include "service/TlsLibraries.h"
#include "websocket/WebSocketRegistration.h"

namespace QNM::Service {

using Driver::TavrixDllWrapper;
using Session::DriverStartResult;
using Session::TavrixDriverSession;
using WebSocket::HealthEndpoint;
using WebSocket::kNoClient;
using WebSocket::MetricsEndpoint;
using WebSocket::RegisterWebSocketHandler;
using WebSocket::WebSocketHandler;

using QNM::Logging::FunctionTrace;
using QNM::Logging::ServiceLog;

namespace {

// Signal 1 of the task signal table runs the message loop once per queued client message;
// signal 2 only answers a probe of the service monitor on the message loop's thread.
constexpr std::int32_t kMessageSignal = 1;
constexpr std::int32_t kMessageLoopProbeSignal = 2;

std::string LocalDateAndTime() {
    Platform::LocalTime now;
    if (!Platform::ToLocalTime(Platform::SystemTime100ns(), now)) return std::string();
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

void LogBanner() {
    std::string executable = Platform::ExecutablePath();
    if (executable.size() > 260) executable.resize(260);
    ServiceLog().Write("==========================================");
    ServiceLog().Write(LocalDateAndTime());
    ServiceLog().Write("              Version: ", webserver_version());
    ServiceLog().Write("    Tavrix Remote Dir: ", executable);
    ServiceLog().Write("==========================================");
}

}  // namespace

TavrixRemoteServer::TavrixRemoteServer() {
    m_Tasks.Register(kMessageSignal,
                     [this](unsigned char*, unsigned char*) { m_Loop.ProcessMessage(); });
    m_Client.SetHooks(WebSocketHandler::Hooks{
        .admitted = [this] { m_Events.NewClient(); },
        .messageQueued = [this] { m_Tasks.Raise(kMessageSignal, nullptr, nullptr); },
        .departed = [this] { m_Driver.AttemptToShutDownTavrixBeforeExit(); },
        .eventStillOwed = [this](std::uint32_t id) { return m_Events.IsOwed(id); },
    });
}

TavrixRemoteServer::~TavrixRemoteServer() {
    // No client callback may reach the parts below once they start to go.
    CloseServer();
    // (A driver left behind ends the process before this; see DriverLeftBehind.)
    if (!m_Driver.DriverLeftBehind() && m_Driver.DriverThreadStarted()) StopServer();
}

bool TavrixRemoteServer::StartServer(bool suppressDriverDialogs) {
    m_ServerStarted = false;
    FunctionTrace trace(ServiceLog(), true, "StartServer", suppressDriverDialogs);
    Metrics::Metrics().startTime100ns.store(Platform::SystemTime100ns());
    LogBanner();
    if (m_WebServer) return trace.Returned(m_ServerStarted);

    m_Events.EndOutstandingEvent();
    const std::string settingsPath = SettingsFileShown(GetOptionsFile(kServerSettingsFileName));
    ServerConfiguration configuration(settingsPath);
    m_ServerOptions = configuration.BuildOptions();
    ReportWarnings(configuration.Warnings());
    const DriverStartTimeout startTimeout = ReadDriverStartTimeout(settingsPath);
    if (!startTimeout.warning.empty()) ReportWarnings({startTimeout.warning});
    m_Client.SetAllowedOrigins(configuration.AllowedOrigins());

    if (UsesTls(m_ServerOptions)) RequireUsableTls();
    m_CallMap.BeginDriverStart();  // requests wait for the driver thread's start
    m_DriverStarting = true;
    m_WebServer = StartEmbeddedServer(m_ServerOptions, settingsPath);
    RegisterWebSocketHandler(*m_WebServer, "", m_Client);
    m_WebServer->addHandler(HealthEndpoint::kPath, m_Health);
    m_WebServer->addHandler(MetricsEndpoint::kPath, m_Figures);

    const DriverStartResult started =
        m_Driver.Start(ReadDriverSettings(settingsPath), suppressDriverDialogs, startTimeout.bound);
    m_DriverStarting = false;
    switch (started) {
        case DriverStartResult::Loaded:
            ServiceLog().Write("Tavrix thread started.");
            m_ServerStarted = true;
            return trace.Returned(true);
        case DriverStartResult::NotLoaded:
            break;
        case DriverStartResult::TimedOut:
            ReportDriverStartTimeout(startTimeout.bound, m_Driver.WhatHasNotReturned(),
                                     settingsPath);
            throw ServerStartFailure("the driver library did not finish starting");
    }
    ServiceLog().Write("Tavrix thread not started.");
    return trace.Returned(m_ServerStarted);
}

bool TavrixRemoteServer::StopServer() {
    return StopServer(DriverStopBudget());
}

bool TavrixRemoteServer::StopServer(std::chrono::milliseconds budget) {
    FunctionTrace trace(ServiceLog(), true, "StopServer");
    // From here a departing client no longer starts a driver shutdown of its own: the
    // driver is shut down here and its thread ends.
    m_Client.SetServiceStopping();
    // Nothing may hold the stop: no event waits for the client's answer any more, a shutdown
    // begun for a departed client stops waiting, and the client is told that the service goes.
    m_Driver.ReleaseDriverWaitsForStop();
    m_Client.CloseClient();
    // The shutdown routine and the end of the driver thread, within a budget: a driver call
    // that does not return must not hold the stop.
    if (!m_Driver.StopWithin(budget)) {
        ReportDriverStopTimeout(budget, m_Driver.WhatHasNotReturned());
    }
    m_ServerStarted = false;
    return trace.Returned(true);
}

void TavrixRemoteServer::CloseServer() {
    m_WebServer.reset();
}

std::optional<std::int32_t> TavrixRemoteServer::LastReportedTransportState() const {
    const std::int32_t state = m_Driver.LastReportedTransportState();
    if (state == TavrixDriverSession::kNoTransportStateReported) return std::nullopt;
    return state;
}

ServiceProbes TavrixRemoteServer::Probes() {
    ServiceProbes probes;
    probes.clientConnected = [this] { return m_Client.CurrentSession() != kNoClient; };
    probes.eventOutstanding = [this] { return m_Events.EventOutstanding(); };
    probes.probeMessageLoop = [this](std::function<void()> answered) {
        m_Tasks.Register(
            kMessageLoopProbeSignal,
            [answered = std::move(answered)](unsigned char*, unsigned char*) { answered(); });
        m_Tasks.Raise(kMessageLoopProbeSignal, nullptr, nullptr);
    };
    probes.transportState = [this]() -> std::optional<std::int32_t> {
        TavrixDllWrapper* wrapper = m_Driver.Wrapper();
        if (wrapper == nullptr || !wrapper->CanReachDriver()) return std::nullopt;
        const std::int32_t state = wrapper->GetTransportState();
        if (!wrapper->CanReachDriver()) return std::nullopt;
        return state;
    };
    return probes;
}

}  // namespace QNM::Service
