// Queue-to-run latency of the task executor: time from Queue to the start of the task, one
// task at a time, reported as median and 99th percentile. The executor logs every step into
// the library channel's enciphered ring, so the figures include that logging.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "logging/LogWriter.h"
#include "tasks/IndependentThreadExecutor.h"

namespace {

// Rings and settings of the benchmark's own, never the machine's.
struct Isolation {
    std::string folder;
    Isolation() {
        ::setenv("TAVRIX_SHM_NAMESPACE", ("supbench" + std::to_string(::getpid())).c_str(), 1);
        char pattern[] = "/tmp/tavrix-supportbench-XXXXXX";
        if (const char* made = ::mkdtemp(pattern)) {
            folder = made;
            ::setenv("TAVRIX_COMMON_DATA_DIR", made, 1);
        }
    }
    ~Isolation() {
        std::error_code error;
        if (!folder.empty()) std::filesystem::remove_all(folder, error);
    }
};
const Isolation kIsolation;

using Clock = std::chrono::steady_clock;

// With state.range(0) == 0 the library channel is detached for the run, which shows what the
// executor costs without its logging.
void BM_ExecutorQueueToRunLatency(benchmark::State& state) {
    QNM::Logging::LogWriter& channel = QNM::Logging::LibraryLog();
    QNM::Logging::LogWriterBackend* const backend = channel.Backend();
    const bool logging = state.range(0) != 0;
    if (!logging) channel.Attach(nullptr);  // no executor thread runs yet
    std::vector<double> latencies;
    latencies.reserve(200000);
    {
        QNM::Thread::IndependentThreadExecutor executor;
        executor.Start();
        for (auto _ : state) {
            std::promise<Clock::time_point> ran;
            auto future = ran.get_future();
            const Clock::time_point queued = Clock::now();
            executor.Queue([&ran] { ran.set_value(Clock::now()); });
            const Clock::time_point started = future.get();
            latencies.push_back(
                std::chrono::duration<double, std::micro>(started - queued).count());
        }
        executor.StopNow();
    }
    channel.Attach(backend);
    std::sort(latencies.begin(), latencies.end());
    if (!latencies.empty()) {
        state.counters["median_us"] = latencies[latencies.size() / 2];
        state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
        state.counters["max_us"] = latencies.back();
    }
    state.SetLabel(logging ? "logging into the library ring" : "library channel detached");
}
BENCHMARK(BM_ExecutorQueueToRunLatency)->Arg(1)->Arg(0)->Iterations(20000)->UseRealTime();

}  // namespace
