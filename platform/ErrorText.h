// The calling thread's last system error code and the system's text for an error code.
#pragma once

#include <cstdint>
#include <string>

namespace QNM::Platform {

// The calling thread's last error code (errno).
std::uint32_t LastErrorCode();

// Sets the calling thread's last error code.
void SetLastErrorCode(std::uint32_t code);

// The system's text for `code` (no trailing line end); false, with `text` left alone,
// when the system does not know the code.
bool SystemMessageText(std::uint32_t code, std::string& text);

}  // namespace QNM::Platform
