// Windows termination requests come as console control events (Ctrl+C, Ctrl+Break, the
// console's close), which the system delivers on a thread of its own; there are no signals to
// keep away from the other threads. The close is the one that ends the process as soon as the
// handler returns (or once the console's time is up), so its handler waits for the stop.
#include "platform/TerminationSignals.h"

#include <windows.h>

#include <condition_variable>
#include <mutex>

#include "platform/ErrorText.h"

namespace QNM::Platform {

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

std::optional<std::chrono::milliseconds> CloseConsoleOf(std::uint32_t processId,
                                                        std::string& error) {
    const auto failed = [&error](const char* what) {
        const DWORD code = ::GetLastError();
        std::string text;
        if (!SystemMessageText(code, text)) text = "error " + std::to_string(code);
        error = std::string(what) + ": " + text;
        return std::nullopt;
    };
    // The routine the system starts in a console's processes for every control event; kernel32
    // lies at the same address in every process.
    const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "CtrlRoutine")));
    if (routine == nullptr) return failed("kernel32 has no CtrlRoutine");
    const HANDLE process =
        ::OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION |
                          PROCESS_VM_WRITE | PROCESS_VM_READ | PROCESS_TERMINATE | SYNCHRONIZE,
                      FALSE, processId);
    if (process == nullptr) return failed("the process cannot be opened");
    const auto start = std::chrono::steady_clock::now();
    const HANDLE thread = ::CreateRemoteThread(
        process, nullptr, 0, routine,
        reinterpret_cast<void*>(static_cast<DWORD_PTR>(CTRL_CLOSE_EVENT)), 0, nullptr);
    if (thread == nullptr) {
        ::CloseHandle(process);
        return failed("the close cannot be delivered");
    }
    ::WaitForSingleObject(thread, static_cast<DWORD>(kConsoleCloseGrace.count()));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    // As the system does once the handlers have returned, or the console's time is up.
    ::TerminateProcess(process, STATUS_CONTROL_C_EXIT);
    ::WaitForSingleObject(process, INFINITE);
    ::CloseHandle(thread);
    ::CloseHandle(process);
    return took;
}

}  // namespace QNM::Platform
