// Linux thread ids: gettid.
#include "platform/ThreadId.h"

#include <unistd.h>

namespace platform {

std::uint32_t CurrentThreadId() {
    return static_cast<std::uint32_t>(::gettid());
}

}  // namespace platform
