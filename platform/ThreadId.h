// The operating system's id of the calling thread.
#pragma once

#include <cstdint>

namespace platform {

// The calling thread's id as the system shows it (gettid).
std::uint32_t CurrentThreadId();

}  // namespace platform
