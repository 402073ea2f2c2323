/*
 * Builds an item's JPEG by splicing freshly encoded cells between stored cells of an encoded form.
 * The constructor encodes the form and cuts it at its restart markers; a caller then marks the
 * cells its changes touch with Mark and passes the flags to Encode. This works because a restart
 * marker byte-aligns the data and resets the DC prediction, so a cell's bytes do not depend on its
 * neighbours. Where the form or a strip cannot be cut as expected, Encode falls back to encoding
 * the whole image.
 */
#include "simulator/JpegMosaic.h"

#include <algorithm>
#include <cstring>

namespace QNM::Simulator {

// Segments are (offset, length) pairs that leave out the markers themselves. Success needs an
// end-of-image marker, which closes the last segment; bytes after it are ignored. On failure
// segments may hold a partial list, so callers must test the result first.
bool SplitJpegSegments(const Bytes& jpeg, std::size_t& headerEnd,
                       std::vector<std::pair<std::size_t, std::size_t>>& segments) {
    segments.clear();
    const std::size_t n = jpeg.size();
    if (n < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return false;
    std::size_t at = 2;
    // Marker segments up to and including the scan header.
    while (true) {
        if (at + 4 > n || jpeg[at] != 0xFF) return false;
        const std::uint8_t marker = jpeg[at + 1];
        // The big-endian length counts its own two bytes but not the marker's two: bytes 00 11
        // give 17, and the next segment starts 19 further on.
        const std::size_t length = (std::size_t(jpeg[at + 2]) << 8) | jpeg[at + 3];
        if (length < 2 || at + 2 + length > n) return false;
        at += 2 + length;
        if (marker == 0xDA) break;
    }
    headerEnd = at;
    std::size_t start = at;
    // The search stops one byte short of the end, so a 0xFF that is found has a byte after it to
    // read.
    while (at + 1 < n) {
        // Entropy-coded data holds 0xFF only as a stuffed 0xFF 0x00 or a marker.
        const void* mark = std::memchr(jpeg.data() + at, 0xFF, n - 1 - at);
        if (mark == nullptr) return false;
        at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(mark) - jpeg.data());
        if (jpeg[at + 1] == 0x00) {
            at += 2;
            continue;
        }
        const std::uint8_t marker = jpeg[at + 1];
        if (marker >= 0xD0 && marker <= 0xD7) {
            segments.emplace_back(start, at - start);
            at += 2;
            start = at;
            continue;
        }
        if (marker == 0xD9) {
            segments.emplace_back(start, at - start);
            return true;
        }
        return false;
    }
    return false;
}

// A form that cannot be cut into the expected cells leaves m_Header empty, which is what Valid
// tests. Cells are one MCU high and 80 pixels wide, so a cell is 10 MCUs in grey and 5 in colour.
JpegMosaic::JpegMosaic(const PixelImage& form, int quality, int dpi)
    : m_Quality(quality), m_Dpi(dpi), m_Channels(form.channels) {
    const int mcu = form.channels == 1 ? 8 : 16;  // colour is 4:2:0
    m_McusPerCell = kCellPixels / mcu;
    m_CellWidth = kCellPixels;
    m_CellHeight = mcu;
    // The restart interval counts MCUs straight through the image, so with any other width the
    // cells would run across row ends.
    if (form.width % m_CellWidth != 0) return;
    m_Columns = form.width / m_CellWidth;
    // Rounds up to take in a partial last row: a colour form 550 lines high has 565 / 16 = 35
    // rows, the last with 6 lines of image.
    m_Rows = (form.height + mcu - 1) / mcu;
    Bytes jpeg = EncodeJpegIntervals(form, quality, dpi, m_McusPerCell);
    std::size_t headerEnd = 0;
    std::vector<std::pair<std::size_t, std::size_t>> segments;
    if (!SplitJpegSegments(jpeg, headerEnd, segments) ||
        segments.size() != static_cast<std::size_t>(m_Columns) * m_Rows)
        return;
    m_Header.assign(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(headerEnd));
    const std::size_t dataStart = segments.front().first;
    m_Data.assign(jpeg.begin() + static_cast<std::ptrdiff_t>(dataStart), jpeg.end());
    for (auto& [offset, length] : segments) m_Cells.emplace_back(offset - dataStart, length);
}

// The flags must already hold Columns() x Rows() entries. With x = 70 and w = 20 the last pixel is
// 89, so columns 0 and 1 are marked. A rectangle wholly left of or above the image marks nothing;
// one past the right or bottom edge is clamped onto the edge cells, which merely re-encodes them.
void JpegMosaic::Mark(std::vector<bool>& dirty, int x, int y, int w, int h) const {
    if (!Valid() || w <= 0 || h <= 0) return;
    const int c0 = std::clamp(x / m_CellWidth, 0, m_Columns - 1);
    const int c1 = std::clamp((x + w - 1) / m_CellWidth, 0, m_Columns - 1);
    const int r0 = std::clamp(y / m_CellHeight, 0, m_Rows - 1);
    const int r1 = std::clamp((y + h - 1) / m_CellHeight, 0, m_Rows - 1);
    if (x + w <= 0 || y + h <= 0) return;
    for (int r = r0; r <= r1; ++r)
        for (int c = c0; c <= c1; ++c) dirty[static_cast<std::size_t>(r * m_Columns + c)] = true;
}

Bytes JpegMosaic::Encode(const PixelImage& image, const std::vector<bool>& dirty) const {
    const std::size_t cells = m_Cells.size();
    if (!Valid() || dirty.size() != cells || image.channels != m_Channels)
        return EncodeJpegIntervals(image, m_Quality, m_Dpi, m_McusPerCell);
    // Marked cells of whole MCU rows, stacked into one strip one cell wide;
    // marked cells of a last, partial row side by side in a strip as short as
    // that row, so that the encoder pads them as it pads the whole image.
    const int lastRowHeight = image.height - (m_Rows - 1) * m_CellHeight;
    const bool partialLastRow = lastRowHeight < m_CellHeight;
    std::vector<std::size_t> stacked, bottom;
    // Both lists stay in ascending cell order, and the k-th segment of a strip is later assigned
    // to the k-th entry of its list.
    for (std::size_t i = 0; i < cells; ++i) {
        if (!dirty[i]) continue;
        const bool inLastRow = static_cast<int>(i) / m_Columns == m_Rows - 1;
        (partialLastRow && inLastRow ? bottom : stacked).push_back(i);
    }
    const std::size_t rowBytes = static_cast<std::size_t>(m_CellWidth) * m_Channels;
    // These pointers refer into stackedJpeg and bottomJpeg, which therefore live outside the
    // lambda until the output is assembled.
    std::vector<const std::uint8_t*> fresh(cells, nullptr);
    std::vector<std::size_t> freshLength(cells, 0);
    Bytes stackedJpeg, bottomJpeg;
    const auto encodeStrip = [&](const std::vector<std::size_t>& marked, bool sideBySide,
                                 Bytes& jpeg) {
        if (marked.empty()) return true;
        const int count = static_cast<int>(marked.size());
        // Either shape gives each marked cell exactly one restart interval of the strip, so
        // segments and cells correspond one to one.
        PixelImage strip(sideBySide ? m_CellWidth * count : m_CellWidth,
                         sideBySide ? lastRowHeight : m_CellHeight * count, m_Channels);
        for (int k = 0; k < count; ++k) {
            const int column = static_cast<int>(marked[static_cast<std::size_t>(k)]) % m_Columns;
            const int row = static_cast<int>(marked[static_cast<std::size_t>(k)]) / m_Columns;
            const int lines = sideBySide ? lastRowHeight : m_CellHeight;
            for (int line = 0; line < lines; ++line) {
                std::uint8_t* to = sideBySide
                                       ? strip.Row(line) + static_cast<std::size_t>(k) * rowBytes
                                       : strip.Row(k * m_CellHeight + line);
                std::memcpy(to,
                            image.Row(row * m_CellHeight + line) +
                                static_cast<std::size_t>(column) * rowBytes,
                            rowBytes);
            }
        }
        jpeg = EncodeJpegIntervals(strip, m_Quality, m_Dpi, m_McusPerCell);
        std::size_t headerEnd = 0;
        std::vector<std::pair<std::size_t, std::size_t>> segments;
        if (!SplitJpegSegments(jpeg, headerEnd, segments) || segments.size() != marked.size())
            return false;
        for (std::size_t k = 0; k < marked.size(); ++k) {
            fresh[marked[k]] = jpeg.data() + segments[k].first;
            freshLength[marked[k]] = segments[k].second;
        }
        return true;
    };
    if (!encodeStrip(stacked, false, stackedJpeg) || !encodeStrip(bottom, true, bottomJpeg))
        return EncodeJpegIntervals(image, m_Quality, m_Dpi, m_McusPerCell);
    Bytes out;
    out.reserve(m_Header.size() + m_Data.size() + stackedJpeg.size() + bottomJpeg.size());
    out.insert(out.end(), m_Header.begin(), m_Header.end());
    for (std::size_t i = 0; i < cells; ++i) {
        const std::uint8_t* data =
            fresh[i] != nullptr ? fresh[i] : m_Data.data() + m_Cells[i].first;
        const std::size_t length = fresh[i] != nullptr ? freshLength[i] : m_Cells[i].second;
        out.insert(out.end(), data, data + length);
        // Restart markers must count 0 to 7 cyclically over the whole image, so they are written
        // anew from the cell's index: cell 7 is followed by D7, cell 8 by D0. The last cell gets
        // the end-of-image marker instead.
        out.push_back(0xFF);
        out.push_back(i + 1 < cells ? static_cast<std::uint8_t>(0xD0 + (i % 8)) : 0xD9);
    }
    return out;
}

}  // namespace QNM::Simulator
