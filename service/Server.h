// The service's owner object: every part of the running service, built in the order the parts
// rely on each other and destroyed in reverse (the embedded server first, the WebSocket handler
// last), and the start and stop that connect them.
#pragma once

#include <CivetServer.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "session/TavrixDriverSession.h"
#include "jsonrpc/EventSession.h"
#include "jsonrpc/MessageLoop.h"
#include "methods/TavrixCallMap.h"
#include "service/MetricsSource.h"
#include "service/ServiceMonitor.h"
#include "service/StartupReport.h"
#include "tasks/TaskSignalTable.h"
#include "websocket/HealthEndpoint.h"
#include "websocket/MetricsEndpoint.h"
#include "websocket/WebSocketHandler.h"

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

    // Members in the order of construction. Each part is alive for as long as any part built
    // after it, so a part may keep references to the parts above it.
    WebSocketHandler g_WebSocketHandler;  // the one endpoint; thread-safe on its own
    EventSession Events;                  // the one owner of the client's events
    TavrixCallMap g_TavrixCallMap;        // filled by the driver thread under its table lock
    MessageLoop Loop{g_WebSocketHandler, Events, g_TavrixCallMap};  // stateless
    TaskSignalTable g_TaskSignalTable;  // thread-safe on its own; runs the message loop
    TavrixDriverSession Driver{{g_WebSocketHandler, Events, Loop, g_TavrixCallMap}};

    // Option name/value pairs given to the embedded server; written by StartServer (main thread).
    std::vector<std::string> ServerOptions;
    // True once the driver thread has loaded the driver library; main thread only.
    bool ServerStarted = false;
    // True from the embedded server's start until the driver thread's start has ended (loaded,
    // not loaded or given up): the health answer then says "starting". Written by StartServer
    // (main thread), read by the server's threads.
    std::atomic<bool> DriverStarting{false};
    // The health answer for monitors (GET /health); called by the embedded server's threads.
    HealthEndpoint Health{[this] { return CurrentHealth(*this); }};
    // The figures for monitors (GET /metrics); called by the embedded server's threads.
    MetricsEndpoint Figures{[this] { return CurrentGauges(*this); }};
    // The embedded server; created by the first StartServer, destroyed first (main thread).
    std::unique_ptr<CivetServer> WebServer;
};
