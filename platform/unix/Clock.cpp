// Linux clock: clock_gettime(CLOCK_REALTIME) and localtime_r.
#include "platform/Clock.h"

#include <time.h>

namespace QNM::Platform {

// Counts 100 ns steps since 1970 in UTC, the unit that ToLocalTime splits into local calendar
// fields.
std::int64_t SystemTime100ns() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 10000000 +
           static_cast<std::int64_t>(now.tv_nsec) / 100;
}

bool ToLocalTime(std::int64_t time100ns, LocalTime& out) {
    // Floor division, so times before 1970 keep a positive fraction of a second.
    std::int64_t seconds = time100ns / 10000000;
    std::int64_t fraction = time100ns % 10000000;
    // A time of -1 divides to second 0 and fraction -1; the step back makes it second -1 and
    // fraction 9999999, so millisecond 999.
    if (fraction < 0) {
        fraction += 10000000;
        seconds -= 1;
    }
    const time_t whole = static_cast<time_t>(seconds);
    struct tm parts {};
    // On failure `out` keeps its old values.
    if (::localtime_r(&whole, &parts) == nullptr) return false;
    // tm_year counts from 1900 and tm_mon from 0.
    out.year = parts.tm_year + 1900;
    out.month = parts.tm_mon + 1;
    out.day = parts.tm_mday;
    out.hour = parts.tm_hour;
    out.minute = parts.tm_min;
    out.second = parts.tm_sec;
    out.millisecond = static_cast<int>(fraction / 10000);
    return true;
}

}  // namespace QNM::Platform
