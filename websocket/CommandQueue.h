// The queue of text messages received from the WebSocket client, read by the message loop and,
// during an event, by the driver thread.
#pragma once

#include <string>

#include "websocket/ThreadSafeQueue.h"

// Guarded by its own mutex; pushed by the server's connection thread.
extern ThreadSafeQueue<std::string> CommandQueue;
