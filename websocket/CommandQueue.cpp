// The one command queue of the process.
#include "websocket/CommandQueue.h"

ThreadSafeQueue<std::string> CommandQueue;
