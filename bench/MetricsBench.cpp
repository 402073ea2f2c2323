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
    QNM::Metrics::ServiceMetrics& figures = QNM::Metrics::Metrics();
    for (int i = 0; i < 40; ++i) {
        figures.requests.FindOrAdd("Method" + std::to_string(i));
        figures.Requested("Method" + std::to_string(i), QNM::Metrics::RequestResult::True,
                          QNM::Metrics::RequestGroup::DriverCall,
                          std::chrono::microseconds(80 + i));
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
    figures.PublishDriver(QNM::Metrics::DriverLabels{"Simulated scanner 1.0", true});
}

const bool kFilled = (FillLikeABusyService(), true);

void CountOneRequest(benchmark::State& state) {
    (void)kFilled;
    const std::string method = "Method31";  // a late one in the table: the longest look-up
    for (auto _ : state) {
        QNM::Metrics::Metrics().Requested(method, QNM::Metrics::RequestResult::True,
                                          QNM::Metrics::RequestGroup::DriverCall,
                                          std::chrono::microseconds(90));
    }
}
BENCHMARK(CountOneRequest);

// The same while another thread renders the whole text without a pause (a scrape every second
// is far less).
void CountOneRequestWhileScraped(benchmark::State& state) {
    std::atomic<bool> stop{false};
    std::thread scraper([&stop] {
        const QNM::Metrics::ServiceGauges gauges{"2.2.1.9", "linux", true, true, 5};
        while (!stop.load()) {
            benchmark::DoNotOptimize(QNM::Metrics::PrometheusText(gauges, QNM::Metrics::Metrics(),
                                                                  QNM::Platform::ProcessFigures{}));
        }
    });
    const std::string method = "Method31";
    for (auto _ : state) {
        QNM::Metrics::Metrics().Requested(method, QNM::Metrics::RequestResult::True,
                                          QNM::Metrics::RequestGroup::DriverCall,
                                          std::chrono::microseconds(90));
    }
    stop = true;
    scraper.join();
}
BENCHMARK(CountOneRequestWhileScraped);

void WholeScrape(benchmark::State& state) {
    (void)kFilled;
    const QNM::Metrics::ServiceGauges gauges{"2.2.1.9", "linux", true, true, 5};
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = QNM::Metrics::PrometheusText(gauges, QNM::Metrics::Metrics(),
                                                              QNM::Platform::ReadProcessFigures());
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(WholeScrape)->Unit(benchmark::kMicrosecond);

}  // namespace
