// Windows error texts: GetLastError and FormatMessageA from the system's message table.
#include "platform/ErrorText.h"

#include <windows.h>

namespace QNM::Platform {

std::uint32_t LastErrorCode() {
    return static_cast<std::uint32_t>(::GetLastError());
}

void SetLastErrorCode(std::uint32_t code) {
    ::SetLastError(static_cast<DWORD>(code));
}

bool SystemMessageText(std::uint32_t code, std::string& text) {
    char* buffer = nullptr;
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) {
        if (buffer != nullptr) ::LocalFree(buffer);
        return false;
    }
    std::string message(buffer, length);
    ::LocalFree(buffer);
    // The system's texts end with a line end (and sometimes a space before it).
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    if (message.empty()) return false;
    text = message;
    return true;
}

}  // namespace QNM::Platform
