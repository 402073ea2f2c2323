// Logging speed: one line into the enciphered service ring and into a plain ring, long
// arguments, two writing threads, and Blowfish throughput beside OpenSSL's.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <benchmark/benchmark.h>
#include <openssl/blowfish.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "logging/Blowfish.h"
#include "logging/LogReading.h"
#include "logging/LogSettings.h"
#include "logging/LogWriter.h"
#include "platform/Clock.h"
#include "platform/ThreadId.h"

namespace {

using namespace QNM::Logging;

// Rings and key file of the benchmark's own, never the machine's.
const bool kIsolated = [] {
    // The process id in the name keeps two runs at the same moment from sharing rings. This
    // initialiser runs before main, so both variables are set before ServiceWriter opens anything
    // on its first call.
    const std::string space = "bench" + std::to_string(::getpid());
    ::setenv("TAVRIX_SHM_NAMESPACE", space.c_str(), 1);
    // mkdtemp replaces the six X characters in place, so this must be a writable array and not a
    // pointer to a literal. setenv copies the value, so the array may go out of scope afterwards.
    char pattern[] = "/tmp/tavrix-logbench-XXXXXX";
    if (const char* folder = ::mkdtemp(pattern)) ::setenv("TAVRIX_COMMON_DATA_DIR", folder, 1);
    return true;
}();

// A typical trace line of 80 characters.
const char* const kName = "TavrixDllWrapper::SetEndorseText";
const std::string kArgument = "Front, 1, Cheque 000123 accepted at branch";

// The one writer shared by the benchmarks, built on the first call. Static initialisation is
// thread-safe, so with two benchmark threads one does the set-up while the other waits. The writer
// is declared after the logger it points to and is therefore destroyed before it.
LogWriter& ServiceWriter() {
    static SharedEncryptedLogger logger;
    static LogWriter writer;
    static const bool ready = [] {
        InitializeServiceChannel(logger);
        writer.Attach(&logger);
        return true;
    }();
    (void)ready;
    return writer;
}

void BM_EncipheredServiceWrite80(benchmark::State& state) {
    // Fetched outside the timed loop, so the first call's set-up is not counted.
    LogWriter& writer = ServiceWriter();
    for (auto _ : state) {
        benchmark::DoNotOptimize(writer.Write("-> ", kName, "(", kArgument, ") entry"));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncipheredServiceWrite80)->Repetitions(9)->ReportAggregatesOnly(true);
// Both threads write through the same writer. Wall time includes the time a thread spends blocked,
// which CPU time would leave out.
BENCHMARK(BM_EncipheredServiceWrite80)->Threads(1)->Threads(2)->UseRealTime();

void BM_PlainRingWrite80(benchmark::State& state) {
    static PlainRingWriter plain;
    // The result goes into the "opened" counter as 1 or 0, so the report shows whether the figures
    // come from a ring that opened.
    static const bool opened = plain.Open("BenchPlain", 10000, 256);
    LogEntryId& ids = ServiceWriter().EntryId();
    for (auto _ : state) {
        // The same stamping as a LogWriter line, into a plain ring.
        const std::string text = MakeLogTextCapped(255, "-> ", kName, "(", kArgument, ") entry");
        benchmark::DoNotOptimize(plain.Logger().Write(QNM::Platform::SystemTime100ns(), ids.Next(),
                                                      QNM::Platform::CurrentThreadId(), 0, text));
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["opened"] = opened;
}
BENCHMARK(BM_PlainRingWrite80)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_EncipheredWriteLongArgument(benchmark::State& state) {
    LogWriter& writer = ServiceWriter();
    // Built before the loop, so the time covers only the write and not the making of the text: 255
    // or 2 << 20 = 2097152 characters.
    const std::string argument(static_cast<std::size_t>(state.range(0)), 'a');
    for (auto _ : state) {
        benchmark::DoNotOptimize(writer.Write("Text: ", argument));
    }
}
BENCHMARK(BM_EncipheredWriteLongArgument)
    ->Arg(255)
    ->Arg(2 << 20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_EncipheredWriteLongCString(benchmark::State& state) {
    LogWriter& writer = ServiceWriter();
    const std::string argument(static_cast<std::size_t>(state.range(0)), 'c');
    // A bare pointer carries no length, unlike the string above, so its end can only be found by
    // scanning. It stays valid because the string outlives the loop.
    const char* text = argument.c_str();
    for (auto _ : state) {
        benchmark::DoNotOptimize(writer.Write("Text: ", text));
    }
}
BENCHMARK(BM_EncipheredWriteLongCString)
    ->Arg(255)
    ->Arg(2 << 20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_BlowfishEcbOurs(benchmark::State& state) {
    const unsigned char key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const Blowfish cipher(key, sizeof key);
    std::vector<unsigned char> data(static_cast<std::size_t>(state.range(0)), 0x42);
    for (auto _ : state) {
        // Enciphers in place, so each pass works on the output of the one before.
        cipher.EncryptEcb(data.data(), data.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_BlowfishEcbOurs)->Arg(16)->Arg(256)->Arg(8192);

void BM_BlowfishEcbOpenSsl(benchmark::State& state) {
    const unsigned char key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    BF_KEY schedule;
    // The costly key expansion happens once, outside the loop, so only the block cipher is timed.
    BF_set_key(&schedule, sizeof key, key);
    std::vector<unsigned char> data(static_cast<std::size_t>(state.range(0)), 0x42);
    for (auto _ : state) {
        // BF_ecb_encrypt handles exactly one block of 8 bytes, so 256 bytes take 32 calls. Sizes
        // must be multiples of 8, or the last call would run past the buffer.
        for (std::size_t i = 0; i < data.size(); i += 8) {
            BF_ecb_encrypt(data.data() + i, data.data() + i, &schedule, BF_ENCRYPT);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_BlowfishEcbOpenSsl)->Arg(16)->Arg(256)->Arg(8192);

}  // namespace
