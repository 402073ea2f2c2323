// The system's text for an error code, with the code appended.
#pragma once

#include <cstdint>
#include <string>

namespace QNM::Util {

// "<system text> (<code>)", or "FormatMessage Didn't Populate for Error Code: [<code>]" when the
// system has no text for the code. The code is shown unsigned.
std::string SystemErrorText(std::uint32_t code);

}  // namespace QNM::Util
