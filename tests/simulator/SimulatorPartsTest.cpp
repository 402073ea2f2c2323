// Parts of the simulated library tested on their own: the Group 4 coder
// against libtiff's decoder, the JPEG cell mosaic against whole encodes, and
// its Base64 against the support library's.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <numeric>
#include <random>
#include <stdexcept>
#include <thread>

#include "simulator/Base64Writer.h"
#include "simulator/ChequeArt.h"
#include "simulator/G4Encoder.h"
#include "simulator/ImageEncoder.h"
#include "simulator/ImageFactory.h"
#include "simulator/JpegMosaic.h"
#include "simulator/ParallelJobs.h"
#include "support/Base64.h"
#include "tests/simulator/ImageDecoding.h"

using QNM::Util::Base64Encode;

namespace SimulatorTest {
namespace {

using QNM::Simulator::BitImage;
using QNM::Simulator::JpegMosaic;
using QNM::Simulator::PixelImage;

// The lens softening is the 3x3 binomial filter of the original pixels inside
// the rectangle (clipped one pixel inside the image), and nothing outside it.
TEST(Raster, SoftenRectIsTheBinomialFilterOfTheOriginal) {
    struct Case {
        int x, y, w, h;
    };
    const Case cases[] = {{10, 10, 30, 20}, {-5, -5, 20, 12}, {90, 40, 50, 30},
                          {0, 0, 100, 50},  {50, 25, 1, 1},   {50, 25, 0, 5}};
    for (int channels : {1, 3}) {
        PixelImage original(100, 50, channels);
        std::mt19937 random(channels);
        for (auto& p : original.pixels) p = static_cast<std::uint8_t>(random());
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << channels << " channels, " << c.x << "," << c.y << " "
                                            << c.w << "x" << c.h);
            PixelImage softened = original;
            QNM::Simulator::SoftenRect(softened, c.x, c.y, c.w, c.h);
            int wrong = 0;
            for (int y = 0; y < 50; ++y) {
                for (int x = 0; x < 100; ++x) {
                    const bool inside = x >= std::max(c.x, 1) && x < std::min(c.x + c.w, 99) &&
                                        y >= std::max(c.y, 1) && y < std::min(c.y + c.h, 49);
                    for (int k = 0; k < channels; ++k) {
                        const auto at = [&](int dx, int dy) {
                            return original.Row(y + dy)[(x + dx) * channels + k];
                        };
                        int expected = at(0, 0);
                        if (inside) {
                            const int sum = 4 * at(0, 0) +
                                            2 * (at(-1, 0) + at(1, 0) + at(0, -1) + at(0, 1)) +
                                            at(-1, -1) + at(1, -1) + at(-1, 1) + at(1, 1);
                            expected = (sum + 8) / 16;
                        }
                        if (softened.Row(y)[x * channels + k] != expected) ++wrong;
                    }
                }
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

// Every job of a batch runs exactly once before Run returns, also when jobs
// throw and when several threads run batches at the same time.
TEST(ParallelJobs, EachJobRunsOnceBeforeRunReturns) {
    QNM::Simulator::ParallelJobs jobs;
    for (std::size_t count : {0u, 1u, 2u, 7u, 100u}) {
        std::vector<std::atomic<int>> runs(count);
        jobs.Run(count, [&](std::size_t i) {
            runs[i].fetch_add(1);
            if (i % 3 == 1) throw std::runtime_error("job failed");
        });
        for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << count << ":" << i;
    }
    std::vector<std::thread> callers;
    std::atomic<int> total{0};
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            for (int batch = 0; batch < 50; ++batch) {
                std::vector<int> seen(5, 0);  // owned by this batch
                jobs.Run(seen.size(), [&](std::size_t i) { ++seen[i]; });
                for (int n : seen) total += n == 1 ? 1 : 1000;
            }
        });
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(total.load(), 4 * 50 * 5);
}

// Every pixel of the decoded TIFF equals the bit image's.
void ExpectSamePixels(const BitImage& bits, const DecodedImage& decoded) {
    ASSERT_EQ(decoded.width, bits.width);
    ASSERT_EQ(decoded.height, bits.height);
    int wrong = 0;
    for (int y = 0; y < bits.height; ++y)
        for (int x = 0; x < bits.width; ++x)
            if ((decoded.pixels[static_cast<std::size_t>(y) * bits.width + x] == 0) !=
                bits.Get(x, y))
                ++wrong;
    EXPECT_EQ(wrong, 0);
}

BitImage Noise(int w, int h, unsigned seed, int blackPercent) {
    BitImage bits(w, h);
    std::mt19937 random(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (static_cast<int>(random() % 100) < blackPercent)
                QNM::Simulator::FillRect(bits, x, y, 1, 1, true);
    return bits;
}

// Libtiff decodes our Group 4 TIFFs to exactly the pixels coded: every mode
// (pass, vertical, horizontal), runs that need make-up and extended make-up
// codes, rows that start black, widths that are not whole bytes, and bits
// past the width that must be ignored.
TEST(G4Encoder, LibtiffDecodesTheSamePixels) {
    struct Case {
        const char* name;
        std::function<BitImage()> make;
    };
    const Case cases[] = {
        {"all white", [] { return BitImage(1200, 550); }},
        {"all black",
         [] {
             BitImage b(1201, 40);
             QNM::Simulator::FillRect(b, 0, 0, 1201, 40, true);
             return b;
         }},
        {"one pixel", [] { return Noise(1, 1, 1, 100); }},
        {"narrow rows", [] { return Noise(9, 30, 2, 50); }},
        {"sparse noise", [] { return Noise(1203, 60, 3, 2); }},
        {"dense noise", [] { return Noise(517, 60, 4, 50); }},
        {"mostly black", [] { return Noise(700, 60, 5, 97); }},
        {"long runs",
         [] {
             // Runs of 64, 1728, 1792, 2560, 2623, 2624 and 5000 pixels of each colour.
             BitImage b(12000, 8);
             int x = 0;
             bool black = false;
             for (int run : {64, 1728, 1792, 2560, 2623, 2624}) {
                 if (black) QNM::Simulator::FillRect(b, x, 0, run, 4, true);
                 x += run;
                 black = !black;
             }
             QNM::Simulator::FillRect(b, 0, 4, 5000, 2, true);
             QNM::Simulator::FillRect(b, 7000, 6, 5000, 2, true);
             return b;
         }},
        {"cheque art with texts",
         [] {
             const QNM::Simulator::ChequeArt art(11);
             BitImage b = art.Bits(0);
             QNM::Simulator::DrawOps(b, {{0, 0, 3, "EDGE", {0, 0, 0}, false},
                                         {500, 480, 4, "T0123T", {0, 0, 0}, true}});
             return b;
         }},
        {"garbage past the width",
         [] {
             BitImage b = Noise(13, 20, 6, 30);
             for (int y = 0; y < b.height; ++y) b.Row(y)[1] |= 0x07;  // bits 13 to 15
             return b;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitImage bits = c.make();
        const auto tiff = QNM::Simulator::EncodeG4Tiff(bits, 200);
        const auto decoded = DecodeTiff(tiff);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->compression, 4);
        EXPECT_EQ(decoded->dpi, 200);
        // The decoder must not see the bits past the width.
        for (int y = 0; y < bits.height; ++y)
            for (int x = bits.width; x < bits.stride * 8; ++x)
                bits.Row(y)[x >> 3] &= static_cast<std::uint8_t>(~(0x80 >> (x & 7)));
        ExpectSamePixels(bits, *decoded);
    }
}

// Re-coding only the rows a text touches, and the rows below them, gives the
// whole image's code byte for byte: texts at the top and bottom edges,
// touching rows, and the unchanged form.
TEST(G4Mosaic, RecodedRowsEqualTheWholeCode) {
    const QNM::Simulator::ChequeArt art(5);
    const BitImage& form = art.Bits(0);
    const QNM::Simulator::G4Mosaic mosaic(form);
    const std::vector<std::vector<QNM::Simulator::TextOp>> items = {
        {},
        {{0, 0, 3, "TOP", {0, 0, 0}, false}, {900, 529, 3, "BOTTOM", {0, 0, 0}, false}},
        {{100, 200, 2, "ONE", {0, 0, 0}, false},
         {400, 214, 2, "TWO", {0, 0, 0}, false},
         {40, 490, 4, "T021000021T", {0, 0, 0}, true}},
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        BitImage image = form;
        QNM::Simulator::DrawOps(image, items[i]);
        std::vector<bool> dirty(static_cast<std::size_t>(form.height), false);
        for (const auto& op : items[i])
            for (int y = op.y; y < std::min(op.y + 7 * op.scale, form.height); ++y)
                dirty[static_cast<std::size_t>(y)] = true;
        EXPECT_EQ(mosaic.Encode(image, dirty), QNM::Simulator::EncodeG4(image));
    }
}

// Item after item, each image the factory makes equals a whole encode of the
// form with that item's texts: nothing of an earlier item's texts remains.
// Items alternate between one image at a time and all six at once.
TEST(ImageFactory, EachItemIsTheFormWithOnlyItsOwnTexts) {
    using QNM::Simulator::Bytes;
    QNM::Simulator::ImageFactory factory(9);
    const QNM::Simulator::ChequeArt art(9);
    const std::vector<std::vector<QNM::Simulator::TextOp>> items = {
        {{40, 38, 3, "FIRST ITEM WITH A LONG NAME", {16, 20, 40}, false},
         {400, 490, 4, "T0210T 123U", {12, 12, 12}, true}},
        {{60, 200, 3, "SECOND", {16, 20, 40}, false}},
        {},
        {{1000, 530, 3, "LAST", {150, 30, 30}, false}},
        {{500, 100, 2, "FIFTH", {16, 20, 40}, false}},
    };
    // Whole encodes of the form with the texts: [side][colour type].
    const auto expected = [&](const std::vector<QNM::Simulator::TextOp>& ops) {
        std::array<std::array<Bytes, 3>, 2> images;
        for (int side = 0; side < 2; ++side) {
            BitImage bits = art.Bits(side);
            QNM::Simulator::DrawOps(bits, ops);
            images[side][0] = QNM::Simulator::EncodeG4Tiff(bits, 200);
            for (int kind = 0; kind < 2; ++kind) {
                const PixelImage& form = kind == 0 ? art.Grey(side) : art.Colour(side);
                PixelImage pixels = form;
                QNM::Simulator::DrawOps(pixels, ops);
                images[side][kind + 1] = QNM::Simulator::EncodeJpegIntervals(
                    pixels,
                    kind == 0 ? QNM::Simulator::kGreyJpegQuality
                              : QNM::Simulator::kColourJpegQuality,
                    200, JpegMosaic::kCellPixels / (kind == 0 ? 8 : 16));
            }
        }
        return images;
    };
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto wanted = expected(items[i]);
        std::array<std::array<Bytes, 3>, 2> made;
        if (i % 2 == 0) {
            for (int side = 0; side < 2; ++side)
                for (int type = 0; type < 3; ++type)
                    made[side][type] = factory.Make(side, type, items[i]);
        } else {
            std::vector<QNM::Simulator::ImageFactory::Request> requests;
            for (int side = 0; side < 2; ++side)
                for (int type = 0; type < 3; ++type)
                    requests.push_back({side, type, &items[i], &made[side][type]});
            factory.MakeMany(requests);
        }
        for (int side = 0; side < 2; ++side)
            for (int type = 0; type < 3; ++type)
                EXPECT_TRUE(made[side][type] == wanted[side][type])
                    << "item " << i << ", side " << side << ", type " << type;
    }
}

// The changing elements of a row, with the row's first and last pixels and
// word boundaries among them.
TEST(G4Encoder, ChangingElementsOfARow) {
    struct Case {
        std::vector<std::uint8_t> row;
        int width;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {{0x00, 0x00}, 16, {}},
        {{0x80, 0x00}, 16, {0, 1}},
        {{0xFF, 0xFF}, 16, {0}},
        {{0x00, 0x01}, 16, {15}},
        {{0x00, 0x01}, 15, {}},
        {{0x0F, 0xF0}, 16, {4, 12}},
        {std::vector<std::uint8_t>(20, 0x00), 160, {}},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}, 160, {75, 76, 144}},
    };
    for (const Case& c : cases) {
        std::vector<int> out;
        QNM::Simulator::FindChangingElements(c.row.data(), c.width, out);
        EXPECT_EQ(out, c.expected) << "width " << c.width;
    }
}

// Splicing the re-encoded cells into the form gives, byte for byte, the whole
// encode of the changed image, for grey and colour, texts anywhere (edges and
// the padded last row included).
TEST(JpegMosaic, SplicedImageEqualsWholeEncode) {
    const QNM::Simulator::ChequeArt art(3);
    for (int kind = 0; kind < 2; ++kind) {
        SCOPED_TRACE(kind == 0 ? "grey" : "colour");
        const PixelImage& form = kind == 0 ? art.Grey(0) : art.Colour(0);
        const JpegMosaic mosaic(form, 60, 200);
        ASSERT_TRUE(mosaic.Valid());
        const std::vector<QNM::Simulator::TextOp> ops = {
            {0, 0, 3, "TOP LEFT", {10, 10, 10}, false},
            {1100, 530, 2, "EDGE", {200, 0, 0}, false},
            {400, 240, 4, "T123456789T", {0, 0, 0}, true},
        };
        PixelImage image = form;
        QNM::Simulator::DrawOps(image, ops);
        std::vector<bool> cells(static_cast<std::size_t>(mosaic.Columns()) * mosaic.Rows(), false);
        for (const auto& op : ops)
            mosaic.Mark(cells, op.x - 3, op.y - 3, QNM::Simulator::TextWidth(op.text, op.scale) + 6,
                        7 * op.scale + 6);
        const auto spliced = mosaic.Encode(image, cells);
        const auto whole =
            QNM::Simulator::EncodeJpegIntervals(image, 60, 200, mosaic.McusPerCell());
        EXPECT_EQ(spliced, whole);
        // The unchanged form needs no cell at all.
        EXPECT_EQ(mosaic.Encode(form, std::vector<bool>(cells.size(), false)),
                  QNM::Simulator::EncodeJpegIntervals(form, 60, 200, mosaic.McusPerCell()));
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
        std::string written(QNM::Simulator::Base64Length(n) + 1, '\x7F');
        QNM::Simulator::WriteBase64(bytes.data(), n, written.data());
        EXPECT_EQ(written.back(), '\0');
        written.pop_back();
        EXPECT_EQ(written, expected);
    }
}

}  // namespace
}  // namespace SimulatorTest
