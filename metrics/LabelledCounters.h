// A family of counters told apart by one label (a method, an event, a pocket): label values are
// added as they first occur, up to a fixed number, and found again without a lock; each value
// has `Columns` counters (for example one per result). Values past the capacity, and those
// FindOrOverflow is not allowed to add, count under the overflow label, so a family never grows
// beyond a few dozen series whatever a client or a driver sends.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "metrics/Histogram.h"

namespace QNM::Metrics {

// The label texts a family keeps; longer ones count under the overflow label.
inline constexpr std::size_t kLongestLabel = 47;

// Fills `out` with `text` and its terminating NUL; false when it does not fit.
bool CopyLabel(std::string_view text, char* out, std::size_t size);

template <std::size_t Columns>
class LabelledCounters {
public:
    static constexpr std::size_t kCapacity = 48;

    // Slot 0 is the overflow label's.
    explicit LabelledCounters(std::string_view overflowLabel) {
        CopyLabel(overflowLabel, m_Slots[0].label.data(), m_Slots[0].label.size());
        m_Used.store(1, std::memory_order_release);
    }
    LabelledCounters(const LabelledCounters&) = delete;
    LabelledCounters& operator=(const LabelledCounters&) = delete;

    // The slot of `label`, or the overflow slot (0) when it has none. Lock-free, any thread.
    std::size_t Find(std::string_view label) const {
        const std::size_t used = m_Used.load(std::memory_order_acquire);
        for (std::size_t i = 1; i < used; ++i) {
            if (label == std::string_view(m_Slots[i].label.data())) return i;
        }
        return 0;
    }

    // The slot of `label`, added when it has none yet and there is room. Lock-free when it is
    // there; the first occurrence takes the adders' lock (never held by anything else).
    std::size_t FindOrAdd(std::string_view label) {
        const std::size_t found = Find(label);
        if (found != 0 || label == std::string_view(m_Slots[0].label.data())) return found;
        std::lock_guard<std::mutex> lock(m_AddLock);
        const std::size_t used = m_Used.load(std::memory_order_relaxed);
        for (std::size_t i = 1; i < used; ++i) {
            if (label == std::string_view(m_Slots[i].label.data())) return i;
        }
        if (used == kCapacity) return 0;
        if (!CopyLabel(label, m_Slots[used].label.data(), m_Slots[used].label.size())) return 0;
        m_Used.store(used + 1, std::memory_order_release);
        return used;
    }

    // Any thread.
    void Add(std::size_t slot, std::size_t column = 0, std::uint64_t amount = 1) {
        m_Slots[slot].counts[column].fetch_add(amount, std::memory_order_relaxed);
    }

    // Reading, any thread: slots 0 to Used() - 1.
    std::size_t Used() const { return m_Used.load(std::memory_order_acquire); }
    std::string_view Label(std::size_t slot) const { return m_Slots[slot].label.data(); }
    std::uint64_t Value(std::size_t slot, std::size_t column = 0) const {
        return m_Slots[slot].counts[column].load(std::memory_order_relaxed);
    }

private:
    // A label's text is written once, before m_Used publishes it, and never again; each slot's
    // counters are atomics on lines of their own.
    struct alignas(kCacheLine) Slot {
        std::array<std::atomic<std::uint64_t>, Columns> counts{};
        std::array<char, kLongestLabel + 1> label{};
    };
    std::array<Slot, kCapacity> m_Slots{};
    std::atomic<std::size_t> m_Used{0};  // published with release after the slot's label
    std::mutex m_AddLock;                // serialises the adders only
};

}  // namespace QNM::Metrics
