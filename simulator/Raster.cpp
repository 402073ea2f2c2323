/*
 * Builds its drawing on clipped rectangle fills: each set font pixel becomes a square handed to
 * FillRect, so text may run over the edge of an image. SoftenRect filters a colour or grey image
 * in place, and ToGrey and ToBits then lead from colour to grey to packed bits.
 */
#include "simulator/Raster.h"

#include <algorithm>

#include "simulator/Font.h"

namespace QNM::Simulator {

namespace {

// Cuts the rectangle to the image in place and returns false when nothing is left. Moving a
// negative corner to 0 also takes the hidden part off the size: x = -3 with w = 10 becomes x = 0
// with w = 7. A corner beyond the right edge makes width - x negative, which ends in false.
bool Clip(int width, int height, int& x, int& y, int& w, int& h) {
    if (x < 0) {
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    w = std::min(w, width - x);
    h = std::min(h, height - y);
    return w > 0 && h > 0;
}

template <class Plot>
void DrawGlyphs(std::string_view text, int x, int y, int scale, bool micr, Plot plot) {
    const int advance = (kGlyphWidth + 1) * scale;
    for (char c : text) {
        const auto rows = micr ? MicrGlyph(c) : TextGlyph(c);
        for (int row = 0; row < kGlyphHeight; ++row) {
            for (int col = 0; col < kGlyphWidth; ++col) {
                // Bit 4 is the leftmost of the five columns: a row of 0x11 sets columns 0 and 4,
                // which at scale 2 start at x and x + 8.
                if (rows[row] & (0x10 >> col)) plot(x + col * scale, y + row * scale, scale);
            }
        }
        x += advance;
    }
}

}  // namespace

void FillRect(PixelImage& image, int x, int y, int w, int h, Rgb colour) {
    if (!Clip(image.width, image.height, x, y, w, h)) return;
    for (int row = y; row < y + h; ++row) {
        std::uint8_t* p = image.Row(row) + std::size_t(x) * image.channels;
        if (image.channels == 1) {
            std::fill(p, p + w, colour.r);
        } else {
            for (int i = 0; i < w; ++i, p += 3) {
                p[0] = colour.r;
                p[1] = colour.g;
                p[2] = colour.b;
            }
        }
    }
}

void FillRect(BitImage& image, int x, int y, int w, int h, bool black) {
    if (!Clip(image.width, image.height, x, y, w, h)) return;
    for (int row = y; row < y + h; ++row) {
        std::uint8_t* bits = image.Row(row);
        for (int col = x; col < x + w; ++col) {
            // The leftmost pixel of a byte is its top bit: column 10 lies in byte 1 under mask
            // 0x20.
            const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (col & 7));
            if (black)
                bits[col >> 3] |= mask;
            else
                bits[col >> 3] &= static_cast<std::uint8_t>(~mask);
        }
    }
}

int TextWidth(std::string_view text, int scale) {
    // Counts the blank column after the last character too: three characters at scale 2 give 3 * 6
    // * 2 = 36.
    return static_cast<int>(text.size()) * (kGlyphWidth + 1) * scale;
}

void DrawText(PixelImage& image, int x, int y, int scale, std::string_view text, Rgb colour,
              bool micr) {
    DrawGlyphs(text, x, y, scale, micr,
               [&](int px, int py, int s) { FillRect(image, px, py, s, s, colour); });
}

void DrawText(BitImage& image, int x, int y, int scale, std::string_view text, bool micr) {
    DrawGlyphs(text, x, y, scale, micr,
               [&](int px, int py, int s) { FillRect(image, px, py, s, s, true); });
}

void SoftenRect(PixelImage& image, int x, int y, int w, int h) {
    // The filter reads one pixel beyond the rectangle on each side, so the range stops short of
    // the image's border. An image less than 3 pixels wide or high has no such range and is left
    // unchanged.
    const int x0 = std::max(x, 1), y0 = std::max(y, 1);
    const int x1 = std::min(x + w, image.width - 1), y1 = std::min(y + h, image.height - 1);
    if (x1 <= x0 || y1 <= y0) return;
    const int c = image.channels;
    const std::size_t n = static_cast<std::size_t>(x1 - x0) * c;  // bytes filtered per row
    const std::size_t first = static_cast<std::size_t>(x0) * c;
    // The filter is [1 2 1] across times [1 2 1] down. Horizontal sums of the
    // original rows above, at and below the row being written, in a ring of
    // three; a row is summed before it is overwritten.
    std::vector<std::uint16_t> ring(3 * n);
    // A sum reaches 4 * 255 = 1020, hence the 16-bit ring.
    const auto sumRow = [&](int row, std::uint16_t* out) {
        const std::uint8_t* p = image.Row(row) + first;
        const std::uint8_t* left = p - c;
        const std::uint8_t* right = p + c;
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<std::uint16_t>(left[i] + 2 * p[i] + right[i]);
    };
    // Three neighbouring rows have different remainders by 3, so the sums of row + 1 replace those
    // of row - 2, which are no longer needed.
    const auto slot = [&](int row) { return ring.data() + static_cast<std::size_t>(row % 3) * n; };
    sumRow(y0 - 1, slot(y0 - 1));
    sumRow(y0, slot(y0));
    for (int row = y0; row < y1; ++row) {
        sumRow(row + 1, slot(row + 1));
        const std::uint16_t* above = slot(row - 1);
        const std::uint16_t* here = slot(row);
        const std::uint16_t* below = slot(row + 1);
        std::uint8_t* out = image.Row(row) + first;
        // The weights add up to 16, and the 8 rounds to the nearest level: an all-white area gives
        // (4080 + 8) >> 4 = 255 and stays white.
        for (std::size_t i = 0; i < n; ++i)
            out[i] = static_cast<std::uint8_t>((above[i] + 2 * here[i] + below[i] + 8) >> 4);
    }
}

// Needs a three-channel image: the source moves on by 3 bytes per pixel whatever its channel count
// says.
PixelImage ToGrey(const PixelImage& colour) {
    PixelImage grey(colour.width, colour.height, 1);
    const std::size_t count = std::size_t(colour.width) * colour.height;
    const std::uint8_t* src = colour.pixels.data();
    for (std::size_t i = 0; i < count; ++i, src += 3)
        grey.pixels[i] = Luminance(Rgb{src[0], src[1], src[2]});
    return grey;
}

BitImage ToBits(const PixelImage& grey, int threshold) {
    BitImage bits(grey.width, grey.height);
    for (int y = 0; y < grey.height; ++y) {
        const std::uint8_t* src = grey.Row(y);
        std::uint8_t* dst = bits.Row(y);
        for (int x = 0; x < grey.width; ++x)
            if (src[x] < threshold) dst[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
    }
    return bits;
}

}  // namespace QNM::Simulator
