// The images of one item, front and rear in bitonal (G4 TIFF), grey and
// colour (JPEG). They are made on first use: the form drawn once plus the
// item's texts, or files from a folder of real images.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "simulator/ChequeArt.h"
#include "simulator/ImageEncoder.h"
#include "simulator/ImageFactory.h"

namespace QNM::Simulator {

constexpr int kCapturedColourTypes =
    3;  // bitonal, grey, colour; the ultraviolet types are never captured

// One set of real image files: [side][colour type] bytes, empty when missing.
struct FolderImageSet {
    std::array<std::array<Bytes, kCapturedColourTypes>, 2> images;
};

// The real image sets of the configured folder, loaded when options are enabled.
struct FolderImages {
    std::vector<FolderImageSet> sets;
};

// Loads files named <set>_<Front|Rear>_<Bitonal|Grayscale|Color>.<tif|jpg> (any
// case), sets in name order. Null when the folder has none.
std::shared_ptr<const FolderImages> LoadFolderImages(const std::string& folder);

class ItemImages {
public:
    ItemImages(std::shared_ptr<ImageFactory> factory, ChequeFace face,
               std::array<std::array<bool, kCapturedColourTypes>, 2> captured,
               const FolderImageSet* folderSet, std::shared_ptr<const FolderImages> folderOwner,
               std::uint32_t addressBase);

    // Bytes of the image; empty when the item has no such image.
    const Bytes& Image(int side, int colourType);
    // The image's 32-bit address in the simulated image memory; 0 when absent.
    std::uint32_t Address(int side, int colourType);

private:
    void MakeAll();  // with m_Mutex held

    std::mutex m_Mutex;                       // guards the lazily made images below
    bool m_Made = false;                      // m_Mutex
    std::shared_ptr<ImageFactory> m_Factory;  // shared with later items; thread-safe
    ChequeFace m_Face;                        // immutable after construction
    std::array<std::array<bool, kCapturedColourTypes>, 2>
        m_Captured;                                     // immutable after construction
    const FolderImageSet* m_FolderSet;                  // owned by m_FolderOwner
    std::shared_ptr<const FolderImages> m_FolderOwner;  // immutable after construction
    std::uint32_t m_AddressBase;                        // immutable after construction
    std::array<std::array<Bytes, kCapturedColourTypes>, 2>
        m_Images;  // m_Mutex; unchanged once made
    std::array<std::array<std::uint32_t, kCapturedColourTypes>, 2> m_Addresses{};  // m_Mutex
};

}  // namespace QNM::Simulator
