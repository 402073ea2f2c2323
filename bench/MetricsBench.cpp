// The cost of the figures for monitors: one count on the request path (alone, and while another
// thread renders the whole set as a scrape does), and one whole /metrics answer with the
// process's figures. Run from a Release build.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "metrics/PrometheusText.h"
#include "metrics/ServiceMetrics.h"
#include "platform/ProcessFigures.h"

namespace {

// A service after a busy day: all 40 method names, the 20 event names, a few pockets and tests.
void FillLikeABusyService() {
    metrics::ServiceMetrics& figures = metrics::Metrics();
    for (int i = 0; i < 40; ++i) {
        figures.requests.FindOrAdd("Method" + std::to_string(i));
        figures.Requested("Method" + std::to_string(i), metrics::RequestResult::True,
                          metrics::RequestGroup::DriverCall, std::chrono::microseconds(80 + i));
    }
    for (int i = 0; i < 20; ++i) {
        figures.events.Add(figures.events.FindOrAdd("TransportEvent" + std::to_string(i)));
    }
    for (int pocket = 1; pocket <= 4; ++pocket) {
        figures.itemsInPocket.Add(figures.itemsInPocket.FindOrAdd(std::to_string(pocket)), 0, 100);
    }
    for (int test = 1; test <= 14; ++test) {
        figures.iqaFailures.Add(figures.iqaFailures.FindOrAdd("Test" + std::to_string(test)));
    }
    figures.PublishDriver(metrics::DriverLabels{"Simulated scanner 1.0", true});
}

const bool kFilled = (FillLikeABusyService(), true);

void CountOneRequest(benchmark::State& state) {
    (void)kFilled;
    const std::string method = "Method31";  // a late one in the table: the longest look-up
    for (auto _ : state) {
        metrics::Metrics().Requested(method, metrics::RequestResult::True,
                                     metrics::RequestGroup::DriverCall,
                                     std::chrono::microseconds(90));
    }
}
BENCHMARK(CountOneRequest);

// The same while another thread renders the whole text without a pause (a scrape every second
// is far less).
void CountOneRequestWhileScraped(benchmark::State& state) {
    std::atomic<bool> stop{false};
    std::thread scraper([&stop] {
        const metrics::ServiceGauges gauges{"2.2.1.9", "linux", true, true, 5};
        while (!stop.load()) {
            benchmark::DoNotOptimize(
                metrics::PrometheusText(gauges, metrics::Metrics(), platform::ProcessFigures{}));
        }
    });
    const std::string method = "Method31";
    for (auto _ : state) {
        metrics::Metrics().Requested(method, metrics::RequestResult::True,
                                     metrics::RequestGroup::DriverCall,
                                     std::chrono::microseconds(90));
    }
    stop = true;
    scraper.join();
}
BENCHMARK(CountOneRequestWhileScraped);

void WholeScrape(benchmark::State& state) {
    (void)kFilled;
    const metrics::ServiceGauges gauges{"2.2.1.9", "linux", true, true, 5};
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text =
            metrics::PrometheusText(gauges, metrics::Metrics(), platform::ReadProcessFigures());
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(WholeScrape)->Unit(benchmark::kMicrosecond);

}  // namespace
