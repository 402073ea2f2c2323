// Windows thread ids: GetCurrentThreadId.
#include "platform/ThreadId.h"

#include <windows.h>

namespace platform {

std::uint32_t CurrentThreadId() {
    return static_cast<std::uint32_t>(::GetCurrentThreadId());
}

}  // namespace platform
