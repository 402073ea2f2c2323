// Linux error texts: strerror_r for codes the C library knows.
#include "platform/ErrorText.h"

#include <cerrno>
#include <climits>
#include <cstring>

namespace QNM::Platform {

std::uint32_t LastErrorCode() {
    return static_cast<std::uint32_t>(errno);
}

void SetLastErrorCode(std::uint32_t code) {
    errno = static_cast<int>(code);
}

bool SystemMessageText(std::uint32_t code, std::string& text) {
    if (code > static_cast<std::uint32_t>(INT_MAX)) return false;
    const int number = static_cast<int>(code);
    // strerrordesc_np knows exactly the codes that have a text of their own.
    if (::strerrordesc_np(number) == nullptr) return false;
    char buffer[256];
    const char* message = ::strerror_r(number, buffer, sizeof buffer);
    if (message == nullptr || *message == '\0') return false;
    text = message;
    return true;
}

}  // namespace QNM::Platform
