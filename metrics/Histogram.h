// A duration histogram with fixed bucket bounds that any thread observes into without a lock,
// and that a monitor reads at any moment: cumulative bucket counts that never go backwards.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace QNM::Metrics {

// Line size of the machines the service runs on; counters written by different threads sit on
// lines of their own.
inline constexpr std::size_t kCacheLine = 64;

class Histogram {
public:
    static constexpr std::size_t kMaxBounds = 20;

    // `upperBoundsSeconds`: ascending, at most kMaxBounds, alive as long as the histogram (a
    // constant table); the +Inf bucket is added.
    explicit Histogram(std::span<const double> upperBoundsSeconds);
    Histogram(const Histogram&) = delete;
    Histogram& operator=(const Histogram&) = delete;

    // Any thread.
    void Observe(std::chrono::nanoseconds duration);

    struct Reading {
        std::vector<std::uint64_t> cumulative;  // one per bound, then +Inf (== count)
        std::uint64_t count = 0;
        double sumSeconds = 0;
    };
    // Any thread; the count is the sum of the buckets read, so it always equals +Inf's.
    Reading Read() const;
    std::span<const double> Bounds() const { return m_Bounds; }

private:
    std::span<const double> m_Bounds;                   // set at construction
    std::array<std::int64_t, kMaxBounds> m_BoundsNs{};  // set at construction
    // Atomics, written by the observing threads; the row on lines of its own.
    alignas(kCacheLine) std::array<std::atomic<std::uint64_t>, kMaxBounds + 1> m_Buckets{};
    std::atomic<std::uint64_t> m_SumNs{0};
};

}  // namespace QNM::Metrics
