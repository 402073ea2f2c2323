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

using QNM::Platform::ListedLock;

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
    return Literal("lock order: taking " + std::string(QNM::Platform::LockName(taking)) +
                   " (level " + std::to_string(QNM::Platform::LockLevel(taking)) +
                   ") while holding " + QNM::Platform::LockName(held) + " (level " +
                   std::to_string(QNM::Platform::LockLevel(held)) + ")");
}

std::string PairName(const LockPair& pair) {
    return std::string(QNM::Platform::LockName(pair.first)) + ", then " +
           QNM::Platform::LockName(pair.second);
}

// The locks of the tests, one per row and kind, for the whole program: TSan's own deadlock
// detection knows a mutex by its address, and would take locks of two tests at one address (the
// standard mutex tells it of no end) for one lock taken in two orders.
QNM::Platform::Mutex& RowMutex(ListedLock row) {
    static QNM::Platform::Mutex* mutexes[256] = {};
    QNM::Platform::Mutex*& mutex = mutexes[static_cast<std::uint8_t>(row)];
    if (mutex == nullptr) mutex = new QNM::Platform::Mutex(row);
    return *mutex;
}
QNM::Platform::RecursiveMutex eventMutex(ListedLock::Event);
QNM::Platform::SharedMutex tableMutex(ListedLock::MethodTable);
QNM::Platform::Mutex unlistedMutex;
QNM::Platform::Mutex otherUnlistedMutex;

// Takes the two locks of `pair` in its order and lets them go.
void TakeBoth(const LockPair& pair) {
    QNM::Platform::MutexLock holdFirst(RowMutex(pair.first));
    QNM::Platform::MutexLock holdSecond(RowMutex(pair.second));
    EXPECT_EQ(QNM::Platform::LockOrder::HeldCount(), 2);
}

class LockOrderRunTime : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(TAVRIX_TEST_EMULATOR)
        // Under the emulator the child cannot re-run this program (the kernel does not run its
        // word size), so it is forked alone; no other thread of these tests runs at a death test.
        GTEST_FLAG_SET(death_test_style, "fast");
#else
        // The child re-runs this program (fork alone would copy the other threads' state).
        GTEST_FLAG_SET(death_test_style, "threadsafe");
#endif
        ASSERT_EQ(QNM::Platform::LockOrder::HeldCount(), 0);
    }
};

TEST_F(LockOrderRunTime, TakesTheTablesOrderAndRefusesTheReverse) {
    for (const LockPair& pair : PairsInOrder()) {
        SCOPED_TRACE(PairName(pair));
        TakeBoth(pair);
        EXPECT_EQ(QNM::Platform::LockOrder::HeldCount(), 0);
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
void TakeEventLockAgain(QNM::Platform::RecursiveMutex& events) {
    QNM::Platform::RecursiveMutexLock again(events);
    EXPECT_EQ(QNM::Platform::LockOrder::HeldCount(), 3);
}

void TakeAgain(QNM::Platform::Mutex& mutex) {
    QNM::Platform::MutexLock again(mutex);
}

TEST_F(LockOrderRunTime, TakesARecursiveLockAgainOverLaterLocks) {
    QNM::Platform::RecursiveMutex& events = eventMutex;
    QNM::Platform::Mutex& session = RowMutex(ListedLock::Session);
    {
        QNM::Platform::RecursiveMutexLock holdEvents(events);
        QNM::Platform::MutexLock holdSession(session);
        TakeEventLockAgain(events);
        EXPECT_EQ(QNM::Platform::LockOrder::HeldCount(), 2);
    }
    EXPECT_EQ(QNM::Platform::LockOrder::HeldCount(), 0);
    // A lock that is not recursive, taken again, would wait for itself: refused at once.
    EXPECT_DEATH(
        {
            QNM::Platform::MutexLock holdSession(session);
            TakeAgain(session);
        },
        RefusalLine(ListedLock::Session, ListedLock::Session));
}

TEST_F(LockOrderRunTime, KeepsTrackOfLocksLetGoOutOfOrder) {
    QNM::Platform::RecursiveMutex& events = eventMutex;
    QNM::Platform::Mutex& write = RowMutex(ListedLock::Write);
    QNM::Platform::Mutex& handshake = RowMutex(ListedLock::Handshake);
    {
        // As the event sender lets the event lock go while it serves the held message.
        QNM::Platform::RecursiveMutexLock holdEvents(events);
        QNM::Platform::MutexLock holdWrite(write);
        holdEvents.Unlock();
        EXPECT_EQ(QNM::Platform::LockOrder::HeldCount(), 1);
        {
            QNM::Platform::MutexLock holdHandshake(handshake);
            EXPECT_EQ(QNM::Platform::LockOrder::HeldCount(), 2);
        }
        holdWrite.Unlock();
        holdEvents.Lock();
        EXPECT_EQ(QNM::Platform::LockOrder::HeldCount(), 1);
    }
    EXPECT_EQ(QNM::Platform::LockOrder::HeldCount(), 0);
    // The write lock is still held after the event lock went: the event lock may not come back.
    EXPECT_DEATH(
        {
            QNM::Platform::RecursiveMutexLock holdEvents(events);
            QNM::Platform::MutexLock holdWrite(write);
            holdEvents.Unlock();
            holdEvents.Lock();
        },
        RefusalLine(ListedLock::Event, ListedLock::Write));
}

TEST_F(LockOrderRunTime, LetsTheLockGoDuringAConditionWait) {
    QNM::Platform::Mutex& session = RowMutex(ListedLock::Session);
    QNM::Platform::Mutex& queue = RowMutex(ListedLock::CommandQueue);
    QNM::Platform::ConditionVariable changed;
    bool waiting = false;  // guarded by `queue` (a local: the analysis does not see it)
    bool answered = false;
    std::thread answerer;
    {
        QNM::Platform::MutexLock holdSession(session);
        QNM::Platform::MutexLock holdQueue(queue);
        answerer = std::thread([&] {
            // Its own thread holds nothing: the queue's mutex alone passes.
            QNM::Platform::MutexLock hold(queue);
            while (!waiting) changed.Wait(hold);
            EXPECT_EQ(QNM::Platform::LockOrder::HeldCount(), 1);
            answered = true;
            changed.NotifyAll();
        });
        waiting = true;
        changed.NotifyAll();
        while (!answered) changed.Wait(holdQueue);
        EXPECT_EQ(QNM::Platform::LockOrder::HeldCount(), 2);
        holdQueue.Unlock();
        EXPECT_EQ(QNM::Platform::LockOrder::HeldCount(), 1);
    }
    answerer.join();
    EXPECT_EQ(QNM::Platform::LockOrder::HeldCount(), 0);
}

TEST_F(LockOrderRunTime, LetsARecursiveLockGoDuringItsConditionWait) {
    QNM::Platform::RecursiveMutex& events = eventMutex;
    QNM::Platform::RecursiveConditionVariable changed;
    bool done = false;
    std::thread finisher;
    {
        QNM::Platform::RecursiveMutexLock holdEvents(events);
        finisher = std::thread([&] {
            QNM::Platform::RecursiveMutexLock hold(events);
            done = true;
            changed.NotifyAll();
        });
        while (!done) changed.Wait(holdEvents);
        EXPECT_EQ(QNM::Platform::LockOrder::HeldCount(), 1);
    }
    finisher.join();
    EXPECT_EQ(QNM::Platform::LockOrder::HeldCount(), 0);
}

TEST_F(LockOrderRunTime, ChecksSharedTakesAndLeavesUnlistedLocksAlone) {
    QNM::Platform::SharedMutex& table = tableMutex;
    QNM::Platform::Mutex& session = RowMutex(ListedLock::Session);
    QNM::Platform::Mutex& unlisted = unlistedMutex;
    QNM::Platform::Mutex& unlistedToo = otherUnlistedMutex;
    {
        // A lock outside the table is not tracked, taken before or after a listed one.
        QNM::Platform::MutexLock holdUnlisted(unlisted);
        QNM::Platform::ReaderLock read(table);
        EXPECT_EQ(QNM::Platform::LockOrder::HeldCount(), 1);
        QNM::Platform::MutexLock holdUnlistedToo(unlistedToo);
        EXPECT_EQ(QNM::Platform::LockOrder::HeldCount(), 1);
    }
    EXPECT_EQ(QNM::Platform::LockOrder::HeldCount(), 0);
    EXPECT_DEATH(
        {
            QNM::Platform::ReaderLock read(table);
            QNM::Platform::MutexLock holdSession(session);
        },
        RefusalLine(ListedLock::Session, ListedLock::MethodTable));
}

}  // namespace
