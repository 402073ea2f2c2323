#include "driver/events/EventJsonWriter.h"

#include <array>
#include <cstring>

namespace QNM::Driver {

namespace {

// The escape letter of each byte, 0 when the byte is written as it is.
constexpr std::array<char, 256> MakeEscapeTable() {
    std::array<char, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = 'u';
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
}
constexpr std::array<char, 256> kEscape = MakeEscapeTable();

// True when one of the eight bytes is a control byte, a quote or a backslash.
inline bool AnyEscapeIn(std::uint64_t v) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    const std::uint64_t below = (v - kOnes * 0x20) & ~v & kHighs;
    const std::uint64_t quote = v ^ (kOnes * '"');
    const std::uint64_t slash = v ^ (kOnes * '\\');
    return (below | ((quote - kOnes) & ~quote & kHighs) | ((slash - kOnes) & ~slash & kHighs)) != 0;
}

// Index of the first byte at or after `from` that needs an escape, or size.
std::size_t NextEscape(const char* data, std::size_t size, std::size_t from) {
    std::size_t i = from;
    while (i + 8 <= size) {
        std::uint64_t word;
        std::memcpy(&word, data + i, sizeof word);
        if (AnyEscapeIn(word)) break;
        i += 8;
    }
    while (i < size && kEscape[static_cast<unsigned char>(data[i])] == 0) ++i;
    return i;
}

}  // namespace

void AppendJsonString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (text.size() > 4096) out.reserve(out.size() + text.size() + text.size() / 32 + 2);
    out.push_back('"');
    const char* data = text.data();
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t escape = NextEscape(data, text.size(), position);
        out.append(data + position, escape - position);
        if (escape == text.size()) break;
        const auto byte = static_cast<unsigned char>(data[escape]);
        const char letter = kEscape[byte];
        out.push_back('\\');
        out.push_back(letter);
        if (letter == 'u') {
            out.append("00");
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0xF]);
        }
        position = escape + 1;
    }
    out.push_back('"');
}

bool EventWriter::Value(std::string_view text) {
    Prefix(rapidjson::kStringType);
    AppendJsonString(os_->Text(), text);
    return EndValue(true);
}

}  // namespace QNM::Driver
