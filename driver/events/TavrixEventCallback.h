// The handler of the driver's event messages: forwards each event to the client as a
// JSON-RPC request and serves the client's messages until the client has answered it.
#pragma once

#include <cstdint>

#include "driver/events/EventParams.h"

// Runs on the driver thread for every event message; returns when the event is handled.
// `lparam` is the message's second parameter (see TavrixEventHandler_t).
void TavrixEventCallback(std::int32_t code, std::intptr_t lparam);

// Whether item output is followed by the IQA results (driver thread only).
extern bool NeedIQAUpstream;
extern bool NeedIQADownstream;
