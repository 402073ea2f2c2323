#include "websocket/HandshakeCheck.h"

#include <cstring>

namespace QNM::WebSocket {

namespace {

constexpr std::size_t kKeyLength = 24;   // Base64 of 16 bytes
constexpr std::size_t kPaddedFrom = 22;  // 16 bytes fill 21 1/3 characters, then "=="

bool IsBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

}  // namespace

bool IsWellFormedWebSocketKey(const char* key) {
    if (key == nullptr) return false;
    // strnlen: a key of any length is looked at only up to one character past the limit.
    if (strnlen(key, kKeyLength + 1) != kKeyLength) return false;
    for (std::size_t i = 0; i < kPaddedFrom; ++i)
        if (!IsBase64Character(key[i])) return false;
    return key[kPaddedFrom] == '=' && key[kPaddedFrom + 1] == '=';
}

}  // namespace QNM::WebSocket
