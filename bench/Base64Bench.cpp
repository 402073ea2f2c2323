// Base64Encode throughput on 1 MB of random bytes, with and without line breaks.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/Base64.h"

using QNM::Util::Base64Encode;

namespace {

void BM_Base64Encode(benchmark::State& state) {
    const bool breakLines = state.range(0) != 0;
    std::vector<std::uint8_t> bytes(1 << 20);
    // The fixed seed gives both variants and repeated runs the same input bytes.
    std::mt19937 generator(1);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
    std::string out;
    for (auto _ : state) {
        if (!Base64Encode(bytes, out, breakLines)) state.SkipWithError("encoding failed");
        // The pointer escape and the memory clobber keep the compiler from dropping an encoding
        // whose result nobody reads.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    // Throughput counts the 1,048,576 input bytes per iteration, not the longer Base64 text.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes.size()));
    state.SetLabel(breakLines ? "1 MB, line breaks" : "1 MB, no line breaks");
}
BENCHMARK(BM_Base64Encode)->Arg(0)->Arg(1);

}  // namespace
