// A plain window of the window system that a driver library makes on one of its threads for its
// own use (a hidden window that its other threads send to, a timer), as a vendor's library does
// with the system's calls. The tiny driver libraries of the tests make theirs through this.
#pragma once

#include <cstdint>

namespace QNM::Platform {

// Runs on the thread that made the window, for the window's timer messages and the messages
// from WM_USER up; the system's own messages get the default handling.
using LibraryWindowProcedure = std::intptr_t (*)(void* window, std::uint32_t message,
                                                 std::uintptr_t wparam, std::intptr_t lparam);

// The window system's number of a timer's message (WM_TIMER); 0 where the system has no windows.
std::uint32_t TimerMessage();

// Makes a hidden window owned by the calling thread; null where the system has no windows or
// the window could not be made.
void* CreateLibraryWindow(LibraryWindowProcedure procedure);
// Destroys it; on the thread that made it.
void DestroyLibraryWindow(void* window);

// Starts (or restarts) timer `id` of the window: its procedure gets TimerMessage() with the id
// every `milliseconds`, from the owning thread's message loop. False where there are no windows.
bool StartWindowTimer(void* window, std::uintptr_t id, std::uint32_t milliseconds);
bool StopWindowTimer(void* window, std::uintptr_t id);

}  // namespace QNM::Platform
