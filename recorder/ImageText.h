// Base64 texts of images as a driver gives them, kept in a recording as the image's bytes and
// the text's layout (line length, line ends), so that the replay gives the very same text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace QNM::Recording {

struct Base64Layout {
    std::int32_t lineLength = 0;  // characters between line breaks; 0: one line
    bool crlf = false;            // "\r\n" instead of "\n"
    bool finalBreak = false;      // the text ends with a line break
};

// The bytes of a Base64 text and the layout it was written in; nullopt for a text that is not
// Base64 in one regular layout (the caller then keeps the text itself).
struct DecodedImage {
    std::vector<std::uint8_t> bytes;
    Base64Layout layout;
};
std::optional<DecodedImage> DecodeImageText(std::string_view text);

// The Base64 text of bytes in a layout: a break after every full line but the last, and one
// at the very end when the layout says so.
std::string EncodeImageText(const std::vector<std::uint8_t>& bytes, const Base64Layout& layout);

// The usual file name ending for the image's format: "tif", "jpg", "png", else "bin".
std::string ImageFileExtension(const std::vector<std::uint8_t>& bytes);

}  // namespace QNM::Recording
