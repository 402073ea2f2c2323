// The run-time check of the lock order (platform/LockOrder.h) against the table of
// platform/LockLevels.h: pairs of listed locks taken in the table's order pass, in the reverse
// order (or two of one level) the taking process aborts with the line that names both; a
// recursive lock is taken again, locks are let go out of order, and a condition wait lets its
// lock go and takes it back. Built only with TAVRIX_LOCK_ORDER_CHECKS on.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/LockLevels.h"
#include "platform/LockOrder.h"
#include "platform/ThreadSafety.h"

namespace {

using platform::ListedLock;

struct OrderRow {
    ListedLock lock;
    int level;
};

// Every row of the table, read from the table itself.
std::vector<OrderRow> TableRows() {
    std::vector<OrderRow> rows;
#define TAVRIX_LOCK_ORDER_TEST_ROW(name, level, text) rows.push_back({ListedLock::name, level});
    TAVRIX_LOCK_LEVELS(TAVRIX_LOCK_ORDER_TEST_ROW)
#undef TAVRIX_LOCK_ORDER_TEST_ROW
    return rows;
}

struct LockPair {
    ListedLock first;
    ListedLock second;
};

// Each row with each row of the next level (the order the table states, one step at a time),
// and the first row with the last (the whole list at once).
std::vector<LockPair> PairsInOrder() {
    const std::vector<OrderRow> rows = TableRows();
    std::vector<LockPair> pairs;
    for (const OrderRow& a : rows) {
        for (const OrderRow& b : rows) {
            if (b.level == a.level + 1) pairs.push_back({a.lock, b.lock});
        }
    }
    pairs.push_back({rows.front().lock, rows.back().lock});
    return pairs;
}

// Each two rows that share a level, which are never held together.
std::vector<LockPair> PairsOfOneLevel() {
    const std::vector<OrderRow> rows = TableRows();
    std::vector<LockPair> pairs;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t j = 0; j < rows.size(); ++j) {
            if (i != j && rows[i].level == rows[j].level)
                pairs.push_back({rows[i].lock, rows[j].lock});
        }
    }
    return pairs;
}

// A regular expression that matches `text` as it is (the names hold no newline).
std::string Literal(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out += '\\';
        out += c;
    }
    return out;
}

// The line the check prints when `taking` is refused with `held` held.
std::string RefusalLine(ListedLock taking, ListedLock held) {
    return Literal("lock order: taking " + std::string(platform::LockName(taking)) + " (level " +
                   std::to_string(platform::LockLevel(taking)) + ") while holding " +
                   platform::LockName(held) + " (level " +
                   std::to_string(platform::LockLevel(held)) + ")");
}

std::string PairName(const LockPair& pair) {
    return std::string(platform::LockName(pair.first)) + ", then " +
           platform::LockName(pair.second);
}

// The locks of the tests, one per row and kind, for the whole program: TSan's own deadlock
// detection knows a mutex by its address, and would take locks of two tests at one address (the
// standard mutex tells it of no end) for one lock taken in two orders.
platform::Mutex& RowMutex(ListedLock row) {
    static platform::Mutex* mutexes[256] = {};
    platform::Mutex*& mutex = mutexes[static_cast<std::uint8_t>(row)];
    if (mutex == nullptr) mutex = new platform::Mutex(row);
    return *mutex;
}
platform::RecursiveMutex g_EventMutex(ListedLock::Event);
platform::SharedMutex g_TableMutex(ListedLock::MethodTable);
platform::Mutex g_Unlisted;
platform::Mutex g_UnlistedToo;

// Takes the two locks of `pair` in its order and lets them go.
void TakeBoth(const LockPair& pair) {
    platform::MutexLock holdFirst(RowMutex(pair.first));
    platform::MutexLock holdSecond(RowMutex(pair.second));
    EXPECT_EQ(platform::lock_order::HeldCount(), 2);
}

class LockOrderRunTime : public ::testing::Test {
protected:
    void SetUp() override {
        // The child re-runs this program (fork alone would copy the other threads' state).
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ASSERT_EQ(platform::lock_order::HeldCount(), 0);
    }
};

TEST_F(LockOrderRunTime, TakesTheTablesOrderAndRefusesTheReverse) {
    for (const LockPair& pair : PairsInOrder()) {
        SCOPED_TRACE(PairName(pair));
        TakeBoth(pair);
        EXPECT_EQ(platform::lock_order::HeldCount(), 0);
        const LockPair reverse{pair.second, pair.first};
        EXPECT_DEATH(TakeBoth(reverse), RefusalLine(pair.first, pair.second));
    }
}

TEST_F(LockOrderRunTime, RefusesTwoLocksOfOneLevel) {
    const std::vector<LockPair> pairs = PairsOfOneLevel();
    ASSERT_FALSE(pairs.empty());
    for (const LockPair& pair : pairs) {
        SCOPED_TRACE(PairName(pair));
        EXPECT_DEATH(TakeBoth(pair), RefusalLine(pair.second, pair.first));
    }
}

// The analysis refuses a second take of a lock in one function, so each take is a call.
void TakeEventLockAgain(platform::RecursiveMutex& events) {
    platform::RecursiveMutexLock again(events);
    EXPECT_EQ(platform::lock_order::HeldCount(), 3);
}

void TakeAgain(platform::Mutex& mutex) {
    platform::MutexLock again(mutex);
}

TEST_F(LockOrderRunTime, TakesARecursiveLockAgainOverLaterLocks) {
    platform::RecursiveMutex& events = g_EventMutex;
    platform::Mutex& session = RowMutex(ListedLock::Session);
    {
        platform::RecursiveMutexLock holdEvents(events);
        platform::MutexLock holdSession(session);
        TakeEventLockAgain(events);
        EXPECT_EQ(platform::lock_order::HeldCount(), 2);
    }
    EXPECT_EQ(platform::lock_order::HeldCount(), 0);
    // A lock that is not recursive, taken again, would wait for itself: refused at once.
    EXPECT_DEATH(
        {
            platform::MutexLock holdSession(session);
            TakeAgain(session);
        },
        RefusalLine(ListedLock::Session, ListedLock::Session));
}

TEST_F(LockOrderRunTime, KeepsTrackOfLocksLetGoOutOfOrder) {
    platform::RecursiveMutex& events = g_EventMutex;
    platform::Mutex& write = RowMutex(ListedLock::Write);
    platform::Mutex& handshake = RowMutex(ListedLock::Handshake);
    {
        // As the event sender lets the event lock go while it serves the held message.
        platform::RecursiveMutexLock holdEvents(events);
        platform::MutexLock holdWrite(write);
        holdEvents.Unlock();
        EXPECT_EQ(platform::lock_order::HeldCount(), 1);
        {
            platform::MutexLock holdHandshake(handshake);
            EXPECT_EQ(platform::lock_order::HeldCount(), 2);
        }
        holdWrite.Unlock();
        holdEvents.Lock();
        EXPECT_EQ(platform::lock_order::HeldCount(), 1);
    }
    EXPECT_EQ(platform::lock_order::HeldCount(), 0);
    // The write lock is still held after the event lock went: the event lock may not come back.
    EXPECT_DEATH(
        {
            platform::RecursiveMutexLock holdEvents(events);
            platform::MutexLock holdWrite(write);
            holdEvents.Unlock();
            holdEvents.Lock();
        },
        RefusalLine(ListedLock::Event, ListedLock::Write));
}

TEST_F(LockOrderRunTime, LetsTheLockGoDuringAConditionWait) {
    platform::Mutex& session = RowMutex(ListedLock::Session);
    platform::Mutex& queue = RowMutex(ListedLock::CommandQueue);
    platform::ConditionVariable changed;
    bool waiting = false;  // guarded by `queue` (a local: the analysis does not see it)
    bool answered = false;
    std::thread answerer;
    {
        platform::MutexLock holdSession(session);
        platform::MutexLock holdQueue(queue);
        answerer = std::thread([&] {
            // Its own thread holds nothing: the queue's mutex alone passes.
            platform::MutexLock hold(queue);
            while (!waiting) changed.Wait(hold);
            EXPECT_EQ(platform::lock_order::HeldCount(), 1);
            answered = true;
            changed.NotifyAll();
        });
        waiting = true;
        changed.NotifyAll();
        while (!answered) changed.Wait(holdQueue);
        EXPECT_EQ(platform::lock_order::HeldCount(), 2);
        holdQueue.Unlock();
        EXPECT_EQ(platform::lock_order::HeldCount(), 1);
    }
    answerer.join();
    EXPECT_EQ(platform::lock_order::HeldCount(), 0);
}

TEST_F(LockOrderRunTime, LetsARecursiveLockGoDuringItsConditionWait) {
    platform::RecursiveMutex& events = g_EventMutex;
    platform::RecursiveConditionVariable changed;
    bool done = false;
    std::thread finisher;
    {
        platform::RecursiveMutexLock holdEvents(events);
        finisher = std::thread([&] {
            platform::RecursiveMutexLock hold(events);
            done = true;
            changed.NotifyAll();
        });
        while (!done) changed.Wait(holdEvents);
        EXPECT_EQ(platform::lock_order::HeldCount(), 1);
    }
    finisher.join();
    EXPECT_EQ(platform::lock_order::HeldCount(), 0);
}

TEST_F(LockOrderRunTime, ChecksSharedTakesAndLeavesUnlistedLocksAlone) {
    platform::SharedMutex& table = g_TableMutex;
    platform::Mutex& session = RowMutex(ListedLock::Session);
    platform::Mutex& unlisted = g_Unlisted;
    platform::Mutex& unlistedToo = g_UnlistedToo;
    {
        // A lock outside the table is not tracked, taken before or after a listed one.
        platform::MutexLock holdUnlisted(unlisted);
        platform::ReaderLock read(table);
        EXPECT_EQ(platform::lock_order::HeldCount(), 1);
        platform::MutexLock holdUnlistedToo(unlistedToo);
        EXPECT_EQ(platform::lock_order::HeldCount(), 1);
    }
    EXPECT_EQ(platform::lock_order::HeldCount(), 0);
    EXPECT_DEATH(
        {
            platform::ReaderLock read(table);
            platform::MutexLock holdSession(session);
        },
        RefusalLine(ListedLock::Session, ListedLock::MethodTable));
}

}  // namespace
