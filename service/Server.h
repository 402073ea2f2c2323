// The service's owner object: every part of the running service, built in the order the parts
// rely on each other and destroyed in reverse (the embedded server first, the WebSocket handler
// last), and the start and stop that connect them.
#pragma once

#include <CivetServer.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jsonrpc/EventSession.h"
#include "jsonrpc/MessageLoop.h"
#include "methods/TavrixCallMap.h"
#include "service/MetricsSource.h"
#include "service/ServiceMonitor.h"
#include "service/StartupReport.h"
#include "session/TavrixDriverSession.h"
#include "tasks/TaskSignalTable.h"
#include "websocket/HealthEndpoint.h"
#include "websocket/MetricsEndpoint.h"
#include "websocket/WebSocketHandler.h"

namespace QNM::Service {

class TavrixRemoteServer {
public:
    TavrixRemoteServer();
    // Stops the embedded server, then the driver thread (if StopServer has not), then the rest.
    ~TavrixRemoteServer();
    TavrixRemoteServer(const TavrixRemoteServer&) = delete;
    TavrixRemoteServer& operator=(const TavrixRemoteServer&) = delete;

    // Starts the server and the driver thread; true when the driver library was loaded. Throws
    // ServerStartFailure, after saying the server's reason, when the embedded server cannot
    // start (for example, the port cannot be bound). Main thread.
    bool StartServer(bool suppressDriverDialogs);

    // Shuts the driver down and ends the driver thread; always true. The embedded server keeps
    // running until CloseServer or the destructor. The driver's part takes at most `budget`
    // (DriverStopBudget by default). Main thread.
    bool StopServer();
    bool StopServer(std::chrono::milliseconds budget);

    // Stops the embedded server (main thread).
    void CloseServer();

    // What the service manager's monitor looks at.
    ServiceProbes Probes();

    // What the health answer and the figures for monitors ask (the embedded server's threads);
    // none of them waits for the client or the driver.
    // From the embedded server's start until the driver thread's start has ended.
    bool DriverStarting() const { return m_DriverStarting.load(); }
    // The admitted client's session (kNoClient: none) and its address and admission time.
    WebSocket::ClientSession CurrentClient() const { return m_Client.CurrentSession(); }
    std::optional<WebSocket::WebSocketHandler::AdmittedPeer> CurrentPeer() const {
        return m_Client.CurrentPeer();
    }
    // Whether the driver library is loaded, and what its load found.
    bool DriverLoaded() const { return m_Driver.DriverLoaded(); }
    Driver::DriverLoadReport LoadReport() const { return m_Driver.LoadReport(); }
    // The new state of the driver's last transport state event; none before the first.
    std::optional<std::int32_t> LastReportedTransportState() const;
    // Whether an event request waits for the client's answer.
    bool EventOutstanding() const { return m_Events.EventOutstanding(); }

    // What the service application and `main` ask (main thread).
    // Whether a start or stop gave up on a driver thread that had not returned (see
    // TavrixDriverSession::DriverLeftBehind).
    bool DriverLeftBehind() const { return m_Driver.DriverLeftBehind(); }
    // The embedded server once started (null before), and the options it was given.
    CivetServer* EmbeddedServer() const { return m_WebServer.get(); }
    const std::vector<std::string>& ServerOptions() const { return m_ServerOptions; }

private:
    // Members in the order of construction. Each part is alive for as long as any part built
    // after it, so a part may keep references to the parts above it.
    WebSocket::WebSocketHandler m_Client;  // the one endpoint; thread-safe on its own
    JsonRpc::EventSession m_Events;        // the one owner of the client's events
    Methods::TavrixCallMap m_CallMap;      // filled by the driver thread under its table lock
    JsonRpc::MessageLoop m_Loop{m_Client, m_Events, m_CallMap};  // stateless
    Thread::TaskSignalTable m_Tasks;  // thread-safe on its own; runs the message loop
    Session::TavrixDriverSession m_Driver{{m_Client, m_Events, m_Loop, m_CallMap}};

    // Option name/value pairs given to the embedded server; written by StartServer (main thread).
    std::vector<std::string> m_ServerOptions;
    // True once the driver thread has loaded the driver library; main thread only.
    bool m_ServerStarted = false;
    // True from the embedded server's start until the driver thread's start has ended (loaded,
    // not loaded or given up): the health answer then says "starting". Written by StartServer
    // (main thread), read by the server's threads.
    std::atomic<bool> m_DriverStarting{false};
    // The health answer for monitors (GET /health); called by the embedded server's threads.
    WebSocket::HealthEndpoint m_Health{[this] { return CurrentHealth(*this); }};
    // The figures for monitors (GET /metrics); called by the embedded server's threads.
    WebSocket::MetricsEndpoint m_Figures{[this] { return CurrentGauges(*this); }};
    // The embedded server; created by the first StartServer, destroyed first (main thread).
    std::unique_ptr<CivetServer> m_WebServer;
};

}  // namespace QNM::Service
