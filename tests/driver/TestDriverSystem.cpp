// The tiny driver library's calls into the system, through the platform layer.
#include "tests/driver/TestDriverSystem.h"

#include "platform/MessageWindow.h"
#include "platform/ThreadId.h"

uint32_t TestDriverCurrentThread(void) {
    return platform::CurrentThreadId();
}

intptr_t TestDriverSendToSystemWindow(void* window, uint32_t message, uintptr_t wparam,
                                      intptr_t lparam) {
    std::intptr_t result = 0;
    platform::SendToSystemWindow(window, message, wparam, lparam, &result);
    return result;
}

int TestDriverPostToSystemWindow(void* window, uint32_t message, uintptr_t wparam,
                                 intptr_t lparam) {
    return platform::PostToSystemWindow(window, message, wparam, lparam) ? 0 : -1;
}
