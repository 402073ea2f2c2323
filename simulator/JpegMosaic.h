// A JPEG of a fixed form that is re-encoded only where an item changes it:
// the form is encoded once with a restart marker after every cell (a run of
// MCUs), and each item's JPEG takes the form's entropy-coded cells except
// those its texts touch, which are encoded afresh with the same tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "simulator/ImageEncoder.h"
#include "simulator/Raster.h"

namespace QNM::Simulator {

class JpegMosaic {
public:
    JpegMosaic() = default;
    // Encodes the form (grey or colour, width a multiple of the cell width).
    JpegMosaic(const PixelImage& form, int quality, int dpi);

    bool Valid() const { return !m_Header.empty(); }
    int CellWidth() const { return m_CellWidth; }
    int CellHeight() const { return m_CellHeight; }
    int Columns() const { return m_Columns; }
    int Rows() const { return m_Rows; }

    // The JPEG of image (same size as the form): the cells marked in dirty
    // (row-major, Columns() x Rows()) are encoded from image, the others are
    // the form's. The result equals a whole encode of image whenever image
    // differs from the form only inside marked cells.
    Bytes Encode(const PixelImage& image, const std::vector<bool>& dirty) const;

    // Marks the cells that the rectangle touches.
    void Mark(std::vector<bool>& dirty, int x, int y, int w, int h) const;

    int McusPerCell() const { return m_McusPerCell; }

    // Cells are this many pixels wide whatever the sampling: narrow enough that
    // a text re-encodes little beyond itself, wide enough that the restart
    // markers between cells add few bytes.
    static constexpr int kCellPixels = 80;

private:
    int m_Quality = 0;
    int m_Dpi = 0;
    int m_Channels = 1;
    int m_McusPerCell = 0;
    int m_CellWidth = 0;
    int m_CellHeight = 0;
    int m_Columns = 0;
    int m_Rows = 0;
    Bytes m_Header;  // SOI up to the end of the scan header
    Bytes m_Data;    // the form's entropy-coded cells
    std::vector<std::pair<std::size_t, std::size_t>> m_Cells;  // offset and length in m_Data
};

// Encodes with a restart marker after every restartInterval MCUs.
Bytes EncodeJpegIntervals(const PixelImage& image, int quality, int dpi, int restartInterval);

// Splits a baseline JPEG into its header (through the scan header) and the
// entropy-coded segments between restart markers. False when malformed.
bool SplitJpegSegments(const Bytes& jpeg, std::size_t& headerEnd,
                       std::vector<std::pair<std::size_t, std::size_t>>& segments);

}  // namespace QNM::Simulator
