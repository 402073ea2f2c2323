/*
 * Counts each duration in exactly one bucket and sums the buckets only on reading, which keeps an
 * observation down to two relaxed additions.
 */
#include "metrics/Histogram.h"

#include <algorithm>
#include <stdexcept>

namespace QNM::Metrics {

Histogram::Histogram(std::span<const double> upperBoundsSeconds) : m_Bounds(upperBoundsSeconds) {
    if (m_Bounds.size() > kMaxBounds || !std::is_sorted(m_Bounds.begin(), m_Bounds.end())) {
        throw std::logic_error("a histogram takes at most 20 ascending bounds");
    }
    for (std::size_t i = 0; i < m_Bounds.size(); ++i) {
        m_BoundsNs[i] = static_cast<std::int64_t>(m_Bounds[i] * 1e9);
    }
}

void Histogram::Observe(std::chrono::nanoseconds duration) {
    // A negative duration counts as 0; cast to unsigned, it would wrap the sum.
    const std::int64_t ns = std::max<std::int64_t>(0, duration.count());
    // Bounds are inclusive. With 0.25 and 0.5 s, 250 ms goes to bucket 0, 300 ms to 1 and 2 s to
    // 2, the +Inf bucket.
    std::size_t bucket = 0;
    while (bucket < m_Bounds.size() && ns > m_BoundsNs[bucket]) ++bucket;
    m_Buckets[bucket].fetch_add(1, std::memory_order_relaxed);
    m_SumNs.fetch_add(static_cast<std::uint64_t>(ns), std::memory_order_relaxed);
}

Histogram::Reading Histogram::Read() const {
    Reading reading;
    reading.cumulative.reserve(m_Bounds.size() + 1);
    std::uint64_t running = 0;
    for (std::size_t i = 0; i <= m_Bounds.size(); ++i) {
        running += m_Buckets[i].load(std::memory_order_relaxed);
        reading.cumulative.push_back(running);
    }
    reading.count = running;
    // Loaded apart from the buckets, so it may differ by observations still under way.
    reading.sumSeconds = static_cast<double>(m_SumNs.load(std::memory_order_relaxed)) / 1e9;
    return reading;
}

}  // namespace QNM::Metrics
