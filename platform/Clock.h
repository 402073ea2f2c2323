// Wall-clock time in 100-nanosecond units since 1970 and its local-time breakdown.
#pragma once

#include <cstdint>

namespace QNM::Platform {

// The current time as a count of 100-nanosecond intervals since 1970-01-01 00:00:00 UTC.
std::int64_t SystemTime100ns();

// A moment in the local time zone.
struct LocalTime {
    int year = 0;         // e.g. 2026
    int month = 0;        // 1 to 12
    int day = 0;          // 1 to 31
    int hour = 0;         // 0 to 23
    int minute = 0;       // 0 to 59
    int second = 0;       // 0 to 60
    int millisecond = 0;  // 0 to 999
};

// Converts a time in 100-nanosecond units since 1970 to local time; false when the
// system cannot convert it.
bool ToLocalTime(std::int64_t time100ns, LocalTime& out);

}  // namespace QNM::Platform
