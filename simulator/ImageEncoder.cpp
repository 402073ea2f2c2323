#include "simulator/ImageEncoder.h"

#include <jpeglib.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace TavrixSimulator {

namespace {

// A growing memory file for libtiff's client procedures.
struct MemoryFile {
    Bytes data;
    std::size_t offset = 0;
};

tsize_t MemRead(thandle_t, tdata_t, tsize_t) {
    return 0;
}

tsize_t MemWrite(thandle_t handle, tdata_t buffer, tsize_t size) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (size < 0) return -1;
    const std::size_t end = file->offset + static_cast<std::size_t>(size);
    if (end > file->data.size()) file->data.resize(end);
    std::memcpy(file->data.data() + file->offset, buffer, static_cast<std::size_t>(size));
    file->offset = end;
    return size;
}

toff_t MemSeek(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    std::size_t base = 0;
    if (whence == SEEK_CUR) base = file->offset;
    if (whence == SEEK_END) base = file->data.size();
    file->offset = base + static_cast<std::size_t>(offset);
    return file->offset;
}

int MemClose(thandle_t) {
    return 0;
}
toff_t MemSize(thandle_t handle) {
    return static_cast<MemoryFile*>(handle)->data.size();
}
int MemMap(thandle_t, tdata_t*, toff_t*) {
    return 0;
}
void MemUnmap(thandle_t, tdata_t, toff_t) {}

void SilentTiffHandler(const char*, const char*, va_list) {}

struct JpegErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

void JpegErrorExit(j_common_ptr cinfo) {
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    std::longjmp(manager->jump, 1);
}

void JpegSilentMessage(j_common_ptr) {}

}  // namespace

Bytes EncodeG4Tiff(const BitImage& image, int dpi) {
    TIFFSetErrorHandler(SilentTiffHandler);
    TIFFSetWarningHandler(SilentTiffHandler);
    MemoryFile file;
    TIFF* tiff = TIFFClientOpen("image.tif", "w", &file, MemRead, MemWrite, MemSeek, MemClose,
                                MemSize, MemMap, MemUnmap);
    if (tiff == nullptr) return {};
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(image.height));
    TIFFSetField(tiff, TIFFTAG_XRESOLUTION, static_cast<float>(dpi));
    TIFFSetField(tiff, TIFFTAG_YRESOLUTION, static_cast<float>(dpi));
    TIFFSetField(tiff, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    bool ok = true;
    Bytes row(static_cast<std::size_t>(image.stride));
    for (int y = 0; y < image.height && ok; ++y) {
        std::memcpy(row.data(), image.Row(y), row.size());
        ok = TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0) == 1;
    }
    TIFFClose(tiff);
    if (!ok) return {};
    return std::move(file.data);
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
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.density_unit = 1;
    cinfo.X_density = static_cast<UINT16>(dpi);
    cinfo.Y_density = static_cast<UINT16>(dpi);
    cinfo.restart_in_rows = restartRows;
    cinfo.restart_interval = static_cast<unsigned int>(restartInterval);

    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.Row(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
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

}  // namespace TavrixSimulator
