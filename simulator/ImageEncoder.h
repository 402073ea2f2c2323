// Encoders of the simulated camera: CCITT Group 4 TIFF for bitonal images and
// JPEG for grey and colour images, into memory.
#pragma once

#include <cstdint>
#include <vector>

#include "simulator/Raster.h"

namespace QNM::Simulator {

using Bytes = std::vector<std::uint8_t>;

// A single-strip TIFF, Group 4 compressed, min-is-white, with the resolution
// in dots per inch. Empty on failure.
Bytes EncodeG4Tiff(const BitImage& image, int dpi);

// The same TIFF around Group 4 data already coded.
Bytes G4Tiff(const Bytes& strip, int width, int height, int dpi);

// A baseline JFIF JPEG (grey: one component; colour: YCbCr 4:2:0) with the
// resolution in dots per inch. restartRows > 0 puts a restart marker after
// every restartRows rows of MCUs. Empty on failure.
Bytes EncodeJpeg(const PixelImage& image, int quality, int dpi, int restartRows = 0);

}  // namespace QNM::Simulator
