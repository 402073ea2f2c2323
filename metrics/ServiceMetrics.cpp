#include "metrics/ServiceMetrics.h"

namespace QNM::Metrics {

namespace {

// Bucket bounds in seconds. Requests the service answers itself take microseconds; a driver
// call up to a few seconds.
constexpr std::array<double, 16> kRequestBounds = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005,
                                                   0.01,   0.025,   0.05,   0.1,   0.25,   0.5,
                                                   1,      2.5,     5,      10};
// The teller application's answer to an event: a few milliseconds when it only records the
// event, seconds when someone looks at the item first.
constexpr std::array<double, 15> kEventAnswerBounds = {
    0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60};
// An item from the hopper to its pocket.
constexpr std::array<double, 12> kItemToPocketBounds = {0.05, 0.1, 0.25, 0.5, 1,   2.5,
                                                        5,    10,  30,   60,  120, 300};

}  // namespace

ServiceMetrics::ServiceMetrics()
    : eventAnswerDuration(kEventAnswerBounds), itemToPocketDuration(kItemToPocketBounds) {
    for (auto& histogram : requestDuration) histogram = std::make_unique<Histogram>(kRequestBounds);
}

void ServiceMetrics::Requested(std::string_view method, RequestResult result, RequestGroup group,
                               std::chrono::nanoseconds took) {
    requests.Add(requests.Find(method), static_cast<std::size_t>(result));
    requestDuration[static_cast<std::size_t>(group)]->Observe(took);
}

void ServiceMetrics::PublishDriver(std::optional<DriverLabels> driver) {
    m_Driver.store(driver ? std::make_shared<const DriverLabels>(std::move(*driver)) : nullptr);
}

std::shared_ptr<const DriverLabels> ServiceMetrics::Driver() const {
    return m_Driver.load();
}

ServiceMetrics& Metrics() {
    static ServiceMetrics metrics;
    return metrics;
}

std::uint64_t& DriverCallsOfThisThread() {
    thread_local std::uint64_t calls = 0;
    return calls;
}

void ItemsInTrack::FirstEvent(std::int32_t itemId, std::chrono::steady_clock::time_point when) {
    for (Entry& entry : m_Entries) {
        if (entry.used && entry.id == itemId) return;  // its first event was earlier
    }
    m_Entries[m_Next] = Entry{itemId, when, true};
    m_Next = (m_Next + 1) % m_Entries.size();
}

std::optional<std::chrono::nanoseconds> ItemsInTrack::InPocket(
    std::int32_t itemId, std::chrono::steady_clock::time_point when) {
    for (Entry& entry : m_Entries) {
        if (entry.used && entry.id == itemId) {
            entry.used = false;
            return std::chrono::duration_cast<std::chrono::nanoseconds>(when - entry.since);
        }
    }
    return std::nullopt;
}

}  // namespace QNM::Metrics
