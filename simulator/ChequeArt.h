// The simulated cheque's artwork: the printed form of front and rear, drawn
// once, and the per-item texts (payee, amount, date, code line, endorsement)
// drawn over it for each item.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "simulator/Raster.h"

namespace QNM::Simulator {

constexpr int kImageDpi = 200;
constexpr int kChequeWidth = 1200;  // 6 inches at 200 dpi
constexpr int kChequeHeight = 550;  // 2.75 inches at 200 dpi

// One text drawn on an item's image.
struct TextOp {
    int x = 0;
    int y = 0;
    int scale = 2;
    std::string text;
    Rgb ink;
    bool micr = false;
};

// The texts of one item's front and rear, in the order drawn.
struct ItemArt {
    std::vector<TextOp> front;
    std::vector<TextOp> rear;
};

// The printed form of both sides in colour, grey and bitonal, drawn once from a seed.
class ChequeArt {
public:
    explicit ChequeArt(std::uint64_t seed);

    const PixelImage& Colour(int side) const { return m_Colour[side]; }
    const PixelImage& Grey(int side) const { return m_Grey[side]; }
    const BitImage& Bits(int side) const { return m_Bits[side]; }

    // Grey level below which a pixel is black in the bitonal image.
    static constexpr int kBitonalThreshold = 120;

private:
    std::array<PixelImage, 2> m_Colour;  // immutable after construction
    std::array<PixelImage, 2> m_Grey;    // immutable after construction
    std::array<BitImage, 2> m_Bits;      // immutable after construction
};

// What the per-item texts are made of.
struct ChequeFace {
    std::string bankName;
    std::string bankCity;
    std::string drawerName;
    std::string drawerAddress;
    std::string chequeNumber;
    std::string date;
    std::string payee;
    std::string amountFigures;  // "1,234.56"
    std::string amountWords;
    std::string memo;
    std::string codeLine;                         // E-13B characters
    std::string encodeText;                       // amount field added by the encoder, may be empty
    std::array<std::string, 10> rearEndorsement;  // lines 1 to 10 as printed
    std::array<std::string, 10> frontEndorsement;
    std::array<std::int32_t, 2> stampNumber{};          // 0: not printed
    std::array<std::int32_t, 2> endorsementPosition{};  // tenths of an inch from the leading edge
};

ItemArt LayoutItem(const ChequeFace& face);

// Draws the ops on copies of the form.
void DrawOps(PixelImage& image, const std::vector<TextOp>& ops);
void DrawOps(BitImage& image, const std::vector<TextOp>& ops);

}  // namespace QNM::Simulator
