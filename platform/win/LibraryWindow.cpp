// Windows: a message-only window of a class of its own, whose procedure hands every message to
// the library's procedure (kept in the window's user data); timers are the system's.
#include "platform/LibraryWindow.h"

#include <windows.h>

#include "platform/win/WindowClass.h"

namespace QNM::Platform {

namespace {

// Callers create a window, run timers on it and destroy it. The window procedure takes the
// callback from the window's user data and passes it WM_TIMER and the messages from WM_USER up;
// the rest get the default handling. The callback runs on the thread that created the window, so
// that thread must keep dispatching messages or no timer tick arrives.
constexpr const char* kLibraryClassName = "TAVRIX_LIBRARY_WND_CLASS";

LRESULT CALLBACK LibraryWindowEntry(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Null until CreateLibraryWindow has stored the callback, so the messages sent during
    // CreateWindowExA go to DefWindowProcA.
    const auto procedure =
        reinterpret_cast<LibraryWindowProcedure>(::GetWindowLongPtrA(window, GWLP_USERDATA));
    if (procedure != nullptr && (message >= WM_USER || message == WM_TIMER)) {
        return static_cast<LRESULT>(procedure(window, message, wparam, lparam));
    }
    return ::DefWindowProcA(window, message, wparam, lparam);
}

bool RegisterLibraryWindowClass() {
    static const bool registered =
        Win::RegisterModuleWindowClass(kLibraryClassName, &LibraryWindowEntry);
    return registered;
}

}  // namespace

std::uint32_t TimerMessage() {
    return WM_TIMER;
}

void* CreateLibraryWindow(LibraryWindowProcedure procedure) {
    if (procedure == nullptr || !RegisterLibraryWindowClass()) return nullptr;
    HWND window = ::CreateWindowExA(0, kLibraryClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    Win::ThisModule(), nullptr);
    if (window == nullptr) return nullptr;
    ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(procedure));
    return window;
}

void DestroyLibraryWindow(void* window) {
    if (window != nullptr) ::DestroyWindow(static_cast<HWND>(window));
}

bool StartWindowTimer(void* window, std::uintptr_t id, std::uint32_t milliseconds) {
    // With no timer function given, the system delivers each tick as WM_TIMER with the id in
    // wparam. Starting an id again on the same window replaces its timer.
    return window != nullptr && ::SetTimer(static_cast<HWND>(window), static_cast<UINT_PTR>(id),
                                           milliseconds, nullptr) != 0;
}

bool StopWindowTimer(void* window, std::uintptr_t id) {
    return window != nullptr &&
           ::KillTimer(static_cast<HWND>(window), static_cast<UINT_PTR>(id)) != 0;
}

}  // namespace QNM::Platform
