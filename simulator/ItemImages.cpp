/*
 * Collects the image files of a folder into sets, and makes the images of one item when one is
 * first asked for. After an index check, Image and Address take the mutex and run MakeAll, which
 * fills the slots in one go because an address depends on the sizes of the images before it. A
 * captured slot is copied from the folder set if that has the file, and otherwise requested from
 * the factory. Slots are indexed [side][colour type], with front and bitonal at 0.
 */
#include "simulator/ItemImages.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/Paths.h"

namespace QNM::Simulator {

namespace {

constexpr std::uintmax_t kMaxImageFileBytes = 16u << 20;

const Bytes kNoImage;

// Refuses an empty or oversized file by its size, before allocating the buffer. The second resize
// cuts the buffer to what was really read, so a short read leaves no zero bytes at the end.
bool ReadFile(const std::filesystem::path& path, Bytes& out) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size == 0 || size > kMaxImageFileBytes) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.resize(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(size));
    out.resize(static_cast<std::size_t>(in.gcount()));
    return !out.empty();
}

}  // namespace

std::shared_ptr<const FolderImages> LoadFolderImages(const std::string& folder) {
    if (folder.empty()) return nullptr;
    static constexpr const char* kSides[] = {"front", "rear"};
    static constexpr const char* kTypes[] = {"bitonal", "grayscale", "color"};
    std::map<std::string, FolderImageSet> sets;
    std::error_code error;
    for (std::filesystem::directory_iterator it(Platform::FileSystemPath(folder), error), end;
         !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        std::string stem = Platform::Utf8Path(it->path().stem());
        std::string lower = stem;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        for (int side = 0; side < 2; ++side) {
            for (int type = 0; type < kCapturedColourTypes; ++type) {
                const std::string suffix = std::string("_") + kSides[side] + "_" + kTypes[type];
                // Equal sizes would leave an empty set name, so a file named by the suffix alone
                // is passed over.
                if (lower.size() <= suffix.size() || !lower.ends_with(suffix)) continue;
                Bytes bytes;
                if (ReadFile(it->path(), bytes))
                    sets[stem.substr(0, stem.size() - suffix.size())].images[side][type] =
                        std::move(bytes);
            }
        }
    }
    if (sets.empty()) return nullptr;
    auto result = std::make_shared<FolderImages>();
    for (auto& [name, set] : sets) result->sets.push_back(std::move(set));
    return result;
}

ItemImages::ItemImages(std::shared_ptr<ImageFactory> factory, ChequeFace face,
                       std::array<std::array<bool, kCapturedColourTypes>, 2> captured,
                       const FolderImageSet* folderSet,
                       std::shared_ptr<const FolderImages> folderOwner, std::uint32_t addressBase)
    : m_Factory(std::move(factory)),
      m_Face(std::move(face)),
      m_Captured(captured),
      m_FolderSet(folderSet),
      m_FolderOwner(std::move(folderOwner)),
      m_AddressBase(addressBase) {}

// The reference stays usable after the lock is released because the slots do not change once made,
// but it must not outlive this object.
const Bytes& ItemImages::Image(int side, int colourType) {
    if (side < 0 || side > 1 || colourType < 0 || colourType >= kCapturedColourTypes)
        return kNoImage;
    std::lock_guard lock(m_Mutex);
    MakeAll();
    return m_Images[side][colourType];
}

std::uint32_t ItemImages::Address(int side, int colourType) {
    if (side < 0 || side > 1 || colourType < 0 || colourType >= kCapturedColourTypes) return 0;
    std::lock_guard lock(m_Mutex);
    MakeAll();
    return m_Addresses[side][colourType];
}

void ItemImages::MakeAll() {
    if (m_Made) return;
    m_Made = true;
    // The requests point into this local, so it has to live until MakeMany is done.
    const ItemArt ops = LayoutItem(m_Face);
    // Drawn images, the costliest (colour, front) first so that the two
    // threads making them finish close together.
    std::vector<ImageFactory::Request> requests;
    for (int type = kCapturedColourTypes - 1; type >= 0; --type) {
        for (int side = 0; side < 2; ++side) {
            if (!m_Captured[side][type]) continue;
            if (m_FolderSet != nullptr && !m_FolderSet->images[side][type].empty()) {
                m_Images[side][type] = m_FolderSet->images[side][type];
                continue;
            }
            if (m_Factory)
                requests.push_back(
                    {side, type, side == 0 ? &ops.front : &ops.rear, &m_Images[side][type]});
        }
    }
    if (m_Factory) m_Factory->MakeMany(requests);
    // Images lie one after the other in the item's image memory.
    std::uint32_t address = m_AddressBase;
    for (int side = 0; side < 2; ++side) {
        for (int type = 0; type < kCapturedColourTypes; ++type) {
            if (m_Images[side][type].empty()) continue;
            m_Addresses[side][type] = address;
            // Rounds the size up to a multiple of 16 for the next address: 1000 bytes give 1015 &
            // ~15 = 1008. Slots without an image take no space and keep address 0.
            address +=
                static_cast<std::uint32_t>((m_Images[side][type].size() + 15) & ~std::size_t(15));
        }
    }
}

}  // namespace QNM::Simulator
