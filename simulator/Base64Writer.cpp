/*
 * Turns bytes into Base64 text in one pass, three input bytes to four characters. The length
 * function has to count exactly what the writer puts out, since the writer itself checks no
 * bounds.
 */
#include "simulator/Base64Writer.h"

namespace QNM::Simulator {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::size_t kGroupsPerLine = 18;  // 72 characters
}  // namespace

std::size_t Base64Length(std::size_t n) {
    // Only full groups count towards line feeds, as in the writer: 54 bytes give 72 + 1
    // characters, with the feed at the very end, and 55 give 76 + 1.
    return 4 * ((n + 2) / 3) + (n / 3) / kGroupsPerLine;
}

void WriteBase64(const std::uint8_t* data, std::size_t n, char* out) {
    std::size_t groups = 0;
    std::size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const std::uint32_t v =
            (std::uint32_t(data[i]) << 16) | (std::uint32_t(data[i + 1]) << 8) | data[i + 2];
        *out++ = kAlphabet[(v >> 18) & 63];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = kAlphabet[(v >> 6) & 63];
        *out++ = kAlphabet[v & 63];
        if (++groups == kGroupsPerLine) {
            *out++ = '\n';
            groups = 0;
        }
    }
    const std::size_t rest = n - i;
    if (rest > 0) {
        std::uint32_t v = std::uint32_t(data[i]) << 16;
        if (rest == 2) v |= std::uint32_t(data[i + 1]) << 8;
        *out++ = kAlphabet[(v >> 18) & 63];
        *out++ = kAlphabet[(v >> 12) & 63];
        *out++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        *out++ = '=';
    }
    *out = '\0';
}

}  // namespace QNM::Simulator
