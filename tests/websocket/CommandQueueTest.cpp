// The thread-safe queue behind CommandQueue: order, shut-down and the hand-off between pop and
// WaitPop under concurrency.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "websocket/ThreadSafeQueue.h"

using QNM::WebSocket::ThreadSafeQueue;

namespace {

using namespace std::chrono_literals;
using StringQueue = ThreadSafeQueue<std::string>;

// Takes one element either way; the two kinds must behave alike on a non-empty queue.
bool Take(StringQueue& queue, bool wait, std::string& out) {
    // With wait set this blocks while the queue is empty and still open, so callers ask for it
    // only when an element is queued.
    return wait ? queue.WaitPop(out) : queue.pop(out);
}

TEST(CommandQueueTest, PopOnAnEmptyQueueReturnsAtOnceAndLeavesTheOutputAlone) {
    StringQueue queue;
    std::string out = "untouched";
    EXPECT_FALSE(queue.pop(out));
    EXPECT_EQ(out, "untouched");
}

TEST(CommandQueueTest, ElementsComeOutInOrderWhicheverOperationTakesThem) {
    // The third take uses the opposite kind of the second, so each pass mixes both: false and true
    // give pop, WaitPop, pop.
    for (bool firstWaits : {false, true}) {
        for (bool secondWaits : {false, true}) {
            StringQueue queue;
            queue.push("{\"id\":1}");
            queue.push("");
            queue.push("{\"id\":2}");
            std::string out;
            ASSERT_TRUE(Take(queue, firstWaits, out));
            EXPECT_EQ(out, "{\"id\":1}");
            out = "not empty";
            ASSERT_TRUE(Take(queue, secondWaits, out));
            EXPECT_EQ(out, "") << "an empty text is an element";
            ASSERT_TRUE(Take(queue, !secondWaits, out));
            EXPECT_EQ(out, "{\"id\":2}");
            EXPECT_FALSE(queue.pop(out));
        }
    }
}

TEST(CommandQueueTest, WaitPopReturnsTheNextPushedElement) {
    StringQueue queue;
    // The push may come before or after this thread blocks, and WaitPop must deliver either way.
    // The future is declared after the queue, so it is destroyed first, and its destructor waits
    // for the thread still using the queue.
    auto waiter = std::async(std::launch::async, [&] {
        std::string out;
        const bool got = queue.WaitPop(out);
        return std::make_pair(got, out);
    });
    queue.push("answer");
    ASSERT_EQ(waiter.wait_for(60s), std::future_status::ready);
    const auto [got, out] = waiter.get();
    EXPECT_TRUE(got);
    EXPECT_EQ(out, "answer");
}

TEST(CommandQueueTest, ShutdownHandsOutWhatRemainsThenReleasesWaitersAndRefusesPushes) {
    StringQueue queue;
    queue.push("a");
    queue.push("b");
    queue.shutdown();
    try {
        queue.push("c");
        ADD_FAILURE() << "push after shutdown must throw";
    } catch (const StringQueue::QueueException& error) {
        EXPECT_STREQ(error.what(), "Queue is being shutdown or is shutdown.");
    }
    std::string out;
    // Elements queued before the shutdown stay available to both operations, and the refused "c"
    // must not turn up after "b".
    ASSERT_TRUE(queue.WaitPop(out));
    EXPECT_EQ(out, "a");
    ASSERT_TRUE(queue.pop(out));
    EXPECT_EQ(out, "b");
    out = "untouched";
    // Once drained and shut down, WaitPop has to return false instead of blocking.
    EXPECT_FALSE(queue.WaitPop(out));
    EXPECT_FALSE(queue.pop(out));
    EXPECT_EQ(out, "untouched");
    queue.shutdown();
    EXPECT_FALSE(queue.WaitPop(out));
}

TEST(CommandQueueTest, ShutdownWakesEveryBlockedWaiter) {
    StringQueue queue;
    std::vector<std::future<bool>> waiters;
    for (int i = 0; i < 4; ++i) {
        // A thread may reach WaitPop only after the shutdown and must still get false. Waking a
        // single waiter would leave the others blocked.
        waiters.push_back(std::async(std::launch::async, [&] {
            std::string out;
            return queue.WaitPop(out);
        }));
    }
    queue.shutdown();
    for (auto& waiter : waiters) {
        ASSERT_EQ(waiter.wait_for(60s), std::future_status::ready);
        EXPECT_FALSE(waiter.get());
    }
}

// Every element pushed by several producers reaches exactly one of the consumers, some of
// which poll with pop while others block in WaitPop; each producer's order is kept.
TEST(CommandQueueTest, ConcurrentPopAndWaitPopShareEveryElementExactlyOnce) {
    constexpr int kProducers = 3;
    constexpr int kPerProducer = 20000;
    constexpr int kPollers = 2;
    constexpr int kWaiters = 2;
    StringQueue queue;
    std::atomic<bool> producersDone{false};
    // Sized before the threads start and never resized. Each consumer appends only to its own
    // list, and the lists are read after the joins, so they need no lock.
    std::vector<std::vector<std::string>> received(kPollers + kWaiters);

    std::vector<std::thread> consumers;
    for (int c = 0; c < kPollers + kWaiters; ++c) {
        consumers.emplace_back([&, c] {
            std::string out;
            if (c < kPollers) {
                for (;;) {
                    if (queue.pop(out)) {
                        received[c].push_back(out);
                    } else if (producersDone.load()) {
                        // An element may have been pushed between the failed pop and the load of
                        // the flag. The flag is set after the producers are joined, so a second
                        // empty answer is final.
                        if (!queue.pop(out)) return;
                        received[c].push_back(out);
                    } else {
                        std::this_thread::yield();
                    }
                }
            }
            while (queue.WaitPop(out)) received[c].push_back(out);
        });
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 0; i < kPerProducer; ++i)
                queue.push(std::to_string(p) + ":" + std::to_string(i));
        });
    }
    for (auto& producer : producers) producer.join();
    // The producers must be joined first, because push throws after shutdown and an exception
    // leaving a std::thread ends the process. The flag then releases the pollers, and the shutdown
    // releases the consumers in WaitPop once the queue is drained.
    producersDone = true;
    queue.shutdown();
    for (auto& consumer : consumers) consumer.join();

    std::vector<std::vector<int>> seen(kProducers);
    std::size_t total = 0;
    for (const auto& list : received) {
        // Order is checked within one consumer's list, since nothing orders the lists against each
        // other. Starting at -1 lets index 0 pass, and the strict comparison also catches a
        // repeated element.
        std::vector<int> last(kProducers, -1);
        for (const std::string& text : list) {
            const int p = std::stoi(text.substr(0, text.find(':')));
            const int i = std::stoi(text.substr(text.find(':') + 1));
            ASSERT_GT(i, last[p]) << "order of producer " << p << " broken";
            last[p] = i;
            seen[p].push_back(i);
            ++total;
        }
    }
    EXPECT_EQ(total, static_cast<std::size_t>(kProducers * kPerProducer));
    for (auto& values : seen) {
        // Merged over all consumers and sorted, a producer's values must be exactly 0 to 19999.
        // This catches a loss and a duplicate that cancel out in the total of 60000.
        std::sort(values.begin(), values.end());
        ASSERT_EQ(values.size(), static_cast<std::size_t>(kPerProducer));
        for (int i = 0; i < kPerProducer; ++i) ASSERT_EQ(values[i], i);
    }
}

// The queue carries any movable element, e.g. a message tagged with its client's session.
TEST(CommandQueueTest, CarriesMoveOnlyElements) {
    struct Tagged {
        std::uint32_t session;
        std::unique_ptr<std::string> text;
    };
    ThreadSafeQueue<Tagged> queue;
    // unique_ptr cannot be copied, so a copy of the element inside push, pop or WaitPop would not
    // compile.
    queue.push({7, std::make_unique<std::string>("first")});
    queue.push({8, std::make_unique<std::string>("second")});
    Tagged out{0, nullptr};
    ASSERT_TRUE(queue.pop(out));
    EXPECT_EQ(out.session, 7u);
    EXPECT_EQ(*out.text, "first");
    ASSERT_TRUE(queue.WaitPop(out));
    EXPECT_EQ(out.session, 8u);
    EXPECT_EQ(*out.text, "second");
}

}  // namespace
