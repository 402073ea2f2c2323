// Whether a deciphered log text reads as text: UTF-8 without control characters other than tab.
// A text deciphered with the wrong key almost never does; the log reader tells such records apart
// with it, in its plain lines and in its JSON lines.
#pragma once

#include <string>
#include <string_view>

namespace QNM::Tools {

// Empty when `text` is clean; otherwise what is wrong and where ("no UTF-8 at byte 7").
std::string CleanTextFault(std::string_view text);

}  // namespace QNM::Tools
