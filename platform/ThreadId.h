// The operating system's id of the calling thread, and the count of this process's threads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QNM::Platform {

// The calling thread's id as the system shows it (gettid).
std::uint32_t CurrentThreadId();

// How many threads this process has now, as the system counts them; 0 when it cannot say.
std::size_t ProcessThreadCount();

}  // namespace QNM::Platform
