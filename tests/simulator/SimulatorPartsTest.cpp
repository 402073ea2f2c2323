// Parts of the simulated library tested on their own: the JPEG cell mosaic
// against whole encodes, and its Base64 against the support library's.
#include <gtest/gtest.h>

#include <numeric>

#include "simulator/Base64Writer.h"
#include "simulator/ChequeArt.h"
#include "simulator/ImageEncoder.h"
#include "simulator/JpegMosaic.h"
#include "support/Base64.h"
#include "tests/simulator/ImageDecoding.h"

namespace SimulatorTest {
namespace {

using TavrixSimulator::JpegMosaic;
using TavrixSimulator::PixelImage;

// Splicing the re-encoded cells into the form gives, byte for byte, the whole
// encode of the changed image, for grey and colour, texts anywhere (edges and
// the padded last row included).
TEST(JpegMosaic, SplicedImageEqualsWholeEncode) {
    const TavrixSimulator::ChequeArt art(3);
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind == 0 ? "grey" : "colour");
        const PixelImage& form = kind == 0 ? art.Grey(0) : art.Colour(0);
        const JpegMosaic mosaic(form, 60, 200);
        ASSERT_TRUE(mosaic.Valid());
        const std::vector<TavrixSimulator::TextOp> ops = {
            {0, 0, 3, "TOP LEFT", {10, 10, 10}, false},
            {1100, 530, 2, "EDGE", {200, 0, 0}, false},
            {400, 240, 4, "T123456789T", {0, 0, 0}, true},
        };
        PixelImage image = form;
        TavrixSimulator::DrawOps(image, ops);
        std::vector<bool> cells(static_cast<std::size_t>(mosaic.Columns()) * mosaic.Rows(), false);
        for (const auto& op : ops)
            mosaic.Mark(cells, op.x - 3, op.y - 3,
                        TavrixSimulator::TextWidth(op.text, op.scale) + 6, 7 * op.scale + 6);
        const auto spliced = mosaic.Encode(image, cells);
        const auto whole =
            TavrixSimulator::EncodeJpegIntervals(image, 60, 200, JpegMosaic::kMcusPerCell);
        EXPECT_EQ(spliced, whole);
        // The unchanged form needs no cell at all.
        EXPECT_EQ(mosaic.Encode(form, std::vector<bool>(cells.size(), false)),
                  TavrixSimulator::EncodeJpegIntervals(form, 60, 200, JpegMosaic::kMcusPerCell));
        auto decoded = DecodeJpeg(spliced);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width, 1200);
        EXPECT_EQ(decoded->height, 550);
    }
}

// The image Base64 is the support library's line-broken Base64, for every
// remainder and around line ends.
TEST(Base64Writer, MatchesTheSupportEncoder) {
    for (std::size_t n : {0u, 1u, 2u, 3u, 53u, 54u, 55u, 56u, 107u, 108u, 109u, 1000u, 4801u}) {
        SCOPED_TRACE(n);
        std::vector<std::uint8_t> bytes(n);
        std::iota(bytes.begin(), bytes.end(), static_cast<std::uint8_t>(n));
        std::string expected;
        ASSERT_TRUE(Base64Encode(bytes, expected, true));
        std::string written(TavrixSimulator::Base64Length(n) + 1, '\x7F');
        TavrixSimulator::WriteBase64(bytes.data(), n, written.data());
        EXPECT_EQ(written.back(), '\0');
        written.pop_back();
        EXPECT_EQ(written, expected);
    }
}

}  // namespace
}  // namespace SimulatorTest
