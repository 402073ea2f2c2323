/*
 * Wraps coded image data in memory, as a TIFF built by hand or a JPEG made with libjpeg. The TIFF
 * path runs the bitmap through EncodeG4 and hands the strip to G4Tiff, which can also be called
 * with a strip coded elsewhere. G4Tiff works out every offset first, fills two fixed-size blocks
 * and copies them around the strip. Both JPEG entry points share one routine and differ only in
 * how they space restart markers. Failures that are detected come back as empty bytes.
 */
#include "simulator/ImageEncoder.h"

#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "simulator/G4Encoder.h"

namespace QNM::Simulator {

namespace {

constexpr std::uint16_t kShort = 3, kLong = 4, kRational = 5;

// The TIFF container's little-endian fields, written into a fixed-size block.
template <std::size_t N>
class TiffBlock {
public:
    // Writes the low byte first, whatever the byte order of the machine. The at() call throws if
    // more fields are written than N allows, so a wrong size constant shows up at once instead of
    // overrunning the block.
    void Put16(std::uint16_t v) {
        m_Bytes.at(m_At++) = static_cast<std::uint8_t>(v);
        m_Bytes.at(m_At++) = static_cast<std::uint8_t>(v >> 8);
    }
    void Put32(std::uint32_t v) {
        Put16(static_cast<std::uint16_t>(v));
        Put16(static_cast<std::uint16_t>(v >> 16));
    }
    // One directory entry of a single value.
    void PutEntry(std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
        Put16(tag);
        Put16(type);
        Put32(1);
        // A short value sits in the first two bytes of the four-byte value field and the rest is
        // zero. For kRational the field holds a file offset, because the eight-byte fraction does
        // not fit in it.
        if (type == kShort) {
            Put16(static_cast<std::uint16_t>(value));
            Put16(0);
        } else {
            Put32(value);
        }
    }
    const std::array<std::uint8_t, N>& Data() const { return m_Bytes; }

private:
    std::array<std::uint8_t, N> m_Bytes{};
    std::size_t m_At = 0;
};

struct JpegErrorManager {
    // Must stay the first member: JpegErrorExit gets a pointer to base and casts it to the whole
    // struct to reach jump.
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return to it. The jump goes back to the setjmp in
// Jpeg, which makes the empty result.
void JpegErrorExit(j_common_ptr cinfo) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    std::longjmp(manager->jump, 1);
}

// Replaces libjpeg's default handler, which prints messages to stderr.
void JpegSilentMessage(j_common_ptr) {}

}  // namespace

Bytes EncodeG4Tiff(const BitImage& image, int dpi) {
    return G4Tiff(EncodeG4(image), image.width, image.height, dpi);
}

Bytes G4Tiff(const Bytes& strip, int width, int height, int dpi) {
    if (width <= 0 || height <= 0 || dpi <= 0 || strip.empty()) return {};
    // Header, the strip, then the directory (on a word boundary) and the two
    // resolutions it points to.
    constexpr std::uint32_t kHeaderBytes = 8;
    constexpr std::uint16_t kEntries = 16;
    // The entry count, the entries, the next directory's offset and two resolutions.
    constexpr std::size_t kDirectoryBytes = 2 + kEntries * 12 + 4 + 2 * 8;
    const std::uint32_t stripBytes = static_cast<std::uint32_t>(strip.size());
    // Rounds up to an even offset. A 5-byte strip ends at 13, so the directory starts at 14; a
    // 6-byte strip ends at 14 and the directory starts there too.
    const std::uint32_t directory = (kHeaderBytes + stripBytes + 1) & ~std::uint32_t{1};
    // Skips the entry count, 16 entries of 12 bytes and the next-directory offset, 198 bytes in
    // all. With the directory at 14, the resolutions lie at 212 and 220.
    const std::uint32_t xResolution = directory + 2 + kEntries * 12 + 4;
    const std::uint32_t yResolution = xResolution + 8;
    TiffBlock<kHeaderBytes> header;
    header.Put16(0x4949);  // "II": little-endian
    header.Put16(42);
    header.Put32(directory);
    const auto columns = static_cast<std::uint32_t>(width);
    const auto rows = static_cast<std::uint32_t>(height);
    TiffBlock<kDirectoryBytes> tags;
    // TIFF wants the entries in ascending tag order. A new entry goes in by its number, and
    // kEntries must grow with it, since the block size and both resolution offsets derive from it.
    tags.Put16(kEntries);
    tags.PutEntry(256, kLong, columns);          // ImageWidth
    tags.PutEntry(257, kLong, rows);             // ImageLength
    tags.PutEntry(258, kShort, 1);               // BitsPerSample
    tags.PutEntry(259, kShort, 4);               // Compression: CCITT Group 4
    tags.PutEntry(262, kShort, 0);               // PhotometricInterpretation: min-is-white
    tags.PutEntry(266, kShort, 1);               // FillOrder: most significant bit first
    tags.PutEntry(273, kLong, kHeaderBytes);     // StripOffsets
    tags.PutEntry(274, kShort, 1);               // Orientation: top left
    tags.PutEntry(277, kShort, 1);               // SamplesPerPixel
    // All rows in one strip means one strip offset and one byte count, so both values fit inside
    // their entries.
    tags.PutEntry(278, kLong, rows);             // RowsPerStrip
    tags.PutEntry(279, kLong, stripBytes);       // StripByteCounts
    tags.PutEntry(282, kRational, xResolution);  // XResolution
    tags.PutEntry(283, kRational, yResolution);  // YResolution
    tags.PutEntry(284, kShort, 1);               // PlanarConfiguration: contiguous
    tags.PutEntry(293, kLong, 0);                // T6Options
    tags.PutEntry(296, kShort, 2);               // ResolutionUnit: inch
    tags.Put32(0);                               // no next directory
    // Each resolution is a fraction, dpi over 1, with the horizontal one first.
    for (int i = 0; i < 2; ++i) {
        tags.Put32(static_cast<std::uint32_t>(dpi));
        tags.Put32(1);
    }
    // The vector starts zeroed, so the padding byte after an odd-length strip is zero.
    Bytes out(directory + kDirectoryBytes);
    std::copy(header.Data().begin(), header.Data().end(), out.begin());
    std::copy(strip.begin(), strip.end(), out.begin() + kHeaderBytes);
    std::copy(tags.Data().begin(), tags.Data().end(), out.begin() + directory);
    return out;
}

namespace {

Bytes Jpeg(const PixelImage& image, int quality, int dpi, int restartRows, int restartInterval) {
    jpeg_compress_struct cinfo;
    JpegErrorManager error;
    cinfo.err = jpeg_std_error(&error.base);
    error.base.error_exit = JpegErrorExit;
    error.base.output_message = JpegSilentMessage;
    unsigned char* output = nullptr;
    unsigned long outputSize = 0;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(output);
        return {};
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &output, &outputSize);
    cinfo.image_width = static_cast<JDIMENSION>(image.width);
    cinfo.image_height = static_cast<JDIMENSION>(image.height);
    cinfo.input_components = image.channels;
    cinfo.in_color_space = image.channels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // Needs in_color_space to be set already, and resets density and restart settings to defaults,
    // so those are assigned after it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // Unit 1 means dots per inch.
    cinfo.density_unit = 1;
    cinfo.X_density = static_cast<UINT16>(dpi);
    cinfo.Y_density = static_cast<UINT16>(dpi);
    // A positive restart_in_rows makes libjpeg compute restart_interval itself and override the
    // value given here. The callers therefore pass zero for whichever of the two they do not use.
    cinfo.restart_in_rows = restartRows;
    cinfo.restart_interval = static_cast<unsigned int>(restartInterval);

    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg takes a non-const row pointer, but compression only reads the samples.
        JSAMPROW row = const_cast<JSAMPROW>(image.Row(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // Copied only after jpeg_finish_compress, which flushes the last data and sets output and
    // outputSize.
    Bytes result(output, output + outputSize);
    jpeg_destroy_compress(&cinfo);
    std::free(output);
    return result;
}

}  // namespace

Bytes EncodeJpeg(const PixelImage& image, int quality, int dpi, int restartRows) {
    return Jpeg(image, quality, dpi, restartRows, 0);
}

Bytes EncodeJpegIntervals(const PixelImage& image, int quality, int dpi, int restartInterval) {
    return Jpeg(image, quality, dpi, 0, restartInterval);
}

}  // namespace QNM::Simulator
