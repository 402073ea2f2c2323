// Base64 encoder: each group of 3 bytes becomes two 12-bit halves looked up in a table of
// character pairs.
#include "support/Base64.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <exception>
#include <utility>

namespace QNM::Util {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Groups of 3 bytes per line when lines are broken (72 characters).
constexpr std::size_t kGroupsPerLine = 18;

// Entry i holds the two characters for the 12-bit number i, upper six bits first, so a group needs
// two lookups instead of four.
struct PairTable {
    std::array<char, 4096 * 2> pairs{};
    constexpr PairTable() {
        for (std::size_t i = 0; i < 4096; ++i) {
            pairs[2 * i] = kAlphabet[i >> 6];
            pairs[2 * i + 1] = kAlphabet[i & 63];
        }
    }
};

constexpr PairTable kPairs{};

// Reads 3 bytes and writes 4 characters per group, and returns the place after the last one
// written. The caller provides the room.
inline char* EncodeGroups(const std::uint8_t* in, std::size_t groups, char* out) {
    const char* pairs = kPairs.pairs.data();
    for (std::size_t g = 0; g < groups; ++g, in += 3, out += 4) {
        // "Man" gives 0x4D616E: the half 0x4D6 yields "TW" and 0x16E yields "Fu".
        const std::uint32_t v = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
        std::memcpy(out, pairs + 2 * (v >> 12), 2);
        std::memcpy(out + 2, pairs + 2 * (v & 0xFFF), 2);
    }
    return out;
}

}  // namespace

bool Base64Encode(const std::vector<std::uint8_t>& bytes, std::string& out, bool breakLines) {
    try {
        const std::size_t n = bytes.size();
        const std::size_t groups = n / 3;
        const std::size_t remainder = n % 3;
        // Only full lines get a line feed. 54 bytes make 18 groups and 73 characters; 55 bytes
        // make 77, the last four being the padded group. The size must be exact, as the writes
        // below are not checked.
        const std::size_t lineFeeds = breakLines ? groups / kGroupsPerLine : 0;
        std::string text(groups * 4 + (remainder != 0 ? 4 : 0) + lineFeeds, '\0');
        char* write = text.data();
        const std::uint8_t* read = bytes.data();
        if (breakLines) {
            for (std::size_t line = 0; line < lineFeeds; ++line) {
                write = EncodeGroups(read, kGroupsPerLine, write);
                *write++ = '\n';
                read += kGroupsPerLine * 3;
            }
            // The groups left after the last full line, possibly none.
            write = EncodeGroups(read, groups - lineFeeds * kGroupsPerLine, write);
            read += (groups - lineFeeds * kGroupsPerLine) * 3;
        } else {
            // Whole lines' worth at a time: the fixed count lets the compiler unroll the loop.
            std::size_t left = groups;
            for (; left >= kGroupsPerLine; left -= kGroupsPerLine) {
                write = EncodeGroups(read, kGroupsPerLine, write);
                read += kGroupsPerLine * 3;
            }
            write = EncodeGroups(read, left, write);
            read += left * 3;
        }
        if (remainder == 1) {
            // One byte left: its last two bits are filled up with zeros, so "M" becomes "TQ==".
            write[0] = kAlphabet[read[0] >> 2];
            write[1] = kAlphabet[(read[0] & 0x03) << 4];
            write[2] = '=';
            write[3] = '=';
        } else if (remainder == 2) {
            // Two bytes left give three characters and one "=": "Ma" becomes "TWE=".
            write[0] = kAlphabet[read[0] >> 2];
            write[1] = kAlphabet[((read[0] & 0x03) << 4) | (read[1] >> 4)];
            write[2] = kAlphabet[(read[1] & 0x0F) << 2];
            write[3] = '=';
        }
        // Assigned only when the text is complete, so a failure leaves the caller's string
        // unchanged.
        out = std::move(text);
        return true;
    } catch (const std::exception&) {
        return false;
    } catch (...) {
        return false;
    }
}

}  // namespace QNM::Util
