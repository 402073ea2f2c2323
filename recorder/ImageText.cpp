/*
 * Turns image bytes into base64 text and back, and picks a file extension from the leading bytes.
 * Decoding also derives the line layout from the text, then encodes the result again with that
 * layout and gives up unless the two texts are equal. A decoded image can therefore be stored as
 * bytes plus layout without losing a character of its text.
 */
#include "recorder/ImageText.h"

#include <array>

namespace QNM::Recording {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::array<std::int8_t, 256> DecodeTable() {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

}  // namespace

std::string EncodeImageText(const std::vector<std::uint8_t>& bytes, const Base64Layout& layout) {
    std::string text;
    text.reserve(bytes.size() / 3 * 4 + 4 + bytes.size() / 36);
    const char* lineBreak = layout.crlf ? "\r\n" : "\n";
    std::int32_t onLine = 0;
    auto put = [&](char c) {
        // The break goes in before the next character, not after a full line, so a text that ends
        // on a full line gets no break here; finalBreak decides that one.
        if (layout.lineLength > 0 && onLine == layout.lineLength) {
            text += lineBreak;
            onLine = 0;
        }
        text.push_back(c);
        ++onLine;
    };
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put(kAlphabet[(v >> 6) & 63]);
        put(kAlphabet[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One byte left over, such as 0x4D, gives the indexes 19 and 16 and so "TQ=="; two bytes
        // give three characters and one '='.
        std::uint32_t v = bytes[i] << 16;
        if (rest == 2) v |= bytes[i + 1] << 8;
        put(kAlphabet[(v >> 18) & 63]);
        put(kAlphabet[(v >> 12) & 63]);
        put(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        put('=');
    }
    if (layout.finalBreak) text += lineBreak;
    return text;
}

std::optional<DecodedImage> DecodeImageText(std::string_view text) {
    static const std::array<std::int8_t, 256> table = DecodeTable();
    DecodedImage image;
    const std::size_t firstBreak = text.find_first_of("\r\n");
    // The first line sets the length for all. "TQ==\n" gives length 4 and finalBreak; without a
    // break the length keeps its default.
    if (firstBreak != std::string_view::npos) {
        image.layout.lineLength = static_cast<std::int32_t>(firstBreak);
        image.layout.crlf = text[firstBreak] == '\r';
    }
    image.layout.finalBreak = !text.empty() && text.back() == '\n';
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        if (c != '\r' && c != '\n') clean.push_back(c);
    }
    if (clean.empty() || clean.size() % 4 != 0) return std::nullopt;
    image.bytes.reserve(clean.size() / 4 * 3);
    for (std::size_t i = 0; i < clean.size(); i += 4) {
        std::uint32_t v = 0;
        int padding = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = clean[i + k];
            // Padding counts only as the third or fourth character of the last group; elsewhere
            // '=' has no table entry and is refused.
            if (c == '=' && i + 4 == clean.size() && k >= 2) {
                ++padding;
                v <<= 6;
                continue;
            }
            const std::int8_t d = table[static_cast<unsigned char>(c)];
            // A character after padding, as in "TQ=A", is refused too.
            if (d < 0 || padding > 0) return std::nullopt;
            v = (v << 6) | static_cast<std::uint32_t>(d);
        }
        image.bytes.push_back(static_cast<std::uint8_t>(v >> 16));
        if (padding < 2) image.bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        if (padding < 1) image.bytes.push_back(static_cast<std::uint8_t>(v));
    }
    // Only a layout that gives the very same text back is kept.
    if (EncodeImageText(image.bytes, image.layout) != text) return std::nullopt;
    // Uneven lines, mixed breaks and stray low bits have been refused by now: "TR==" also decodes
    // to 0x4D, but encodes as "TQ==".
    return image;
}

std::string ImageFileExtension(const std::vector<std::uint8_t>& bytes) {
    auto starts = [&bytes](std::initializer_list<std::uint8_t> magic) {
        if (bytes.size() < magic.size()) return false;
        std::size_t i = 0;
        for (std::uint8_t b : magic) {
            if (bytes[i++] != b) return false;
        }
        return true;
    };
    // TIFF stores 42 in the byte order that its first two letters announce, hence two forms.
    if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42})) return "tif";
    if (starts({0xFF, 0xD8, 0xFF})) return "jpg";
    if (starts({0x89, 'P', 'N', 'G'})) return "png";
    return "bin";
}

}  // namespace QNM::Recording
