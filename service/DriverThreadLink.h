// The service host's calls into the driver bridge.
#pragma once

#include <thread>

// Clears the driver shutdown's disconnecting flag.
void ClearDriverDisconnecting();

// Starts the driver thread; it sets WaitForStartOfTavrixThread.m_Promise once it has started.
std::thread StartDriverThread();

// Whether the driver thread loaded the driver library (read after the start signal).
bool DriverLibraryLoaded();

// Ends an outstanding event request and shuts the driver down.
void ShutDownDriverBeforeStop();

// Ends the driver thread's message pump, so that the thread returns.
void EndDriverMessagePump();
