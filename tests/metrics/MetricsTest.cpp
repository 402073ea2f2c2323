// The figures for monitors: histogram buckets, label families with their bound, the Prometheus
// text, the items' way to the pocket, and counts that never go backwards while being counted.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "metrics/Histogram.h"
#include "metrics/LabelledCounters.h"
#include "metrics/PrometheusText.h"
#include "metrics/ServiceMetrics.h"

namespace {

using namespace std::chrono_literals;

// Upper bounds in seconds, ascending: 1, 10 and 100 ms. A reading has one figure more than there
// are bounds, the last for +Inf.
constexpr std::array<double, 3> kBounds = {0.001, 0.01, 0.1};

// Buckets are cumulative: a duration counts in the first bucket it fits and in those after it. 50
// ms is above 0.001 and 0.01 but within 0.1, which gives {0, 0, 1, 1}; 2 s fits only +Inf.
TEST(Histogram, PutsEachDurationInTheFirstBucketItFits) {
    struct Case {
        std::chrono::nanoseconds duration;
        std::vector<std::uint64_t> cumulative;  // le 0.001, 0.01, 0.1, +Inf
    };
    const Case cases[] = {
        {0ns, {1, 1, 1, 1}},       {1ms, {1, 1, 1, 1}},  // a bound belongs to its own bucket ("le")
        {1ms + 1ns, {0, 1, 1, 1}}, {50ms, {0, 0, 1, 1}}, {2s, {0, 0, 0, 1}},
        {-5ms, {1, 1, 1, 1}},  // a clock that stepped back counts as no time
    };
    for (const Case& c : cases) {
        // A new histogram for each case, as counts add up and an earlier duration would show in
        // the next reading.
        QNM::Metrics::Histogram histogram(kBounds);
        histogram.Observe(c.duration);
        const QNM::Metrics::Histogram::Reading reading = histogram.Read();
        EXPECT_EQ(reading.cumulative, c.cumulative) << c.duration.count();
        EXPECT_EQ(reading.count, 1u);
    }
    QNM::Metrics::Histogram histogram(kBounds);
    histogram.Observe(2ms);
    histogram.Observe(3s);
    // 2 ms and 3 s make 0.002 + 3 = 3.002. The sum is in seconds and includes durations beyond the
    // last bound.
    EXPECT_DOUBLE_EQ(histogram.Read().sumSeconds, 3.002);
}

// Bounds are checked in the constructor, so a bad set fails with logic_error before anything can
// be observed.
TEST(Histogram, RefusesBoundsItCannotKeep) {
    const std::array<double, 2> unsorted = {0.1, 0.01};
    EXPECT_THROW(QNM::Metrics::Histogram{unsorted}, std::logic_error);
    const std::array<double, 21> tooMany{};
    EXPECT_THROW(QNM::Metrics::Histogram{tooMany}, std::logic_error);
}

TEST(LabelledCounters, KeepsEachLabelOnceAndBoundsTheFamily) {
    // Two counters per label. The name given here is the fallback label, which holds slot 0 from
    // the start.
    QNM::Metrics::LabelledCounters<2> family("other");
    const std::size_t a = family.FindOrAdd("StartUp");
    // Slot 0 means "counted under the fallback", so a label that got a place of its own is never
    // 0.
    EXPECT_NE(a, 0u);
    EXPECT_EQ(family.FindOrAdd("StartUp"), a);
    EXPECT_EQ(family.Find("StartUp"), a);
    EXPECT_EQ(family.Find("NoSuchMethod"), 0u);  // not added by a look-up
    EXPECT_EQ(family.FindOrAdd("other"), 0u);
    // Labels that cannot be kept, here one character too long or with a NUL inside, go to slot 0
    // instead of being cut. The explicit length 10 keeps the text from ending at the NUL.
    EXPECT_EQ(family.FindOrAdd(std::string(QNM::Metrics::kLongestLabel + 1, 'x')), 0u);
    EXPECT_EQ(family.FindOrAdd(std::string("nul\0inside", 10)), 0u);
    // Adds 3 to counter 1 of the slot; counter 0 of the same label must stay at 0.
    family.Add(a, 1, 3);
    EXPECT_EQ(family.Value(a, 0), 0u);
    EXPECT_EQ(family.Value(a, 1), 3u);
    // A driver or client that invents names fills the family, then counts under "other".
    for (std::size_t i = 0; i < 2 * decltype(family)::kCapacity; ++i) {
        // With only a slot given, Add counts one in counter 0. FindOrAdd returns 0 once the family
        // is full, so the surplus lands in "other".
        family.Add(family.FindOrAdd("name" + std::to_string(i)));
    }
    // Used includes slot 0. With a capacity of 8, say, 16 names come in, 6 find room and the other
    // 10, capacity + 2, count under "other".
    EXPECT_EQ(family.Used(), decltype(family)::kCapacity);
    EXPECT_EQ(family.Label(0), "other");
    // Of the 2 * capacity names, capacity - 2 found room ("other" and "StartUp" hold two slots).
    EXPECT_EQ(family.Value(0), decltype(family)::kCapacity + 2);
}

// Four threads race to add the same five labels, so both the adding of a label and the counting
// are under contention.
TEST(LabelledCounters, ThreadsAddingTheSameLabelsLoseNoCount) {
    QNM::Metrics::LabelledCounters<1> family("other");
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&family] {
            for (int i = 0; i < kRounds; ++i)
                family.Add(family.FindOrAdd("pocket" + std::to_string(i % 5)));
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Five labels, pocket0 to pocket4, and the fallback. More would mean that two threads had each
    // added the same label.
    EXPECT_EQ(family.Used(), 6u);
    std::uint64_t total = 0;
    // Starts after the fallback, so a count that strayed into "other" is missing from the total.
    // Each label gets 4 * 20000 / 5 = 16000, together 80000.
    for (std::size_t slot = 1; slot < family.Used(); ++slot) {
        EXPECT_EQ(family.Value(slot), static_cast<std::uint64_t>(kThreads * kRounds / 5));
        total += family.Value(slot);
    }
    EXPECT_EQ(total, static_cast<std::uint64_t>(kThreads * kRounds));
}

TEST(Histogram, ReadingsNeverGoBackwardsWhileThreadsObserve) {
    QNM::Metrics::Histogram histogram(kBounds);
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int t = 0; t < 2; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs; the
        // histogram and the flag are shared by reference.
        writers.emplace_back([&histogram, &stop, t] {
            for (int i = 0; !stop.load(); ++i)
                histogram.Observe(std::chrono::microseconds(i % 200 * (t + 1)));
        });
    }
    QNM::Metrics::Histogram::Reading previous = histogram.Read();
    for (int i = 0; i < 2000; ++i) {
        const QNM::Metrics::Histogram::Reading now = histogram.Read();
        // Two rules are checked: no bucket falls below its value in the previous reading, and
        // within one reading no bucket is smaller than the one before it.
        for (std::size_t b = 0; b < now.cumulative.size(); ++b) {
            ASSERT_GE(now.cumulative[b], previous.cumulative[b]);
            if (b > 0) {
                ASSERT_GE(now.cumulative[b], now.cumulative[b - 1]);
            }
        }
        // The count must match the +Inf bucket even with writers at work; a count taken separately
        // from the buckets could differ by the observations made in between.
        ASSERT_EQ(now.count, now.cumulative.back());
        ASSERT_GE(now.sumSeconds, previous.sumSeconds);
        previous = now;
    }
    // The writers loop until they see this, so it has to be set before the joins.
    stop = true;
    for (std::thread& writer : writers) writer.join();
}

// Quote, backslash and newline are escaped with a backslash. The tab and the lone byte E9 are
// replaced by '?', so the label text stays valid UTF-8.
TEST(PrometheusText, EscapesLabelValuesAsTheFormatAsks) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain 1.0", "plain 1.0"},       {"a\"b", "a\\\"b"},
        {"back\\slash", "back\\\\slash"}, {"two\nlines", "two\\nlines"},
        {"tab\there", "tab?here"},        {"caf\xe9", "caf?"},  // a driver's code page is no UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(QNM::Metrics::EscapeLabelValue(c.in), c.out) << c.in;
}

// Matches whole lines only: the newline after the value keeps "... 1" from matching "... 10". The
// very first line has no newline before it and is never found this way.
bool Has(const std::string& text, const std::string& line) {
    return text.find("\n" + line + "\n") != std::string::npos;
}

TEST(PrometheusText, WritesTheGaugesCountersAndHistograms) {
    QNM::Metrics::ServiceMetrics& figures = QNM::Metrics::Metrics();
    figures.PublishDriver(QNM::Metrics::DriverLabels{"Sim \"2\"", true});
    // Makes the method name known beforehand. Requested does not add names: NoSuchMethod, not
    // registered here, is counted below as method="unknown".
    figures.requests.FindOrAdd("GetInfo");
    figures.Requested("GetInfo", QNM::Metrics::RequestResult::False,
                      QNM::Metrics::RequestGroup::DriverCall, 2ms);
    figures.Requested("NoSuchMethod", QNM::Metrics::RequestResult::Error,
                      QNM::Metrics::RequestGroup::OwnAnswer, 1us);
    figures.Refused(QNM::Metrics::Refusal::Origin);
    QNM::Platform::ProcessFigures process;
    // The only process figure set; those left unset are omitted from the text instead of being
    // written as 0.
    process.residentBytes = 4096;

    QNM::Metrics::ServiceGauges gauges{"2.2.1.9", "linux", true, true, std::nullopt};
    const std::string text = QNM::Metrics::PrometheusText(gauges, figures, process, "note");
    // rfind with position 0 can match only at the start, so this tests that the text begins with
    // the note as a comment line.
    EXPECT_EQ(text.rfind("# note\n", 0), 0u);
    EXPECT_TRUE(Has(text,
                    "tavrix_build_info{version=\"2.2.1.9\",driver_version=\"Sim \\\"2\\\"\","
                    "platform=\"linux\"} 1"))
        << text;
    EXPECT_TRUE(Has(text, "tavrix_driver_simulated 1"));
    EXPECT_TRUE(Has(text, "# TYPE tavrix_transport_state gauge"));
    EXPECT_EQ(text.find("\ntavrix_transport_state "), std::string::npos);  // none reported yet
    EXPECT_TRUE(Has(text, "tavrix_requests_total{method=\"GetInfo\",result=\"false\"} 1"));
    EXPECT_TRUE(Has(text, "tavrix_requests_total{method=\"unknown\",result=\"error\"} 1"));
    EXPECT_TRUE(Has(text, "tavrix_connection_refusals_total{reason=\"origin\"} 1"));
    // A reason that has not occurred is still written, with 0, so a monitor sees the series before
    // its first refusal.
    EXPECT_TRUE(Has(text, "tavrix_connection_refusals_total{reason=\"access_list\"} 0"));
    // The 2 ms request is above 0.001 and within 0.0025, so the first bucket stays 0 and the count
    // shows from the second on.
    EXPECT_TRUE(
        Has(text, "tavrix_request_duration_seconds_bucket{group=\"driver_call\",le=\"0.001\"} 0"));
    EXPECT_TRUE(
        Has(text, "tavrix_request_duration_seconds_bucket{group=\"driver_call\",le=\"0.0025\"} 1"));
    EXPECT_TRUE(
        Has(text, "tavrix_request_duration_seconds_bucket{group=\"driver_call\",le=\"+Inf\"} 1"));
    EXPECT_TRUE(Has(text, "tavrix_request_duration_seconds_count{group=\"driver_call\"} 1"));
    EXPECT_TRUE(Has(text, "tavrix_process_resident_memory_bytes 4096"));
    EXPECT_EQ(text.find("tavrix_process_threads"), std::string::npos);  // not given: left out
    EXPECT_EQ(text.back(), '\n');

    // With a state reported the sample line appears; before, only its TYPE line was there.
    gauges.transportState = 4;
    EXPECT_TRUE(
        Has(QNM::Metrics::PrometheusText(gauges, figures, process), "tavrix_transport_state 4"));
}

TEST(ItemsInTrack, TimesEachItemFromItsFirstEventToItsPocket) {
    QNM::Metrics::ItemsInTrack items;
    // Times are passed in, so a fixed point serves as the start and the test neither sleeps nor
    // depends on the real clock.
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    items.FirstEvent(7, start);
    items.FirstEvent(7, start + 1s);  // a later event of the same item
    items.FirstEvent(8, start + 2s);
    // 3 s from the first event; had the repeated event replaced it, this would be 2 s. InPocket
    // also removes the item, so asking again gives nothing.
    EXPECT_EQ(items.InPocket(7, start + 3s), std::chrono::nanoseconds(3s));
    EXPECT_EQ(items.InPocket(7, start + 4s), std::nullopt);  // counted once
    EXPECT_EQ(items.InPocket(9, start + 4s), std::nullopt);  // its first event was not seen
    // More items than the record holds: the oldest is forgotten, the newest kept.
    for (int id = 100; id < 120; ++id) items.FirstEvent(id, start + std::chrono::seconds(id));
    // Twenty further items push out number 100. Number 119 was first seen at start + 119 s, so at
    // start + 200 s it has taken 81 s.
    EXPECT_EQ(items.InPocket(100, start + 200s), std::nullopt);
    EXPECT_EQ(items.InPocket(119, start + 200s), std::chrono::nanoseconds(81s));
}

}  // namespace
