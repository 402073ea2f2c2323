// Windows: the working set (K32GetProcessMemoryInfo), the handle count (GetProcessHandleCount)
// and the thread count from a process snapshot (CreateToolhelp32Snapshot).
#include "platform/ProcessFigures.h"

#include <windows.h>
// Windows headers after windows.h.
#include <psapi.h>
#include <tlhelp32.h>

namespace QNM::Platform {

namespace {

std::optional<std::uint64_t> ResidentBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(counters.WorkingSetSize);
}

std::optional<std::uint64_t> OpenHandles() {
    DWORD count = 0;
    // A running process always holds handles: a count of 0 is a system that does not keep one
    // (Wine), and the figure is left out.
    if (!GetProcessHandleCount(GetCurrentProcess(), &count) || count == 0) return std::nullopt;
    return count;
}

std::optional<std::uint64_t> Threads() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return std::nullopt;
    const DWORD self = GetCurrentProcessId();
    std::optional<std::uint64_t> threads;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == self) {
            threads = entry.cntThreads;
            break;
        }
    }
    CloseHandle(snapshot);
    return threads;
}

}  // namespace

ProcessFigures ReadProcessFigures() {
    return ProcessFigures{ResidentBytes(), OpenHandles(), Threads()};
}

const char* PlatformName() {
    return "windows";
}

}  // namespace QNM::Platform
