// Linux has no window system: a library has no windows or timers of its own to make.
#include "platform/LibraryWindow.h"

namespace QNM::Platform {

std::uint32_t TimerMessage() {
    return 0;
}

void* CreateLibraryWindow(LibraryWindowProcedure /*procedure*/) {
    return nullptr;
}

void DestroyLibraryWindow(void* /*window*/) {}

bool StartWindowTimer(void* /*window*/, std::uintptr_t /*id*/, std::uint32_t /*milliseconds*/) {
    return false;
}

bool StopWindowTimer(void* /*window*/, std::uintptr_t /*id*/) {
    return false;
}

}  // namespace QNM::Platform
