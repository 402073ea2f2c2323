// Decoding of the library's images with Debian's libtiff and libjpeg, and of
// its Base64 texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace SimulatorTest {

using Bytes = std::vector<std::uint8_t>;

// Standard Base64 with line feeds ignored; nullopt for any other character or bad padding.
std::optional<Bytes> DecodeBase64(const std::string& text);

struct DecodedImage {
    int width = 0;
    int height = 0;
    int components = 0;   // 1 for bitonal and grey, 3 for colour
    int compression = 0;  // TIFF compression tag (4 = CCITT Group 4); 0 for JPEG
    int dpi = 0;
    std::vector<std::uint8_t> pixels;  // 8 bits per component; bitonal: 0 black, 255 white
};

std::optional<DecodedImage> DecodeTiff(const Bytes& data);
std::optional<DecodedImage> DecodeJpeg(const Bytes& data);

// Dark pixels (luminance below 128) inside the rectangle.
int DarkPixels(const DecodedImage& image, int x, int y, int w, int h);

}  // namespace SimulatorTest
