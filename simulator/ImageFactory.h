// Makes each item's images from the form drawn once: the item's texts are
// drawn on a working copy (only where the previous item's texts were is the
// form restored), JPEGs re-encode only the cells the texts touch, and the
// bitonal image is encoded whole (Group 4 codes each row from the last).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

#include "simulator/ChequeArt.h"
#include "simulator/ImageEncoder.h"
#include "simulator/JpegMosaic.h"

namespace TavrixSimulator {

constexpr int kGreyJpegQuality = 34;
constexpr int kColourJpegQuality = 78;

class ImageFactory {
public:
    explicit ImageFactory(std::uint64_t seed);
    ImageFactory(const ImageFactory&) = delete;
    ImageFactory& operator=(const ImageFactory&) = delete;

    // colourType 0 bitonal (G4 TIFF), 1 grey, 2 colour (JPEG). Any thread.
    Bytes Make(int side, int colourType, const std::vector<TextOp>& ops);

private:
    struct Rect {
        int x, y, w, h;
    };
    struct Working {
        PixelImage image;         // the form plus the last item's texts
        std::vector<Rect> dirty;  // where the last item's texts were drawn
    };

    ChequeArt m_Art;                                     // immutable after construction
    std::array<std::array<JpegMosaic, 2>, 2> m_Mosaics;  // [side][grey, colour]; immutable
    std::mutex m_Mutex;                                  // guards m_Working
    std::array<std::array<Working, 2>, 2> m_Working;     // [side][grey, colour]
};

}  // namespace TavrixSimulator
