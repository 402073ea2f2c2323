// CCITT Group 4 (T.6) coding of a bitonal image: each row is coded against the
// row above it, as the changing elements of the two rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "simulator/Raster.h"

namespace QNM::Simulator {

// The positions in a row where the colour changes, starting from white: the
// first entry is where the first black run begins, the second where it ends,
// and so on. Bits past width are ignored.
void FindChangingElements(const std::uint8_t* row, int width, std::vector<int>& out);

// The Group 4 data of the image as one TIFF strip holds it: most significant
// bit first, ending with the end-of-facsimile-block code and zero padding.
std::vector<std::uint8_t> EncodeG4(const BitImage& image);

// The Group 4 code of a fixed form, kept row by row, so that an image that
// differs from the form on a few rows is coded again only on those rows and
// the rows just below them (each row is coded against the one above).
class G4Mosaic {
public:
    G4Mosaic() = default;
    explicit G4Mosaic(const BitImage& form);

    // EncodeG4(image), byte for byte, when image differs from the form only on
    // the rows marked in dirtyRows (one flag per row).
    std::vector<std::uint8_t> Encode(const BitImage& image,
                                     const std::vector<bool>& dirtyRows) const;

private:
    std::span<const int> Changes(int row) const;  // the form row's changing elements

    int m_Width = 0;
    int m_Height = 0;
    std::vector<std::uint8_t> m_Code;        // the form's rows coded one after another
    std::vector<std::size_t> m_RowStart;     // bit offset of each row's code, and of the end
    std::vector<int> m_Changes;              // the form rows' changing elements, row after row
    std::vector<std::size_t> m_ChangeStart;  // index of each row's first in m_Changes, and the end
};

}  // namespace QNM::Simulator
