/*
 * Tests a window and delivers event messages to it, in one of two builds. On Windows both calls go
 * straight to the platform layer. Elsewhere the window brings its own functions: one of them is
 * enough to make it usable, and sending is preferred to posting, whose result of 0 counts as
 * delivered.
 */
#include "simulator/WindowLink.h"

#include "platform/MessageWindow.h"

namespace QNM::Simulator {

#if defined(_WIN32)

bool WindowUsable(TavrixWindowHandle window) {
    return Platform::IsSystemWindow(window);
}

bool DeliverToWindow(TavrixWindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                     std::intptr_t lparam) {
    return Platform::SendToSystemWindow(window, message, wparam, lparam);
}

#else

bool WindowUsable(TavrixWindowHandle window) {
    return window != nullptr &&
           (window->send_message != nullptr || window->post_message != nullptr);
}

bool DeliverToWindow(TavrixWindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                     std::intptr_t lparam) {
    if (window == nullptr) return false;
    if (window->send_message != nullptr) {
        window->send_message(window->context, message, wparam, lparam);
        return true;
    }
    if (window->post_message != nullptr)
        return window->post_message(window->context, message, wparam, lparam) == 0;
    return false;
}

#endif

}  // namespace QNM::Simulator
