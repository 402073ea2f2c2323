// The library's side of the window that Tavrix_SetMsgWindow hands over: whether it can be used,
// and delivering an event message to it (on Windows a window handle reached with SendMessageA or
// PostMessageA; on Linux the service's TavrixWindow with its two functions).
#pragma once

#include <cstdint>

#include "driver/abi/TavrixDriver.h"

namespace QNM::Simulator {

// Whether events can be delivered to the window.
bool WindowUsable(TavrixWindowHandle window);

// Sends the message (the window's procedure runs on the window's thread; this call waits for
// it), or posts it when the window can only take posts. False when nothing was delivered.
bool DeliverToWindow(TavrixWindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                     std::intptr_t lparam);

}  // namespace QNM::Simulator
