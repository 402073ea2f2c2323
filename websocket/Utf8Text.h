// Keeping outgoing texts valid UTF-8, as WebSocket text frames must be.
#pragma once

#include <string>

namespace QNM::WebSocket {

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool IsValidUtf8(const std::string& text);

// Replaces every byte that does not begin a well-formed sequence, and every byte of a cut
// sequence, with U+FFFD. Well-formed text is left unchanged.
void MakeValidUtf8(std::string& text);

}  // namespace QNM::WebSocket
