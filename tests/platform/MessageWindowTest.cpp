// Message window: inline sends on the owner, blocking cross-thread sends, posts,
// the quit request, and sends that must fail once the pump has ended.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "platform/MessageWindow.h"

namespace {

using QNM::Platform::MessageWindow;
using namespace std::chrono_literals;

// The procedures below tell messages apart by number alone, so kEcho, kBlock, kHold and kOther
// must all stay different.
constexpr std::uint32_t kEcho = 0x8002;
constexpr std::uint32_t kBlock = 0x8003;

// Owns a window on a thread of its own and pumps it until told to quit.
class PumpThread {
public:
    // Returns only once the window exists on its own thread, so a test can use Window() and
    // OwnerId() straight away. The thread is started in the body, when every member, m_Release
    // included, has already been constructed.
    explicit PumpThread(MessageWindow::Procedure procedure) {
        std::promise<MessageWindow*> created;
        auto future = created.get_future();
        m_Thread = std::thread([this, procedure = std::move(procedure), &created]() mutable {
            MessageWindow window(std::move(procedure));
            // Written before the promise is fulfilled, so the constructor's wait on the future
            // makes it visible to the test thread without a lock.
            m_OwnerId = std::this_thread::get_id();
            created.set_value(&window);
            // A plain bool written by the owner thread: read it through PumpResult() only after
            // Finish or ReleaseAndJoin has joined that thread.
            m_PumpResult = window.Pump();
            // Keep the window alive until every sender of the test has returned.
            m_Release.get_future().wait();
        });
        m_Window = future.get();
    }
    // Covers a test that leaves early through a failed ASSERT: destroying a std::thread that is
    // still joinable ends the process. After Finish or ReleaseAndJoin the thread is no longer
    // joinable, so nothing is done twice.
    ~PumpThread() {
        if (m_Thread.joinable()) Finish();
    }
    // The quit request has to come first. The owner looks at m_Release only after Pump has
    // returned, so a join without it would wait forever.
    void Finish() {
        m_Window->PostQuit();
        ReleaseAndJoin();
    }
    // For tests that have already posted the quit request themselves. Call it once: a second
    // set_value on the same promise throws.
    void ReleaseAndJoin() {
        m_Release.set_value();
        m_Thread.join();
    }
    MessageWindow& Window() { return *m_Window; }
    std::thread::id OwnerId() const { return m_OwnerId; }
    bool PumpResult() const { return m_PumpResult; }

private:
    std::thread m_Thread;
    MessageWindow* m_Window = nullptr;
    std::thread::id m_OwnerId;
    bool m_PumpResult = false;
    std::promise<void> m_Release;
};

// Polls every millisecond for at most 60 seconds, then tests once more, so a condition that turns
// true right at the deadline still passes. A failed ASSERT here leaves only this helper; the
// calling test carries on with its next line.
void WaitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(condition());
}

TEST(MessageWindowTest, SendOnOwnerThreadRunsInlineWithoutPump) {
    int calls = 0;
    MessageWindow window([&](std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
        // A plain int is enough, because the procedure runs on this very thread, inside Send.
        ++calls;
        return static_cast<std::intptr_t>(message + wparam) + lparam;
    });
    const auto result = window.Send(10, 20, -3);
    ASSERT_TRUE(result.has_value());
    // 10 + 20 - 3 = 27, so all three arguments reached the procedure and its return value came
    // back.
    EXPECT_EQ(*result, 27);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(window.QueuedCount(), 0u);
}

TEST(MessageWindowTest, SendFromAnotherThreadRunsOnOwnerAndReturnsResult) {
    std::thread::id ranOn;
    PumpThread pump([&](std::uint32_t, std::uintptr_t wparam, std::intptr_t lparam) {
        // Written on the owner without a lock; the test reads it only after Send has returned,
        // which is after the procedure has finished.
        ranOn = std::this_thread::get_id();
        return static_cast<std::intptr_t>(wparam) * lparam;
    });
    const auto result = pump.Window().Send(kEcho, 6, -7);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, -42);
    EXPECT_EQ(ranOn, pump.OwnerId());
    EXPECT_NE(ranOn, std::this_thread::get_id());
    // Pointer-sized parameters pass whole: the highest bit and the lowest, at 32 and 64 bits.
    const std::intptr_t wide = std::numeric_limits<std::intptr_t>::min() + 0x5A5A;
    // Multiplying by 1 hands lparam back unchanged, so a parameter or a result cut to fewer bits
    // on the way would differ from `wide`.
    const auto big = pump.Window().Send(kEcho, 1, wide);
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(*big, wide);
    pump.Finish();
    EXPECT_TRUE(pump.PumpResult());
}

TEST(MessageWindowTest, SendBlocksUntilThePumpRunsIt) {
    // The owner is not pumping yet: the sender must wait for the pump to start.
    std::promise<MessageWindow*> created;
    // Holds the owner between creating the window and pumping it, which gives the sender time to
    // queue its message while nobody handles it.
    std::promise<void> startPump;
    std::thread owner([&] {
        MessageWindow window([](std::uint32_t, std::uintptr_t w, std::intptr_t) {
            return static_cast<std::intptr_t>(w);
        });
        created.set_value(&window);
        startPump.get_future().wait();
        window.Pump();
    });
    MessageWindow* window = created.get_future().get();
    std::atomic<bool> returned{false};
    std::optional<std::intptr_t> result;
    std::thread sender([&] {
        result = window->Send(kEcho, 5, 0);
        returned = true;
    });
    // Once the message is counted as queued, the sender is known to be inside Send. Checking
    // `returned` earlier could pass merely because the thread had not started yet.
    WaitUntil([&] { return window->QueuedCount() == 1; });
    EXPECT_FALSE(returned.load());
    startPump.set_value();
    // Joining first makes the plain optional `result` readable here.
    sender.join();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 5);
    // The last use of `window`: it lives on the owner's stack and is gone once that thread's Pump
    // returns.
    window->PostQuit();
    owner.join();
}

TEST(MessageWindowTest, ManySendersEachGetTheirOwnResult) {
    // Each answer is sender * 100000 + sequence, and the sequence stays below 300, so no two sends
    // expect the same value: sender 3 with sequence 14 expects 300014. An answer delivered to the
    // wrong sender is therefore noticed.
    constexpr int kSenders = 16;
    constexpr int kPerSender = 300;
    int handledSends = 0;  // owner thread only
    int handledPosts = 0;  // owner thread only
    PumpThread pump([&](std::uint32_t message, std::uintptr_t sender, std::intptr_t sequence) {
        if (message == kBlock) {
            ++handledPosts;
            // No send expects -1, so a post's return value handed to a waiting sender would count
            // as a wrong result.
            return std::intptr_t{-1};
        }
        ++handledSends;
        return static_cast<std::intptr_t>(sender * 100000) + sequence;
    });
    std::atomic<int> wrongResults{0};
    std::atomic<int> failedSends{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; i < kPerSender; ++i) {
                // The return value is not looked at here; a lost post shows up in the final count
                // of handledPosts.
                if (i % 7 == 0) pump.Window().Post(kBlock, static_cast<std::uintptr_t>(s), i);
                const auto r = pump.Window().Send(kEcho, static_cast<std::uintptr_t>(s), i);
                if (!r) {
                    ++failedSends;
                } else if (*r != s * 100000 + i) {
                    ++wrongResults;
                }
            }
        });
    }
    for (auto& t : senders) t.join();
    // Joins the owner, after which its plain counters can be read from this thread.
    pump.Finish();
    EXPECT_EQ(failedSends.load(), 0);
    EXPECT_EQ(wrongResults.load(), 0);
    EXPECT_EQ(handledSends, kSenders * kPerSender);
    // A post goes out for i = 0, 7, ... 294, which is 300 / 7 rounded up: (300 + 6) / 7 = 43 for
    // each sender, 688 in all.
    EXPECT_EQ(handledPosts, kSenders * ((kPerSender + 6) / 7));
}

TEST(MessageWindowTest, SendsFromOneSenderAreHandledInOrderSent) {
    constexpr int kSenders = 8;
    constexpr int kPerSender = 500;
    // Starting at -1 makes 0 the first sequence number expected from each sender.
    std::vector<int> lastSeen(kSenders, -1);  // owner thread only
    int outOfOrder = 0;                       // owner thread only
    PumpThread pump([&](std::uint32_t, std::uintptr_t sender, std::intptr_t sequence) {
        // A gap, a repeat or a swap all count: after 4 the next must be 5, so 6 is out of order.
        if (lastSeen[sender] + 1 != sequence) ++outOfOrder;
        lastSeen[sender] = static_cast<int>(sequence);
        return std::intptr_t{0};
    });
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; i < kPerSender; ++i) {
                // Posts and sends of one thread share one order.
                if (i % 2 == 0) {
                    // Even numbers are posted and odd ones sent, so a post overtaken by the send
                    // that follows it breaks the sequence. The last number, 499, is a send, so it
                    // has been handled by the time its thread ends.
                    pump.Window().Post(kEcho, static_cast<std::uintptr_t>(s), i);
                } else {
                    pump.Window().Send(kEcho, static_cast<std::uintptr_t>(s), i);
                }
            }
        });
    }
    for (auto& t : senders) t.join();
    // Uses 500 as its sequence number, which follows 499 and so does not count as out of order.
    pump.Window().Send(kEcho, 0, kPerSender);  // the last post of sender 0 is handled before this
    pump.Finish();
    EXPECT_EQ(outOfOrder, 0);
    // Sender 0 is left out because the extra send above moved its last number on to 500.
    for (int s = 1; s < kSenders; ++s) EXPECT_EQ(lastSeen[s], kPerSender - 1) << s;
}

TEST(MessageWindowTest, AProcedureThatHasNotReturnedHoldsOtherSendersBack) {
    std::promise<void> entered;
    std::promise<void> leave;
    auto leaveFuture = leave.get_future().share();
    std::atomic<bool> blockerDone{false};
    std::atomic<bool> secondRanBeforeBlockerDone{false};
    PumpThread pump([&](std::uint32_t message, std::uintptr_t, std::intptr_t) {
        if (message == kBlock) {
            entered.set_value();
            // Keeps the owner inside the procedure until the test lets it go; `entered` has
            // already told the test that it got here.
            leaveFuture.wait();
            blockerDone = true;
        } else if (!blockerDone) {
            secondRanBeforeBlockerDone = true;
        }
        return std::intptr_t{1};
    });
    std::thread first([&] { pump.Window().Send(kBlock, 0, 0); });
    // Without this wait the second send might be queued ahead of the blocking one, and would then
    // rightly run first.
    entered.get_future().wait();
    std::thread second([&] { pump.Window().Send(kEcho, 0, 0); });
    // The message being handled no longer counts as queued, so the 1 is the second send, waiting
    // behind the blocker.
    WaitUntil([&] { return pump.Window().QueuedCount() == 1; });
    leave.set_value();
    first.join();
    second.join();
    pump.Finish();
    EXPECT_FALSE(secondRanBeforeBlockerDone.load());
}

TEST(MessageWindowTest, QuitEndsThePumpOnceReachedAndLaterSendsFailAtOnce) {
    std::vector<std::intptr_t> handled;  // owner thread only
    PumpThread pump([&](std::uint32_t, std::uintptr_t, std::intptr_t lparam) {
        handled.push_back(lparam);
        return lparam;
    });
    pump.Window().Post(kEcho, 0, 1);
    pump.Window().Post(kEcho, 0, 2);
    // The quit request takes its place in the queue behind the two posts, which is why both are
    // still handled.
    pump.Window().PostQuit();
    WaitUntil([&] { return pump.Window().HasEnded(); });
    // Messages queued before the quit request were handled; the pump has ended.
    EXPECT_FALSE(pump.Window().Send(kEcho, 0, 3).has_value());
    EXPECT_FALSE(pump.Window().Post(kEcho, 0, 4));
    // Not Finish: the quit request has already been posted and only the release is left to do.
    pump.ReleaseAndJoin();
    EXPECT_TRUE(pump.PumpResult());
    EXPECT_EQ(handled, (std::vector<std::intptr_t>{1, 2}));
}

TEST(MessageWindowTest, SendsWaitingWhenThePumpEndsFailAtOnce) {
    std::promise<void> entered;
    std::promise<void> leave;
    auto leaveFuture = leave.get_future().share();
    std::atomic<int> calls{0};
    PumpThread pump([&](std::uint32_t message, std::uintptr_t, std::intptr_t) {
        ++calls;
        if (message == kBlock) {
            entered.set_value();
            leaveFuture.wait();
        }
        return std::intptr_t{7};
    });
    // A post, not a send, so that this thread stays free to queue the quit request and start the
    // senders while the owner is stuck.
    pump.Window().Post(kBlock, 0, 0);
    entered.get_future().wait();
    // Queued before any sender starts, so all six sends lie behind the quit request and the pump
    // ends before reaching them.
    pump.Window().PostQuit();
    constexpr int kWaiting = 6;
    std::atomic<int> failed{0};
    std::vector<std::thread> senders;
    for (int i = 0; i < kWaiting; ++i) {
        senders.emplace_back([&] {
            if (!pump.Window().Send(kEcho, 0, 0).has_value()) ++failed;
        });
    }
    // The quit request counts as queued too: 1 + 6 = 7. The blocking message is already running
    // and is not counted.
    WaitUntil([&] { return pump.Window().QueuedCount() == 1 + kWaiting; });
    leave.set_value();
    // The senders must come back while the owner is still waiting for its release: the end of the
    // pump frees them, not the window's destruction.
    for (auto& t : senders) t.join();
    pump.ReleaseAndJoin();
    EXPECT_EQ(failed.load(), kWaiting);
    // Only the blocking post ran; none of the six failed sends reached the procedure.
    EXPECT_EQ(calls.load(), 1);
}

TEST(MessageWindowTest, PumpOffTheOwnerThreadOrAfterItEndedReturnsFalse) {
    PumpThread pump([](std::uint32_t, std::uintptr_t, std::intptr_t) { return std::intptr_t{0}; });
    // This thread did not create the window, so the call returns false instead of pumping or
    // waiting.
    EXPECT_FALSE(pump.Window().Pump());
    pump.Finish();

    MessageWindow window(
        [](std::uint32_t, std::uintptr_t, std::intptr_t) { return std::intptr_t{0}; });
    // Queued ahead of time so that Pump finds it and returns true; with nothing queued this single
    // thread would wait in Pump with nobody to wake it.
    window.PostQuit();
    EXPECT_TRUE(window.Pump());
    EXPECT_FALSE(window.Pump());
    // The owner still reaches its own procedure directly.
    EXPECT_TRUE(window.Send(kEcho, 0, 0).has_value());
}

TEST(MessageWindowTest, AThrowingProcedureDoesNotStrandItsSender) {
    std::promise<MessageWindow*> created;
    std::promise<void> release;
    std::atomic<bool> caught{false};
    std::thread owner([&] {
        MessageWindow window(
            [](std::uint32_t message, std::uintptr_t, std::intptr_t) -> std::intptr_t {
                if (message == kBlock) throw std::runtime_error("boom");
                return 0;
            });
        created.set_value(&window);
        try {
            window.Pump();
        } catch (const std::runtime_error&) {
            caught = true;
        }
        // The exception left Pump without a quit request, so the owner asks for one and pumps
        // again to bring the window to its normal end.
        window.PostQuit();
        window.Pump();
        release.get_future().wait();  // the sender has returned
    });
    MessageWindow* window = created.get_future().get();
    // The exception itself surfaces from Pump on the owner; the sender only learns that there is
    // no result.
    EXPECT_FALSE(window->Send(kBlock, 0, 0).has_value());
    release.set_value();
    owner.join();
    EXPECT_TRUE(caught.load());
}

}  // namespace

namespace {

constexpr std::uint32_t kHold = 0x8001;
constexpr std::uint32_t kOther = 0x8004;

}  // namespace

// Held inside a procedure (as the driver thread is inside an event), the owner carries out the
// sends of one message number from other threads; posted messages and other numbers wait for
// the pump, and the hold ends when its condition turns false and the window is woken.
TEST(MessageWindowTest, ServeSentWhileRunsOnlyThatNumbersSendsUntilWoken) {
    std::atomic<bool> holding{true};
    std::atomic<bool> insideHold{false};
    std::mutex logLock;
    std::vector<std::pair<std::uint32_t, std::uintptr_t>> log;  // logLock
    // Set only after the pump thread has been built. The procedure uses it for kHold alone, and
    // that is first sent after the assignment.
    MessageWindow* window = nullptr;
    PumpThread pump([&](std::uint32_t message, std::uintptr_t wparam, std::intptr_t) {
        {
            // The lock covers only the log entry. ServeSentWhile calls this same procedure again
            // on the same thread, and a std::mutex still held there would be locked twice.
            std::lock_guard lock(logLock);
            log.emplace_back(message, wparam);
        }
        if (message == kHold) {
            insideHold = true;
            window->ServeSentWhile(kEcho, [&] { return holding.load(); });
            insideHold = false;
        }
        return static_cast<std::intptr_t>(wparam) * 10;
    });
    window = &pump.Window();

    // Needs a thread of its own, since this send returns only when the hold is over.
    auto held = std::async(std::launch::async, [&] { return window->Send(kHold, 1, 0); });
    WaitUntil([&] { return insideHold.load(); });
    // It has the number being served, yet must wait for the pump because it was posted and not
    // sent.
    ASSERT_TRUE(window->Post(kEcho, 2, 0));
    auto other = std::async(std::launch::async, [&] { return window->Send(kOther, 3, 0); });
    // The post of kEcho and the send of kOther: neither may be taken from the queue during the
    // hold.
    WaitUntil([&] { return window->QueuedCount() == 2; });
    // Served at once, while the owner is still held.
    const auto echoed = window->Send(kEcho, 4, 0);
    ASSERT_TRUE(echoed.has_value());
    EXPECT_EQ(*echoed, 40);
    EXPECT_TRUE(insideHold.load());
    EXPECT_EQ(window->QueuedCount(), 2u);

    // Cleared before Wake, so that the woken owner finds the condition false. The other way round
    // it could test too early and go back to waiting.
    holding = false;
    window->Wake();
    EXPECT_EQ(held.get(), std::optional<std::intptr_t>(10));
    EXPECT_EQ(other.get(), std::optional<std::intptr_t>(30));
    pump.Finish();
    // The served send 4 overtakes 2 and 3, which were queued earlier; those two then follow in
    // their own order once the pump goes on.
    const std::vector<std::pair<std::uint32_t, std::uintptr_t>> expected{
        {kHold, 1}, {kEcho, 4}, {kEcho, 2}, {kOther, 3}};
    EXPECT_EQ(log, expected);
}

TEST(MessageWindowTest, ServeSentWhileOffTheOwnerOrAfterThePumpReturnsAtOnce) {
    PumpThread pump([](std::uint32_t, std::uintptr_t, std::intptr_t) { return 0; });
    int tested = 0;
    // The condition would hold forever, so a call that did wait would hang the test; counting its
    // calls shows that it is not even asked.
    pump.Window().ServeSentWhile(kEcho, [&] {
        ++tested;
        return true;
    });
    EXPECT_EQ(tested, 0);  // not the owner: nothing is served, nothing waits

    MessageWindow own([](std::uint32_t, std::uintptr_t, std::intptr_t) { return 0; });
    own.PostQuit();
    ASSERT_TRUE(own.Pump());
    own.ServeSentWhile(kEcho, [&] {
        ++tested;
        return true;
    });
    EXPECT_EQ(tested, 0);  // the pump has ended
}

// The window system's own window behind a MessageWindow (Windows): what a driver library sends
// to its handle with the system's call runs on the owner while the pump runs, and fails at once
// after the pump has ended. Where the system has no windows there is no handle to send to.
TEST(MessageWindowSystemTest, LibrarySendsReachTheOwnerOnlyWhereTheSystemHasWindows) {
    if (!QNM::Platform::SystemHasWindows()) {
        MessageWindow window([](std::uint32_t, std::uintptr_t, std::intptr_t) { return 0; });
        // Without system windows the handle is null, and both the query and the send have to
        // answer false for it.
        EXPECT_EQ(window.SystemHandle(), nullptr);
        EXPECT_FALSE(QNM::Platform::IsSystemWindow(window.SystemHandle()));
        EXPECT_FALSE(QNM::Platform::SendToSystemWindow(window.SystemHandle(), kEcho, 1, 2));
        return;
    }
    std::mutex mutex;
    std::vector<std::thread::id> ranOn;
    PumpThread pump([&](std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
        // The test thread reads ranOn while the pump is still running, so both sides take the
        // lock.
        std::lock_guard lock(mutex);
        ranOn.push_back(std::this_thread::get_id());
        return static_cast<std::intptr_t>(message == kEcho ? wparam * 1000 : 0) + lparam;
    });
    void* handle = pump.Window().SystemHandle();
    ASSERT_NE(handle, nullptr);
    EXPECT_TRUE(QNM::Platform::IsSystemWindow(handle));

    constexpr int kSenders = 16;
    constexpr int kSendsEach = 50;
    std::atomic<int> wrong{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (int i = 0; i < kSendsEach; ++i) {
                // No send expects -1, so a result left unwritten is counted as wrong. The expected
                // values differ by sender and number: sender 3 with i = 14 gets 3014.
                std::intptr_t result = -1;
                const bool sent = QNM::Platform::SendToSystemWindow(
                    handle, kEcho, static_cast<std::uintptr_t>(s), i, &result);
                if (!sent || result != s * 1000 + i) ++wrong;
            }
        });
    }
    for (std::thread& t : senders) t.join();
    EXPECT_EQ(wrong.load(), 0);
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(ranOn.size(), static_cast<std::size_t>(kSenders * kSendsEach));
        for (const auto& id : ranOn) EXPECT_EQ(id, pump.OwnerId());
    }

    // A system message that is no application message gets the system's handling, not the
    // procedure's: WM_NULL (0) answers 0 and is not seen.
    std::intptr_t nullAnswer = -1;
    EXPECT_TRUE(QNM::Platform::SendToSystemWindow(handle, 0, 0, 0, &nullAnswer));
    EXPECT_EQ(nullAnswer, 0);

    pump.Window().PostQuit();
    WaitUntil([&] { return pump.Window().HasEnded(); });
    // The system's window must disappear when the pump ends, while the MessageWindow itself still
    // exists: the owner is not released until further down.
    WaitUntil([&] { return !QNM::Platform::IsSystemWindow(handle); });
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(QNM::Platform::SendToSystemWindow(handle, kEcho, 1, 2));
    // Failing is not enough: a send to the vanished window must come back promptly rather than sit
    // out a long wait.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    pump.ReleaseAndJoin();
    EXPECT_TRUE(pump.PumpResult());
    std::lock_guard lock(mutex);
    // Still 800, so neither message 0 nor the send after the end reached the procedure.
    EXPECT_EQ(ranOn.size(), static_cast<std::size_t>(kSenders * kSendsEach));
}
