// Windows termination requests come as console control events (Ctrl+C, Ctrl+Break, the
// console's close), which the system delivers on a thread of its own; there are no signals to
// keep away from the other threads. The close is the one that ends the process as soon as the
// handler returns (or once the console's time is up), so its handler waits for the stop.
#include "platform/TerminationSignals.h"

#include <windows.h>

#include <condition_variable>
#include <mutex>

namespace platform {

namespace {

// What the console's close waits for: it returns a little before Windows would end the
// process anyway, so that its return, not the system's timer, ends it.
constexpr std::chrono::milliseconds kCloseMargin{500};

struct ConsoleStop {
    std::mutex lock;
    std::condition_variable finished;
    std::function<void()> requestStop;  // under lock
    bool requested = false;             // under lock
    bool closing = false;               // under lock
    bool stopFinished = false;          // under lock
};

ConsoleStop& Stop() {
    static ConsoleStop stop;
    return stop;
}

BOOL WINAPI ConsoleControlHandler(DWORD control) {
    const bool close = control == CTRL_CLOSE_EVENT;
    if (control != CTRL_C_EVENT && control != CTRL_BREAK_EVENT && !close) return FALSE;
    ConsoleStop& stop = Stop();
    std::function<void()> requestStop;
    {
        std::lock_guard guard(stop.lock);
        if (close) stop.closing = true;
        if (!stop.requested) {
            stop.requested = true;
            requestStop = stop.requestStop;
        }
    }
    if (requestStop) requestStop();
    if (close) {
        std::unique_lock guard(stop.lock);
        stop.finished.wait_for(guard, kConsoleCloseGrace - kCloseMargin,
                               [&] { return stop.stopFinished; });
    }
    return TRUE;
}

}  // namespace

void BlockTerminationSignals() {}

void HandleConsoleStop(std::function<void()> requestStop) {
    {
        ConsoleStop& stop = Stop();
        std::lock_guard guard(stop.lock);
        stop.requestStop = std::move(requestStop);
    }
    // Registered last, so it is asked first.
    ::SetConsoleCtrlHandler(ConsoleControlHandler, TRUE);
}

bool ConsoleClosing() {
    ConsoleStop& stop = Stop();
    std::lock_guard guard(stop.lock);
    return stop.closing;
}

void ConsoleStopFinished() {
    ConsoleStop& stop = Stop();
    {
        std::lock_guard guard(stop.lock);
        stop.stopFinished = true;
    }
    stop.finished.notify_all();
}

}  // namespace platform
