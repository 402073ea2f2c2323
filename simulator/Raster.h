// Raster images of the simulator (8-bit grey, 24-bit colour, 1-bit packed) and
// the few drawing operations that the cheque art needs.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace QNM::Simulator {

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

inline std::uint8_t Luminance(Rgb c) {
    return static_cast<std::uint8_t>((299 * c.r + 587 * c.g + 114 * c.b + 500) / 1000);
}

// Grey (1 channel) or colour (3 channels, RGB), rows top to bottom, no padding.
struct PixelImage {
    int width = 0;
    int height = 0;
    int channels = 1;
    std::vector<std::uint8_t> pixels;

    PixelImage() = default;
    PixelImage(int w, int h, int c)
        : width(w), height(h), channels(c), pixels(std::size_t(w) * h * c, 255) {}
    std::uint8_t* Row(int y) { return pixels.data() + std::size_t(y) * width * channels; }
    const std::uint8_t* Row(int y) const {
        return pixels.data() + std::size_t(y) * width * channels;
    }
};

// 1 bit per pixel, most significant bit first, 1 = black.
struct BitImage {
    int width = 0;
    int height = 0;
    int stride = 0;  // bytes per row
    std::vector<std::uint8_t> bits;

    BitImage() = default;
    BitImage(int w, int h)
        : width(w), height(h), stride((w + 7) / 8), bits(std::size_t(stride) * h, 0) {}
    std::uint8_t* Row(int y) { return bits.data() + std::size_t(y) * stride; }
    const std::uint8_t* Row(int y) const { return bits.data() + std::size_t(y) * stride; }
    bool Get(int x, int y) const { return (Row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
};

// Clipped rectangle fills. For a grey image only colour.r is used as the level.
void FillRect(PixelImage& image, int x, int y, int w, int h, Rgb colour);
void FillRect(BitImage& image, int x, int y, int w, int h, bool black);

// Text in the 5x7 font, each font pixel a scale x scale square; one blank
// column between characters. micr draws code line shapes (digits, T U A -).
// Returns the width drawn.
int TextWidth(std::string_view text, int scale);
void DrawText(PixelImage& image, int x, int y, int scale, std::string_view text, Rgb colour,
              bool micr = false);
void DrawText(BitImage& image, int x, int y, int scale, std::string_view text, bool micr = false);

// Softens the rectangle with a 3x3 binomial filter, as a lens does (edges
// of the image are left as they are).
void SoftenRect(PixelImage& image, int x, int y, int w, int h);

// Grey copy (luminance) of a colour image; bitonal copy of a grey image
// (pixels darker than threshold become black).
PixelImage ToGrey(const PixelImage& colour);
BitImage ToBits(const PixelImage& grey, int threshold);

}  // namespace QNM::Simulator
