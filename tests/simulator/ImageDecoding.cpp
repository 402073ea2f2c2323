/*
 * Unpacks Base64 text into bytes, and bilevel TIFF or JPEG data held in memory into 8-bit samples,
 * so that tests can look at image content. libtiff reads through callbacks over a MemoryReader,
 * libjpeg straight from the buffer, and both fill a DecodedImage whose pixels run row by row.
 * DarkPixels then counts the dark ones within a rectangle of such an image.
 */
#include "tests/simulator/ImageDecoding.h"

#include <jpeglib.h>
#include <tiffio.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace SimulatorTest {

// Collects six bits per character and emits a byte whenever at least eight are waiting. For
// "TWFu", T (19) and W (22) make 1238; shifted right by the 4 spare bits this gives 77, the letter
// M. Line feeds are skipped, while another character outside the alphabet fails the whole text.
std::optional<Bytes> DecodeBase64(const std::string& text) {
    Bytes out;
    std::uint32_t buffer = 0;
    int bits = 0;
    int padding = 0;
    std::size_t characters = 0;
    for (char c : text) {
        if (c == '\n') continue;
        ++characters;
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=') {
            ++padding;
            continue;
        } else
            return std::nullopt;
        if (padding > 0) return std::nullopt;
        buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
        }
    }
    // Padding counts as characters, so "TQ==" passes with 4 and gives one byte, its 4 spare bits
    // dropped. An empty text passes too and gives no bytes.
    if (characters % 4 != 0 || padding > 2) return std::nullopt;
    return out;
}

namespace {

struct MemoryReader {
    const Bytes* data;
    std::size_t offset = 0;
};

tsize_t Read(thandle_t h, tdata_t buffer, tsize_t size) {
    auto* r = static_cast<MemoryReader*>(h);
    // Seek keeps the offset within the data, so the subtraction cannot wrap; at the end the read
    // returns 0.
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(size), r->data->size() - r->offset);
    std::memcpy(buffer, r->data->data() + r->offset, n);
    r->offset += n;
    return static_cast<tsize_t>(n);
}
tsize_t Write(thandle_t, tdata_t, tsize_t) {
    return 0;
}
toff_t Seek(thandle_t h, toff_t offset, int whence) {
    auto* r = static_cast<MemoryReader*>(h);
    std::size_t base = whence == SEEK_CUR ? r->offset : whence == SEEK_END ? r->data->size() : 0;
    r->offset = std::min<std::size_t>(base + static_cast<std::size_t>(offset), r->data->size());
    return r->offset;
}
int Close(thandle_t) {
    return 0;
}
toff_t Size(thandle_t h) {
    return static_cast<MemoryReader*>(h)->data->size();
}
// The 0 tells libtiff that there is no mapping, so it goes through Read and Seek.
int Map(thandle_t, tdata_t*, toff_t*) {
    return 0;
}
void Unmap(thandle_t, tdata_t, toff_t) {}

struct JpegError {
    // Must stay first: libjpeg holds a pointer to this member, and OnJpegError casts it back to
    // the whole struct.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};
void OnJpegError(j_common_ptr cinfo) {
    // An error exit must not return to libjpeg, and the default one ends the process; the jump
    // leads to the setjmp in DecodeJpeg instead.
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

}  // namespace

std::optional<DecodedImage> DecodeTiff(const Bytes& data) {
    MemoryReader reader{&data};
    TIFF* tiff = TIFFClientOpen("memory", "r", &reader, Read, Write, Seek, Close, Size, Map, Unmap);
    if (tiff == nullptr) return std::nullopt;
    DecodedImage image;
    // A size whose tag is missing stays 0 and fails the check below.
    std::uint32_t w = 0, h = 0;
    std::uint16_t compression = 0, bitsPerSample = 0, photometric = 0, unit = 0;
    float xres = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tiff, TIFFTAG_XRESOLUTION, &xres);
    TIFFGetField(tiff, TIFFTAG_RESOLUTIONUNIT, &unit);
    image.width = static_cast<int>(w);
    image.height = static_cast<int>(h);
    image.components = 1;
    image.compression = compression;
    image.dpi = static_cast<int>(xres + 0.5f);
    bool ok = bitsPerSample == 1 && w > 0 && h > 0;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(tiff)));
    image.pixels.resize(static_cast<std::size_t>(w) * h);
    for (std::uint32_t y = 0; ok && y < h; ++y) {
        ok = TIFFReadScanline(tiff, row.data(), y, 0) == 1;
        for (std::uint32_t x = 0; ok && x < w; ++x) {
            // The leftmost pixel is the highest bit of its byte: x = 10 reads byte 1 shifted right
            // by 5.
            const bool bit = (row[x >> 3] >> (7 - (x & 7))) & 1;
            const bool black = photometric == PHOTOMETRIC_MINISWHITE ? bit : !bit;
            image.pixels[static_cast<std::size_t>(y) * w + x] = black ? 0 : 255;
        }
    }
    TIFFClose(tiff);
    if (!ok) return std::nullopt;
    return image;
}

std::optional<DecodedImage> DecodeJpeg(const Bytes& data) {
    jpeg_decompress_struct cinfo;
    JpegError error;
    cinfo.err = jpeg_std_error(&error.base);
    error.base.error_exit = OnJpegError;
    DecodedImage image;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return std::nullopt;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    jpeg_start_decompress(&cinfo);
    image.width = static_cast<int>(cinfo.output_width);
    image.height = static_cast<int>(cinfo.output_height);
    image.components = cinfo.output_components;
    // Unit 1 means dots per inch; for another unit 0 is reported, not a number on a different
    // scale.
    image.dpi = cinfo.density_unit == 1 ? cinfo.X_density : 0;
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * image.components);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image.pixels.data() + static_cast<std::size_t>(cinfo.output_scanline) *
                                                 image.width * image.components;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return image;
}

int DarkPixels(const DecodedImage& image, int x, int y, int w, int h) {
    int count = 0;
    // Both loops are clipped to the image, so a rectangle that sticks out counts just the pixels
    // that exist.
    for (int row = std::max(0, y); row < std::min(image.height, y + h); ++row)
        for (int col = std::max(0, x); col < std::min(image.width, x + w); ++col) {
            const std::uint8_t* p =
                &image.pixels[(static_cast<std::size_t>(row) * image.width + col) *
                              image.components];
            // The weights add up to 1000, which keeps the level within 0 to 255: pure red gives 76
            // and counts as dark, pure green gives 149 and does not.
            const int level =
                image.components == 3 ? (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000 : p[0];
            if (level < 128) ++count;
        }
    return count;
}

}  // namespace SimulatorTest
