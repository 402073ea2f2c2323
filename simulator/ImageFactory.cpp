/*
 * Makes images by drawing texts on working copies of the forms and coding again only what changed.
 * Each side and colour type has its own slot, with a working copy, a record of where it differs
 * from the form, and a lock. A call first restores the areas the last call recorded, then draws
 * the new texts, records their areas and passes them to the mosaic encoder. The record outlives
 * the call, because the next one needs it to undo the drawing.
 */
#include "simulator/ImageFactory.h"

#include <algorithm>
#include <cstring>

namespace QNM::Simulator {

namespace {

// Softening reaches two pixels around each text; one more for safety.
constexpr int kTextMargin = 3;

// Clips to the bounds of from only, so both images must have the same size and channel count. A
// rectangle wholly outside copies nothing.
void CopyRect(const PixelImage& from, PixelImage& to, int x, int y, int w, int h) {
    const int x0 = std::max(0, x), y0 = std::max(0, y);
    const int x1 = std::min(from.width, x + w), y1 = std::min(from.height, y + h);
    if (x1 <= x0 || y1 <= y0) return;
    const std::size_t offset = static_cast<std::size_t>(x0) * from.channels;
    const std::size_t bytes = static_cast<std::size_t>(x1 - x0) * from.channels;
    for (int row = y0; row < y1; ++row)
        std::memcpy(to.Row(row) + offset, from.Row(row) + offset, bytes);
}

}  // namespace

ImageFactory::ImageFactory(std::uint64_t seed) : m_Art(seed) {
    for (int side = 0; side < 2; ++side) {
        m_Mosaics[side][0] = JpegMosaic(m_Art.Grey(side), kGreyJpegQuality, kImageDpi);
        m_Mosaics[side][1] = JpegMosaic(m_Art.Colour(side), kColourJpegQuality, kImageDpi);
        m_Working[side][0].image = m_Art.Grey(side);
        m_Working[side][1].image = m_Art.Colour(side);
        m_BitonalMosaics[side] = G4Mosaic(m_Art.Bits(side));
        m_WorkingBits[side].image = m_Art.Bits(side);
        // No row is flagged at first, because the working bitmap starts as an exact copy of the
        // form.
        m_WorkingBits[side].dirtyRows.assign(static_cast<std::size_t>(kChequeHeight), false);
    }
}

Bytes ImageFactory::MakeBitonal(int side, const std::vector<TextOp>& ops) {
    const BitImage& form = m_Art.Bits(side);
    WorkingBits& working = m_WorkingBits[side];
    const std::size_t rowBytes = static_cast<std::size_t>(form.stride);
    for (int y = 0; y < form.height; ++y) {
        // Flags still set here come from the previous call. They are cleared while restoring, so
        // that the encoder later sees only the rows of the new texts.
        if (!working.dirtyRows[static_cast<std::size_t>(y)]) continue;
        std::memcpy(working.image.Row(y), form.Row(y), rowBytes);
        working.dirtyRows[static_cast<std::size_t>(y)] = false;
    }
    DrawOps(working.image, ops);
    for (const TextOp& op : ops) {
        // Glyphs are seven rows high before scaling: a text at y 100 with scale 3 marks rows 100
        // to 120. Clipping keeps texts that hang over an edge from indexing outside the flags.
        const int top = std::max(op.y, 0);
        const int bottom = std::min(op.y + 7 * op.scale, form.height);
        for (int y = top; y < bottom; ++y) working.dirtyRows[static_cast<std::size_t>(y)] = true;
    }
    return G4Tiff(m_BitonalMosaics[side].Encode(working.image, working.dirtyRows), form.width,
                  form.height, kImageDpi);
}

Bytes ImageFactory::Make(int side, int colourType, const std::vector<TextOp>& ops) {
    if (side < 0 || side > 1 || colourType < 0 || colourType > 2) return {};
    // Held until the image is encoded, since the encoder reads the working copy. Calls for other
    // sides or colour types use other locks and can run meanwhile.
    std::lock_guard lock(m_SlotLocks[side][colourType]);
    if (colourType == 0) return MakeBitonal(side, ops);
    const int kind = colourType - 1;
    const PixelImage& form = kind == 0 ? m_Art.Grey(side) : m_Art.Colour(side);
    const JpegMosaic& mosaic = m_Mosaics[side][kind];
    Working& working = m_Working[side][kind];
    for (const Rect& r : working.dirty) CopyRect(form, working.image, r.x, r.y, r.w, r.h);
    working.dirty.clear();
    DrawOps(working.image, ops);
    std::vector<bool> cells(static_cast<std::size_t>(mosaic.Columns()) * mosaic.Rows(), false);
    for (const TextOp& op : ops) {
        // A text at (100, 50) with scale 2 gives a rectangle from (97, 47), 20 rows high: 14 for
        // the glyphs and 3 on either side.
        const Rect r{op.x - kTextMargin, op.y - kTextMargin,
                     TextWidth(op.text, op.scale) + 2 * kTextMargin,
                     7 * op.scale + 2 * kTextMargin};
        working.dirty.push_back(r);
        mosaic.Mark(cells, r.x, r.y, r.w, r.h);
    }
    return mosaic.Encode(working.image, cells);
}

void ImageFactory::MakeMany(const std::vector<Request>& requests) {
    m_Jobs.Run(requests.size(), [&](std::size_t i) {
        const Request& r = requests[i];
        // A request without ops or out is skipped. Requests for the same slot take turns on its
        // lock, but each needs its own out, because the assignment happens after Make has released
        // that lock.
        if (r.out != nullptr && r.ops != nullptr) *r.out = Make(r.side, r.colourType, *r.ops);
    });
}

}  // namespace QNM::Simulator
