// The simulated camera's cost per image: each side and colour type of a
// typical item made from the form, and the bitonal coders on their own.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "simulator/ChequeArt.h"
#include "simulator/G4Encoder.h"
#include "simulator/ImageEncoder.h"
#include "simulator/ImageFactory.h"

namespace {

using namespace QNM::Simulator;

// A typical item; `serial` changes the texts from item to item.
ChequeFace Face(int serial) {
    ChequeFace face;
    face.bankName = "FIRST MERIDIAN BANK";
    face.bankCity = "SPRINGFIELD";
    face.drawerName = "JORDAN A. EXAMPLE";
    face.drawerAddress = "12 ELM STREET, SPRINGFIELD";
    face.chequeNumber = std::to_string(1000 + serial);
    face.date = "12/15/2026";
    face.payee = "NORTHWIND TRADING COMPANY";
    face.amountFigures = std::to_string(100 + serial % 900) + ".25";
    face.amountWords = "ONE HUNDRED AND 25/100";
    face.memo = "INVOICE " + std::to_string(serial);
    face.codeLine = "T021000021T " + std::to_string(100000 + serial) + "U";
    face.rearEndorsement[0] = "FOR DEPOSIT ONLY";
    face.rearEndorsement[1] = "ACCOUNT " + std::to_string(5550000 + serial);
    face.endorsementPosition = {0, 12};
    face.stampNumber = {0, serial};
    return face;
}

// Arguments: side (0 front, 1 rear), colour type (0 bitonal, 1 grey, 2 colour).
void BM_MakeImage(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const int type = static_cast<int>(state.range(1));
    ImageFactory factory(7);
    int serial = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const ItemArt art = LayoutItem(Face(++serial));
        const Bytes image = factory.Make(side, type, side == 0 ? art.front : art.rear);
        bytes += image.size();
        benchmark::DoNotOptimize(image.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MakeImage)
    ->ArgsProduct({{0, 1}, {0, 1, 2}})
    ->ArgNames({"side", "type"})
    ->Unit(benchmark::kMicrosecond);

// All six images of one item, as a client that reads every image asks for them.
void BM_MakeItemImages(benchmark::State& state) {
    ImageFactory factory(7);
    int serial = 0;
    for (auto _ : state) {
        const ItemArt art = LayoutItem(Face(++serial));
        for (int side = 0; side < 2; ++side)
            for (int type = 0; type < 3; ++type)
                benchmark::DoNotOptimize(
                    factory.Make(side, type, side == 0 ? art.front : art.rear).data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_MakeItemImages)->Unit(benchmark::kMicrosecond);

// The same six images made at once on two threads, as the library makes them.
void BM_MakeItemImagesTogether(benchmark::State& state) {
    ImageFactory factory(7);
    int serial = 0;
    std::array<std::array<Bytes, 3>, 2> images;
    for (auto _ : state) {
        const ItemArt art = LayoutItem(Face(++serial));
        std::vector<ImageFactory::Request> requests;
        for (int type = 2; type >= 0; --type)
            for (int side = 0; side < 2; ++side)
                requests.push_back(
                    {side, type, side == 0 ? &art.front : &art.rear, &images[side][type]});
        factory.MakeMany(requests);
        benchmark::DoNotOptimize(images[0][0].data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_MakeItemImagesTogether)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The Group 4 coder alone on the front form with a typical item's texts.
void BM_EncodeG4Tiff(benchmark::State& state) {
    const ChequeArt art(7);
    BitImage bits = art.Bits(0);
    DrawOps(bits, LayoutItem(Face(1)).front);
    for (auto _ : state) benchmark::DoNotOptimize(EncodeG4Tiff(bits, kImageDpi).data());
}
BENCHMARK(BM_EncodeG4Tiff)->Unit(benchmark::kMicrosecond);

}  // namespace
