// The service's figures for monitors, one set per process: what each part counts (client
// sessions and refusals, requests, driver events, items, exceptions, image quality failures)
// and times (requests, the client's answers to events, items on their way to the pocket). All
// of it is atomics, so counting never takes a lock and reading never waits for the counting
// threads; the counters only ever grow during a run.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "metrics/Histogram.h"
#include "metrics/LabelledCounters.h"

namespace QNM::Metrics {

// Why a connection was refused; the label values in this order.
enum class Refusal : std::size_t { SecondClient, Origin, AccessList, BadHandshake };
inline constexpr std::array<const char*, 4> kRefusalLabels = {"second_client", "origin",
                                                              "access_list", "bad_handshake"};

// How a request ended: a result "true" (or any other result than "false"), "false", or a
// JSON-RPC error answer; the label values in this order.
enum class RequestResult : std::size_t { True, False, Error };
inline constexpr std::array<const char*, 3> kRequestResultLabels = {"true", "false", "error"};

// Whether the service answered a request itself or called the driver for it.
enum class RequestGroup : std::size_t { OwnAnswer, DriverCall };
inline constexpr std::array<const char*, 2> kRequestGroupLabels = {"own_answer", "driver_call"};

// The exception kinds counted apart.
enum class TransportException : std::size_t { Jam, DoubleFeed };

// The driver library as the monitors name it; replaced as a whole when a library is loaded.
struct DriverLabels {
    std::string version;
    bool simulated = false;
};

// A counter written by one kind of thread, on a line of its own.
struct alignas(kCacheLine) AlignedCounter {
    std::atomic<std::uint64_t> value{0};
    void Add(std::uint64_t amount = 1) { value.fetch_add(amount, std::memory_order_relaxed); }
    std::uint64_t Read() const { return value.load(std::memory_order_relaxed); }
};

class ServiceMetrics {
public:
    ServiceMetrics();
    ServiceMetrics(const ServiceMetrics&) = delete;
    ServiceMetrics& operator=(const ServiceMetrics&) = delete;

    // The server's worker threads.
    AlignedCounter clientSessions;
    std::array<AlignedCounter, kRefusalLabels.size()> refusals;
    void Refused(Refusal why) { refusals[static_cast<std::size_t>(why)].Add(); }

    // The executor's worker, or the driver thread during an event. Methods are added by the
    // method table as it is filled; a name that is none of them counts as "unknown".
    LabelledCounters<kRequestResultLabels.size()> requests{"unknown"};
    std::array<std::unique_ptr<Histogram>, kRequestGroupLabels.size()> requestDuration;
    void Requested(std::string_view method, RequestResult result, RequestGroup group,
                   std::chrono::nanoseconds took);

    // The driver thread.
    LabelledCounters<1> events{"other"};
    LabelledCounters<1> itemsInPocket{"other"};
    std::array<AlignedCounter, 2> exceptions;  // by TransportException
    LabelledCounters<1> iqaFailures{"other"};
    Histogram eventAnswerDuration;
    Histogram itemToPocketDuration;

    // The driver library loaded now (none while none is); written by the driver thread, read by
    // the monitors' threads.
    void PublishDriver(std::optional<DriverLabels> driver);
    std::shared_ptr<const DriverLabels> Driver() const;

    // When the service started, in 100-nanosecond units since 1970 (0 before it did).
    std::atomic<std::int64_t> startTime100ns{0};

private:
    std::atomic<std::shared_ptr<const DriverLabels>> m_Driver;  // atomic on its own
};

// The process's one set.
ServiceMetrics& Metrics();

// The driver calls made by the calling thread so far; the driver wrapper counts each one, and
// the message loop tells from it whether a request called the driver.
std::uint64_t& DriverCallsOfThisThread();

// A moment on the steady clock, for the durations above.
inline std::chrono::steady_clock::time_point Now() {
    return std::chrono::steady_clock::now();
}

// The driver's items from their first event to their pocket: the driver thread's own record of
// the few items in the track at one time (the oldest is forgotten when more are).
class ItemsInTrack {
public:
    void FirstEvent(std::int32_t itemId, std::chrono::steady_clock::time_point when);
    // How long the item took since its first event; none when its first event was not seen.
    std::optional<std::chrono::nanoseconds> InPocket(std::int32_t itemId,
                                                     std::chrono::steady_clock::time_point when);

private:
    struct Entry {
        std::int32_t id = 0;
        std::chrono::steady_clock::time_point since;
        bool used = false;
    };
    std::array<Entry, 16> m_Entries{};  // driver thread
    std::size_t m_Next = 0;             // driver thread
};

}  // namespace QNM::Metrics
