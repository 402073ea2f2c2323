// Makes each item's images from the form drawn once: the item's texts are
// drawn on a working copy (only where the previous item's texts were is the
// form restored), JPEGs re-encode only the cells the texts touch, and the
// bitonal image re-codes only the rows they touch and the rows below those.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "simulator/ChequeArt.h"
#include "simulator/G4Encoder.h"
#include "simulator/ImageEncoder.h"
#include "simulator/JpegMosaic.h"
#include "simulator/ParallelJobs.h"

namespace QNM::Simulator {

constexpr int kGreyJpegQuality = 34;
constexpr int kColourJpegQuality = 78;

class ImageFactory {
public:
    explicit ImageFactory(std::uint64_t seed);
    ImageFactory(const ImageFactory&) = delete;
    ImageFactory& operator=(const ImageFactory&) = delete;

    // colourType 0 bitonal (G4 TIFF), 1 grey, 2 colour (JPEG). Any thread.
    Bytes Make(int side, int colourType, const std::vector<TextOp>& ops);

    // One image that MakeMany makes into *out.
    struct Request {
        int side = 0;
        int colourType = 0;
        const std::vector<TextOp>* ops = nullptr;
        Bytes* out = nullptr;
    };
    // Makes several images at once, on the calling thread and a helper thread.
    void MakeMany(const std::vector<Request>& requests);

private:
    struct Rect {
        int x, y, w, h;
    };
    struct Working {
        PixelImage image;         // the form plus the last item's texts
        std::vector<Rect> dirty;  // where the last item's texts were drawn
    };
    struct WorkingBits {
        BitImage image;               // the form plus the last item's texts
        std::vector<bool> dirtyRows;  // the rows the last item's texts were drawn on
    };

    Bytes MakeBitonal(int side, const std::vector<TextOp>& ops);  // with its slot lock held

    ChequeArt m_Art;                                     // immutable after construction
    std::array<std::array<JpegMosaic, 2>, 2> m_Mosaics;  // [side][grey, colour]; immutable
    std::array<G4Mosaic, 2> m_BitonalMosaics;            // [side]; immutable
    // [side][colour type]: guards the working image of that side and type.
    std::array<std::array<std::mutex, 3>, 2> m_SlotLocks;
    std::array<std::array<Working, 2>, 2> m_Working;  // [side][grey, colour]; m_SlotLocks
    std::array<WorkingBits, 2> m_WorkingBits;         // [side]; m_SlotLocks[side][0]
    ParallelJobs m_Jobs;                              // thread-safe
};

}  // namespace QNM::Simulator
