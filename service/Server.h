// Bringing the service's working parts up and down: the embedded server with the WebSocket
// endpoint, the message loop's registration and the driver thread. StartServer's argument
// (SuppressDialogsAtStart) and the driver thread's start signal (WaitForStartOfTavrixThread)
// live with the driver thread (driver/TavrixThread.h).
#pragma once

#include <CivetServer.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service/ServiceInfo.h"

// The embedded server; created by the first StartServer (main thread), destroyed at exit.
extern std::unique_ptr<CivetServer> WebServer;
// Option name/value pairs given to the embedded server; written by StartServer (main thread).
extern std::vector<std::string> ServerOptions;
// True once the driver thread has loaded the driver library; main thread only.
extern bool ServerStarted;
// The driver thread; started by StartServer, joined by StopServer (main thread).
extern std::thread TavrixThread;

// Starts the server and the driver thread; true when the driver library was loaded. Throws
// when the embedded server cannot start (for example, the port cannot be bound).
bool StartServer(bool suppressDriverDialogs);

// Shuts the driver down and ends the driver thread; always true. The embedded server keeps
// running until the process exits.
bool StopServer();

// Stops the embedded server; done once when the process exits.
void CloseServer();
