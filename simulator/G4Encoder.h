// CCITT Group 4 (T.6) coding of a bitonal image: each row is coded against the
// row above it, as the changing elements of the two rows.
#pragma once

#include <cstdint>
#include <vector>

#include "simulator/Raster.h"

namespace TavrixSimulator {

// The positions in a row where the colour changes, starting from white: the
// first entry is where the first black run begins, the second where it ends,
// and so on. Bits past width are ignored.
void FindChangingElements(const std::uint8_t* row, int width, std::vector<int>& out);

// The Group 4 data of the image as one TIFF strip holds it: most significant
// bit first, ending with the end-of-facsimile-block code and zero padding.
std::vector<std::uint8_t> EncodeG4(const BitImage& image);

}  // namespace TavrixSimulator
