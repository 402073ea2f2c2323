// What the service tells the service manager, received on a real datagram socket: readiness,
// status lines, the stop, and keep-alives only while the message loop and the driver thread
// answer (stand-in probes that answer, hang or wait for a client).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "service/ServiceMonitor.h"
#include "tests/platform/NotifyReceiver.h"

using QNM::Service::ServiceMonitor;
using QNM::Service::ServiceProbes;

namespace {

using namespace std::chrono_literals;
using tavrix_test::Receiver;
using tavrix_test::ScopedVariable;

// Stand-ins for the running service's parts, each of which may answer or hang.
class FakeService {
public:
    ~FakeService() { Release(); }

    // The probes capture this object's address, so it must outlive the monitor that uses them. The
    // tests ensure that by creating the monitor after it.
    ServiceProbes Probes() {
        ServiceProbes probes;
        probes.clientConnected = [this] { return client.load(); };
        probes.eventOutstanding = [this] { return event.load(); };
        // When the loop answers, the callback runs at once on the caller's thread. Otherwise it is
        // kept, unanswered, until Release(). The count goes up first, so a probe that hangs is
        // counted too.
        probes.probeMessageLoop = [this](std::function<void()> answered) {
            ++loopProbes;
            if (loopAnswers) {
                answered();
            } else {
                std::lock_guard lock(m_Mutex);
                m_Held.push_back(std::move(answered));
            }
        };
        probes.transportState = [this]() -> std::optional<std::int32_t> {
            ++driverQueries;
            std::unique_lock lock(m_Mutex);
            // Blocks the calling thread like a driver that hangs. Setting driverAnswers to true
            // later does not wake a waiter by itself; Release() does.
            m_Released.wait(lock, [this] { return driverAnswers.load() || m_Release; });
            // An unreachable driver returns at once with no state, which is a different failure
            // from the hang above.
            if (!driverReachable) return std::nullopt;
            return state.load();
        };
        return probes;
    }

    // Lets every held probe answer (before the monitor is finished).
    void Release() {
        std::vector<std::function<void()>> held;
        {
            std::lock_guard lock(m_Mutex);
            // Set under the mutex, so that a thread between checking the condition and going to
            // sleep cannot miss the wake-up. It is never reset: after a release no driver query
            // blocks again, even with driverAnswers still false.
            m_Release = true;
            held.swap(m_Held);
        }
        m_Released.notify_all();
        // The answers run outside the lock, because an answer that led to another probe would need
        // the same mutex. The swap has emptied m_Held, so a second Release() calls nothing twice.
        for (auto& answer : held) answer();
    }

    std::atomic<bool> client{false};
    std::atomic<bool> event{false};
    std::atomic<bool> loopAnswers{true};
    std::atomic<bool> driverAnswers{true};
    std::atomic<bool> driverReachable{true};
    std::atomic<std::int32_t> state{4};
    std::atomic<int> loopProbes{0};
    std::atomic<int> driverQueries{0};

private:
    std::mutex m_Mutex;
    std::condition_variable m_Released;
    std::vector<std::function<void()>> m_Held;
    bool m_Release = false;
};

bool Notify(const std::string& assignments) {
#if defined(_WIN32)
    // Windows' service manager hears from the service framework: the monitor's notifications
    // go to the test's receiver as they are sent.
    return Receiver::Deliver(assignments);
#else
    // This reaches the test because the fixture points NOTIFY_SOCKET at its receiver.
    return QNM::Platform::NotifyServiceManager(assignments);
#endif
}

// Collects datagrams until one equals `until` (returned as the last element) or `wait` ends.
std::vector<std::string> Collect(Receiver& receiver, std::chrono::milliseconds wait,
                                 const std::string& until = {}) {
    std::vector<std::string> got;
    // One deadline covers the whole collection. Each read gets only the time that is left, so a
    // steady stream of datagrams cannot prolong it.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms) return got;
        auto next = receiver.Next(left);
        if (!next) return got;
        got.push_back(*next);
        // Without an `until` text the loop goes on for the whole time, which is how the tests show
        // that nothing more arrives.
        if (!until.empty() && *next == until) return got;
    }
}

int CountOf(const std::vector<std::string>& messages, const std::string& message) {
    int n = 0;
    for (const auto& m : messages) n += m == message ? 1 : 0;
    return n;
}

// Waits for `count` keep-alives; false when they do not come within `wait`.
bool KeepAlivesArrive(Receiver& receiver, int count, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    int seen = 0;
    while (seen < count && std::chrono::steady_clock::now() < deadline) {
        auto next = receiver.Next(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()));
        // Other messages are read and dropped, so a status line that arrives meanwhile is lost to
        // later checks. A read that times out gives an empty optional, which equals no text and is
        // not counted.
        if (next == "WATCHDOG=1") ++seen;
    }
    return seen >= count;
}

class ServiceMonitorTest : public ::testing::Test {
protected:
    // The order matters: the receiver must exist before its address goes into the variable, and
    // since members are destroyed in reverse, the variable is put back before the receiver goes.
    Receiver m_Receiver{true};
    ScopedVariable m_Socket{"NOTIFY_SOCKET", m_Receiver.Address().c_str()};
    FakeService m_Service;
};

TEST_F(ServiceMonitorTest, ReadyStatusKeepAlivesAndStop) {
    ASSERT_TRUE(m_Receiver.Bound());
    ServiceMonitor monitor(m_Service.Probes(), Notify);
    monitor.Ready(true, 40ms);
    // The first message goes out before the driver has answered, so it cannot name a state yet.
    EXPECT_EQ(m_Receiver.Next(2s),
              "READY=1\nSTATUS=No client connected; transport state not known yet");
    auto seen =
        Collect(m_Receiver, 5s, "STATUS=No client connected; transport state 4 (ReadyToFeed)");
    // back() on an empty vector is undefined, so the test has to end here if nothing came.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), "STATUS=No client connected; transport state 4 (ReadyToFeed)");
    EXPECT_TRUE(KeepAlivesArrive(m_Receiver, 3, 5s));

    // Nothing tells the monitor of the change; it has to notice it through its probes and send a
    // new status line.
    m_Service.client = true;
    seen = Collect(m_Receiver, 5s, "STATUS=Client connected; transport state 4 (ReadyToFeed)");
    EXPECT_EQ(seen.back(), "STATUS=Client connected; transport state 4 (ReadyToFeed)");
    m_Service.state = 5;
    seen = Collect(m_Receiver, 5s, "STATUS=Client connected; transport state 5 (Feeding)");
    EXPECT_EQ(seen.back(), "STATUS=Client connected; transport state 5 (Feeding)");

    monitor.Stopping();
    seen = Collect(m_Receiver, 5s, "STOPPING=1\nSTATUS=Stopping: bringing the scanner to rest");
    EXPECT_EQ(seen.back(), "STOPPING=1\nSTATUS=Stopping: bringing the scanner to rest");
    // Nothing after the stop began: no keep-alive, no status line.
    EXPECT_EQ(Collect(m_Receiver, 300ms), std::vector<std::string>{});
    m_Service.Release();
    monitor.Finish();
}

TEST_F(ServiceMonitorTest, KeepAlivesOnlyWhileBothPartsAnswerOrWaitForTheClient) {
    ASSERT_TRUE(m_Receiver.Bound());
    struct Case {
        const char* name;
        bool driverLoaded;
        bool loopAnswers;
        bool driverAnswers;
        bool driverReachable;
        bool event;
        bool client;
        bool fed;
    } const cases[] = {
        {"both answer", true, true, true, true, false, false, true},
        {"message loop hangs", true, false, true, true, false, false, false},
        {"driver thread hangs", true, true, false, true, false, false, false},
        {"driver thread no longer pumps", true, true, true, false, false, false, false},
        {"both wait for the client's answer to an event", true, false, false, true, true, true,
         true},
        {"an event outstanding without a client is a hang", true, false, false, true, true, false,
         false},
        {"no driver library: only the message loop counts", false, true, false, true, false, false,
         true},
        {"no driver library, message loop hangs", false, false, true, true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new one for each case, so its counters start at 0. It stands before the monitor and is
        // therefore destroyed after it.
        FakeService service;
        service.loopAnswers = c.loopAnswers;
        service.driverAnswers = c.driverAnswers;
        service.driverReachable = c.driverReachable;
        service.event = c.event;
        service.client = c.client;
        ServiceMonitor monitor(service.Probes(), Notify);
        monitor.Ready(c.driverLoaded, 40ms);
        // If nothing arrives, the empty text does not start with READY=1, so a timeout fails here
        // as well.
        ASSERT_EQ(m_Receiver.Next(2s).value_or("").rfind("READY=1\n", 0), 0u);
        // The first keep-alive comes before anything was asked; after that only answers count.
        EXPECT_TRUE(KeepAlivesArrive(m_Receiver, 1, 5s));
        if (c.fed) {
            EXPECT_TRUE(KeepAlivesArrive(m_Receiver, 4, 5s));
        } else {
            // Ten intervals of 40 ms pass without a single keep-alive.
            EXPECT_EQ(CountOf(Collect(m_Receiver, 400ms), "WATCHDOG=1"), 0);
        }
        if (!c.driverLoaded) {
            EXPECT_EQ(service.driverQueries.load(), 0);
        }
        // A hanging part is asked once and not again until it answers.
        if (!c.loopAnswers) {
            EXPECT_EQ(service.loopProbes.load(), 1);
        }
        // Without a driver library the driver is not asked at all, so the case that combines this
        // with a silent driver expects 0 queries and is left out here.
        if (!c.driverAnswers && c.driverLoaded) {
            EXPECT_EQ(service.driverQueries.load(), 1);
        }
        monitor.Stopping();
        // A driver query that is still blocked would otherwise stay blocked during Finish().
        service.Release();
        monitor.Finish();
        // All cases share one receiver. What this monitor sent at its stop must be read away, or
        // the next case would take it for its READY message.
        Collect(m_Receiver, 100ms);
    }
}

TEST_F(ServiceMonitorTest, AHangThatEndsBringsTheKeepAlivesBack) {
    ASSERT_TRUE(m_Receiver.Bound());
    m_Service.driverAnswers = false;
    ServiceMonitor monitor(m_Service.Probes(), Notify);
    monitor.Ready(true, 40ms);
    EXPECT_TRUE(KeepAlivesArrive(m_Receiver, 1, 5s));
    EXPECT_EQ(CountOf(Collect(m_Receiver, 300ms), "WATCHDOG=1"), 0);
    // The query that hangs now returns, and later ones no longer wait, although driverAnswers
    // stays false. That also lets Finish() below go without another release.
    m_Service.Release();
    EXPECT_TRUE(KeepAlivesArrive(m_Receiver, 3, 5s));
    monitor.Stopping();
    monitor.Finish();
}

TEST_F(ServiceMonitorTest, WithoutAWatchdogOnlyStatusLinesAndNoMessageLoopProbes) {
    ASSERT_TRUE(m_Receiver.Bound());
    ServiceMonitor monitor(m_Service.Probes(), Notify);
    // An interval of 0 means that no watchdog is wanted. The driver is still asked, because the
    // status line needs its state, but the message loop is left alone.
    monitor.Ready(true, 0ms);
    auto seen =
        Collect(m_Receiver, 5s, "STATUS=No client connected; transport state 4 (ReadyToFeed)");
    EXPECT_EQ(seen.back(), "STATUS=No client connected; transport state 4 (ReadyToFeed)");
    EXPECT_EQ(CountOf(seen, "WATCHDOG=1"), 0);
    EXPECT_EQ(CountOf(Collect(m_Receiver, 300ms), "WATCHDOG=1"), 0);
    EXPECT_EQ(m_Service.loopProbes.load(), 0);
    monitor.Stopping();
    monitor.Finish();
}

TEST_F(ServiceMonitorTest, AMonitorThatWasNeverReadySendsNothing) {
    ASSERT_TRUE(m_Receiver.Bound());
    {
        ServiceMonitor monitor(m_Service.Probes(), Notify);
        monitor.Stopping();
        monitor.Finish();
    }
    EXPECT_EQ(Collect(m_Receiver, 200ms), std::vector<std::string>{});
    EXPECT_EQ(m_Service.loopProbes.load(), 0);
    EXPECT_EQ(m_Service.driverQueries.load(), 0);
}

TEST(ServiceMonitorStatusTest, StatusLines) {
    struct Case {
        bool client;
        bool driverLoaded;
        std::optional<std::int32_t> state;
        bool event;
        const char* text;
    } const cases[] = {
        {false, true, std::nullopt, false, "No client connected; transport state not known yet"},
        {true, true, 0, false, "Client connected; transport state 0 (ShutDown)"},
        {true, true, 7, false, "Client connected; transport state 7 (ShuttingDown)"},
        {true, true, 6, true,
         "Client connected; transport state 6 (Exception); an event waits for the client's "
         "answer"},
        {true, true, 42, false, "Client connected; transport state 42"},
        {false, true, -1, false, "No client connected; transport state -1"},
        {false, false, std::nullopt, false,
         "No client connected; driver library not loaded, running without a scanner"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ServiceMonitor::StatusText(c.client, c.driverLoaded, c.state, c.event), c.text);
    }
}

}  // namespace
