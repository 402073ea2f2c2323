// The tiny driver library's calls into the system, through the platform layer.
#include "tests/driver/TestDriverSystem.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/LibraryWindow.h"
#include "platform/MessageWindow.h"
#include "platform/ThreadId.h"

// Gives the tiny driver library plain C functions over the platform layer and turns the layer's
// success flags into 0 or -1. Two more parts work on state of their own. One starts a single
// delayed thread that must be joined before the next start. The other is a gate of mutex,
// condition variable and flag, which holds a caller until another thread opens it.
uint32_t TestDriverCurrentThread(void) {
    return QNM::Platform::CurrentThreadId();
}

intptr_t TestDriverSendToSystemWindow(void* window, uint32_t message, uintptr_t wparam,
                                      intptr_t lparam) {
    // Stays the answer when the platform call writes no result.
    std::intptr_t result = 0;
    QNM::Platform::SendToSystemWindow(window, message, wparam, lparam, &result);
    return result;
}

int TestDriverPostToSystemWindow(void* window, uint32_t message, uintptr_t wparam,
                                 intptr_t lparam) {
    return QNM::Platform::PostToSystemWindow(window, message, wparam, lparam) ? 0 : -1;
}

void* TestDriverCreateOwnWindow(TestDriverWindowProcedure procedure) {
    return QNM::Platform::CreateLibraryWindow(procedure);
}

void TestDriverDestroyOwnWindow(void* window) {
    QNM::Platform::DestroyLibraryWindow(window);
}

int TestDriverStartTimer(void* window, uintptr_t id, uint32_t milliseconds) {
    return QNM::Platform::StartWindowTimer(window, id, milliseconds) ? 0 : -1;
}

void TestDriverStopTimer(void* window, uintptr_t id) {
    QNM::Platform::StopWindowTimer(window, id);
}

uint32_t TestDriverTimerMessage(void) {
    return QNM::Platform::TimerMessage();
}

namespace {
std::thread laterThread;  // the test thread starts and joins it, one at a time
}  // namespace

int TestDriverRunLater(void (*fn)(void), uint32_t milliseconds) {
    // A thread that has finished but was not joined is still joinable, so a second start is
    // refused until TestDriverJoinLater. Assigning over a joinable std::thread would end the
    // process.
    if (laterThread.joinable()) return -1;
    try {
        laterThread = std::thread([fn, milliseconds] {
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
            fn();
        });
    } catch (const std::system_error&) {
        // A failed thread start becomes a return value, because callers may be C code that cannot
        // catch an exception.
        return -1;
    }
    return 0;
}

void TestDriverJoinLater(void) {
    if (laterThread.joinable()) laterThread.join();
}

namespace {
std::mutex blockMutex;
std::condition_variable blockReleased;  // with blockMutex
bool blockOpen = false;                 // blockMutex
}  // namespace

void TestDriverBlockUntilReleased(void) {
    std::unique_lock lock(blockMutex);
    // The predicate makes an earlier release count and sends a spurious wake-up back to waiting.
    blockReleased.wait(lock, [] { return blockOpen; });
}

void TestDriverReleaseBlock(void) {
    {
        // Changing the flag under the mutex keeps the wake-up from falling between a waiter's
        // check and its sleep.
        std::lock_guard lock(blockMutex);
        blockOpen = true;
    }
    blockReleased.notify_all();
}

void TestDriverArmBlock(void) {
    std::lock_guard lock(blockMutex);
    // A waiter that was notified but has not yet rechecked the flag goes on waiting.
    blockOpen = false;
}
