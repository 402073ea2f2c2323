// The running process's own figures for monitors: resident memory, open descriptors (Linux) or
// handles (Windows), and threads. Each is read from the system at the call, without waiting for
// any other thread; a figure the system does not give is left out.
#pragma once

#include <cstdint>
#include <optional>

namespace QNM::Platform {

struct ProcessFigures {
    std::optional<std::uint64_t> residentBytes;
    std::optional<std::uint64_t> openHandles;
    std::optional<std::uint64_t> threads;
};

ProcessFigures ReadProcessFigures();

// "linux" or "windows": the system the service was built for.
const char* PlatformName();

}  // namespace QNM::Platform
