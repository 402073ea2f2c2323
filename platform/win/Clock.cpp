// Windows clock: the system time (100-ns units since 1601) moved to 1970, and the C library's
// local-time conversion. GetSystemTimePreciseAsFileTime (Windows 8 and later) is looked up when
// first needed, so that the program still starts on Windows 7, where GetSystemTimeAsFileTime
// (as fine as the timer tick) takes its place.
#include "platform/Clock.h"

#include <windows.h>

#include <ctime>

namespace QNM::Platform {

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kFileTimeTo1970 = 116444736000000000LL;
// The Gregorian calendar repeats every 400 years: 146097 days.
constexpr std::int64_t kSecondsIn400Years = 146097LL * 86400;

using ReadSystemTime = VOID(WINAPI*)(LPFILETIME);

// The precise reading where the system has it, else the tick-grained one.
ReadSystemTime SystemTimeReader() {
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    const FARPROC precise =
        kernel == nullptr ? nullptr : ::GetProcAddress(kernel, "GetSystemTimePreciseAsFileTime");
    if (precise == nullptr) return &::GetSystemTimeAsFileTime;
    return reinterpret_cast<ReadSystemTime>(reinterpret_cast<void*>(precise));
}

}  // namespace

std::int64_t SystemTime100ns() {
    static const ReadSystemTime read = SystemTimeReader();
    FILETIME now{};
    read(&now);
    const std::uint64_t ticks =
        (std::uint64_t{now.dwHighDateTime} << 32) | std::uint64_t{now.dwLowDateTime};
    return static_cast<std::int64_t>(ticks) - kFileTimeTo1970;
}

bool ToLocalTime(std::int64_t time100ns, LocalTime& out) {
    // Floor division, so times before 1970 keep a positive fraction of a second.
    std::int64_t seconds = time100ns / 10000000;
    std::int64_t fraction = time100ns % 10000000;
    if (fraction < 0) {
        fraction += 10000000;
        seconds -= 1;
    }
    // The C library converts no time before 1970: such a time is moved 400 years on (a whole
    // cycle of the calendar, with the same weekdays and leap days) and the years taken back.
    int yearsMoved = 0;
    while (seconds < 0 && yearsMoved < 4000) {
        seconds += kSecondsIn400Years;
        yearsMoved += 400;
    }
    const __time64_t whole = static_cast<__time64_t>(seconds);
    struct tm parts {};
    if (::_localtime64_s(&parts, &whole) != 0) return false;
    out.year = parts.tm_year + 1900 - yearsMoved;
    out.month = parts.tm_mon + 1;
    out.day = parts.tm_mday;
    out.hour = parts.tm_hour;
    out.minute = parts.tm_min;
    out.second = parts.tm_sec;
    out.millisecond = static_cast<int>(fraction / 10000);
    return true;
}

}  // namespace QNM::Platform
