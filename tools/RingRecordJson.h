// A log ring's records as JSON lines for log shippers (journald, Fluent Bit, Vector): one object
// per record with its time (RFC 3339, local time with its offset), entry id, thread id, depth,
// text and ring. A record whose text cannot be read (another key, damaged bytes) or whose time
// cannot be shown still gives one valid line, with an "error" member that says what is wrong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "logging/MemoryLogger.h"

namespace QNM::Tools {

// The time in 100-nanosecond units since 1970 as local time with its offset,
// "2026-12-18T05:01:02.345+01:00"; false when the system cannot convert it.
bool LocalRfc3339(std::int64_t time100ns, std::string& out);

// The JSON line (without its line feed) of the record at `record` of `logger`'s ring `ring`.
std::string RecordJson(const QNM::Logging::MemoryLogger& logger, const unsigned char* record,
                       const std::string& ring);

// The JSON lines of the written records in the slots after `from` up to `to`, in slot order
// (wrapping at the ring's end).
std::vector<std::string> RingJsonLinesAfter(const QNM::Logging::MemoryLogger& logger,
                                            std::uint32_t from, std::uint32_t to,
                                            const std::string& ring);

}  // namespace QNM::Tools
