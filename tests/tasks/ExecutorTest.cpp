// The task executor's ordering, stop and restart, and the signal table that feeds it.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ThreadId.h"
#include "tasks/IndependentThreadExecutor.h"
#include "tasks/TaskSignalTable.h"
#include "tests/support/SupportTestEnvironment.h"

using QNM::Thread::TaskSignalTable;

namespace {

using namespace std::chrono_literals;
using QNM::Thread::IndependentThreadExecutor;

// Long enough never to fire on a loaded machine; a test that reaches it has hung.
constexpr auto kPatience = 60s;

// Bounds each wait by kPatience, so a task that never runs fails the test instead of blocking it
// for good. It leaves the future's result in place, so callers can still use get() afterwards.
template <class T>
bool Ready(std::future<T>& future) {
    return future.wait_for(kPatience) == std::future_status::ready;
}

// Records what ran, in order, and on which thread.
struct Journal {
    // Guards both vectors. Each Add appends to both under one lock, so order[i] and threads[i]
    // describe the same call.
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::thread::id> threads;

    void Add(int value) {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(value);
        threads.push_back(std::this_thread::get_id());
    }
    // Returns a copy, so the caller can compare it without holding the lock. The tests read
    // `threads` directly, which is sound only after a barrier has shown that no task is still
    // adding to it.
    std::vector<int> Order() {
        std::lock_guard<std::mutex> lock(mutex);
        return order;
    }
};

// Queues a task that fulfils the returned future once every task before it has run.
std::future<void> Barrier(IndependentThreadExecutor& executor) {
    // A promise can only be moved, while std::function needs a callable that can be copied; the
    // shared pointer makes the lambda copyable. It also keeps the promise alive after this
    // function has returned.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> future = done->get_future();
    executor.Queue([done] { done->set_value(); });
    return future;
}

TEST(ExecutorTest, TasksRunInQueueOrderOnOneThreadOfTheirOwn) {
    IndependentThreadExecutor executor;
    Journal journal;
    // Tasks queued before the start wait for the thread.
    for (int i = 0; i < 3; ++i) executor.Queue([&journal, i] { journal.Add(i); });
    EXPECT_FALSE(executor.isActive());
    ASSERT_TRUE(executor.Start());
    EXPECT_TRUE(executor.isActive());
    EXPECT_FALSE(executor.Start()) << "a second start while running reports false";
    // Many tasks queued back to back share clock ticks; ties keep the order of queueing.
    for (int i = 3; i < 2000; ++i) executor.Queue([&journal, i] { journal.Add(i); });
    // The barrier is task number 2001, so once it has run the 2000 journal entries are complete
    // and may be read from this thread.
    auto done = Barrier(executor);
    ASSERT_TRUE(Ready(done));
    const std::vector<int> order = journal.Order();
    ASSERT_EQ(order.size(), 2000u);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(order[i], i);
    // One id throughout shows that the tasks queued before the start and those queued after it ran
    // on the same thread, and that none ran inside Queue on the caller's thread.
    for (const auto& id : journal.threads) {
        EXPECT_EQ(id, journal.threads.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(ExecutorTest, QueueDoesNotWaitForARunningTaskAndTasksQueuedByTasksRunAfterThem) {
    IndependentThreadExecutor executor;
    ASSERT_TRUE(executor.Start());
    Journal journal;
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The first task holds the worker between `started` and `release`, which fixes the order: it
    // records 1 and queues 3, the test then queues 4, and only after the release does the task
    // record 2. The result must therefore be 1, 2, 3, 4.
    executor.Queue([&] {
        journal.Add(1);
        // Queueing from inside a task has to work without waiting: if the queue's lock were held
        // while a task runs, this call could not return and `started` would never be set. It comes
        // before set_value so that 3 is in the queue ahead of 4.
        executor.Queue([&journal] { journal.Add(3); });
        started.set_value();
        released.wait();
        journal.Add(2);
    });
    auto startedFuture = started.get_future();
    ASSERT_TRUE(Ready(startedFuture));
    // The first task is still running: queueing must return at once.
    executor.Queue([&journal] { journal.Add(4); });
    // Reached only if the Queue call above returned while the first task was blocked. A Queue that
    // waited for the running task would hang there, because the release comes after it.
    release.set_value();
    auto done = Barrier(executor);
    ASSERT_TRUE(Ready(done));
    EXPECT_EQ(journal.Order(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(journal.threads[0], journal.threads[2]);
}

TEST(ExecutorTest, StopNowWaitsForTheRunningTaskDiscardsThePendingOnesAndCanRestart) {
    IndependentThreadExecutor executor;
    ASSERT_TRUE(executor.Start());
    Journal journal;
    std::promise<void> started;
    std::promise<void> release;
    auto released = release.get_future();
    // This task blocks until the release, so the tasks for 2 and 3 are certain to be still pending
    // when the stop arrives.
    executor.Queue([&] {
        started.set_value();
        released.wait();
        journal.Add(1);
    });
    executor.Queue([&journal] { journal.Add(2); });
    executor.Queue([&journal] { journal.Add(3); });
    auto startedFuture = started.get_future();
    ASSERT_TRUE(Ready(startedFuture));

    // StopNow waits for the running task, and that task waits for the release given below, so
    // calling it on this thread would block both. The async launch policy forces a thread of its
    // own; a deferred call would not begin until its result was asked for.
    auto stopped = std::async(std::launch::async, [&] { return executor.StopNow(); });
    // The stop request is visible before the running task ends.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // The release must wait until the stop request has been seen. If it came earlier, the worker
    // could finish the first task and go on to 2 and 3 before the stop took effect, and the
    // expected order would depend on timing.
    while (executor.isActive() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(executor.isActive());
    release.set_value();
    ASSERT_TRUE(Ready(stopped));
    EXPECT_TRUE(stopped.get());
    EXPECT_EQ(journal.Order(), (std::vector<int>{1}));
    EXPECT_TRUE(executor.StopNow()) << "stopping again is harmless";

    // Restart: a new thread runs the new tasks.
    ASSERT_TRUE(executor.Start());
    EXPECT_TRUE(executor.isActive());
    executor.Queue([&journal] { journal.Add(4); });
    auto done = Barrier(executor);
    ASSERT_TRUE(Ready(done));
    // 4 directly after 1 shows that the discarded tasks 2 and 3 do not come back with the restart.
    EXPECT_EQ(journal.Order(), (std::vector<int>{1, 4}));
    EXPECT_NE(journal.threads[0], journal.threads[1]);
}

TEST(ExecutorTest, ATaskCanStopItsOwnExecutorAndAStartBringsItBack) {
    IndependentThreadExecutor executor;
    Journal journal;
    std::promise<bool> stopResult;
    // StopNow is called here on the executor's own thread, which cannot join itself. It must still
    // return true, with the executor inactive, while its calling task is unfinished.
    executor.Queue([&] {
        journal.Add(1);
        stopResult.set_value(executor.StopNow());
    });
    // Queued before the start, so it is pending when the first task stops the executor.
    executor.Queue([&journal] { journal.Add(2); });
    ASSERT_TRUE(executor.Start());
    auto stopFuture = stopResult.get_future();
    ASSERT_TRUE(Ready(stopFuture));
    EXPECT_TRUE(stopFuture.get());
    EXPECT_FALSE(executor.isActive());

    // Whether the detached loop has ended yet or is still finishing, a start brings it back.
    EXPECT_TRUE(executor.Start());
    EXPECT_TRUE(executor.isActive());
    executor.Queue([&journal] { journal.Add(3); });
    auto done = Barrier(executor);
    ASSERT_TRUE(Ready(done));
    // The missing 2 shows that the pending task is dropped even when the new start comes before
    // the old loop has ended.
    EXPECT_EQ(journal.Order(), (std::vector<int>{1, 3}));
}

TEST(ExecutorTest, StartInsideATaskAfterItsStopKeepsTheSameLoopRunning) {
    IndependentThreadExecutor executor;
    ASSERT_TRUE(executor.Start());
    Journal journal;
    std::promise<bool> restartResult;
    // Stop and start both happen within one task, so the loop has no chance to end in between. The
    // start must withdraw the stop and report true, and the equal thread ids at the end show that
    // the same thread carries on.
    executor.Queue([&] {
        journal.Add(1);
        executor.StopNow();
        restartResult.set_value(executor.Start());
    });
    auto restartFuture = restartResult.get_future();
    ASSERT_TRUE(Ready(restartFuture));
    EXPECT_TRUE(restartFuture.get());
    EXPECT_TRUE(executor.isActive());
    executor.Queue([&journal] { journal.Add(2); });
    auto done = Barrier(executor);
    ASSERT_TRUE(Ready(done));
    EXPECT_EQ(journal.Order(), (std::vector<int>{1, 2}));
    EXPECT_EQ(journal.threads[0], journal.threads[1]);
}

TEST(ExecutorTest, DestructionWaitsForALoopThatATaskDetached) {
    // Held by pointer so that the test can destroy the executor from another thread at a chosen
    // moment, while one of its tasks is still running.
    auto executor = std::make_unique<IndependentThreadExecutor>();
    ASSERT_TRUE(executor->Start());
    std::promise<void> stopped;
    std::promise<void> release;
    auto released = release.get_future();
    std::atomic<bool> taskFinished{false};
    executor->Queue([&] {
        // Stopping from inside the task leaves the destructor no thread to join, so it has to wait
        // for the loop in another way. The task uses `executor` for the last time here, before it
        // sets `stopped`; the reset on the other thread may begin only after that, since both
        // touch the same pointer.
        executor->StopNow();
        stopped.set_value();
        released.wait();
        taskFinished = true;
    });
    auto stoppedFuture = stopped.get_future();
    ASSERT_TRUE(Ready(stoppedFuture));
    auto destroyed = std::async(std::launch::async, [&] {
        executor.reset();
        return taskFinished.load();
    });
    // The task is still waiting for its release, so the destructor must still be blocked and a
    // timeout is the wanted result. A slow machine cannot turn this into a false failure, since
    // extra delay only keeps the future unready.
    EXPECT_EQ(destroyed.wait_for(50ms), std::future_status::timeout);
    release.set_value();
    ASSERT_TRUE(Ready(destroyed));
    EXPECT_TRUE(destroyed.get()) << "the executor was destroyed under a running task";
}

TEST(ExecutorTest, DestructionWithoutAThreadDiscardsPendingTasks) {
    std::atomic<int> ran{0};
    {
        // The inner scope runs the destructor before the counter is checked. Without a start there
        // is no thread to wait for, and the destructor must not run the pending task itself.
        IndependentThreadExecutor executor;
        executor.Queue([&ran] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 0);
}

// Eight digits with leading zeros, as the log writes thread ids: 0x1a2b becomes "0x00001a2b". That
// is ten characters and a NUL, so the buffer of 16 is large enough.
std::string Hex(std::uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", id);
    return text;
}

// The texts that `thread` logged, in order.
std::vector<std::string> TextsOf(const std::vector<LoggedLine>& lines, std::uint32_t thread) {
    // The two threads' lines interleave differently from run to run; only the sequence within one
    // thread is fixed, so each is checked on its own.
    std::vector<std::string> texts;
    for (const LoggedLine& line : lines) {
        if (line.threadId == thread) texts.push_back(line.text);
    }
    return texts;
}

// Whether each expected text begins one of `texts`, in this order (others may lie between).
::testing::AssertionResult StartsInOrder(const std::vector<std::string>& texts,
                                         const std::vector<std::string>& expected) {
    // Only moves forward, so each search begins behind the previous match. Taking the earliest
    // match is enough: it leaves the largest remainder for the texts still wanted.
    std::size_t at = 0;
    for (const std::string& want : expected) {
        while (at < texts.size() && texts[at].rfind(want, 0) != 0) ++at;
        if (at == texts.size()) {
            auto failure = ::testing::AssertionFailure() << "missing \"" << want << "\" in:";
            for (const std::string& text : texts) failure << "\n  " << text;
            return failure;
        }
        // Uses up the matched text, so a repeated expectation needs a second line. For the texts
        // "a1", "b", "a2" and the expectations "a", "a", the first match is at 0 and the second at
        // 2; without this step "a1" would serve for both.
        ++at;
    }
    return ::testing::AssertionSuccess();
}

TEST(ExecutorLogTest, EachOperationLogsItsStepsOnTheLibraryChannel) {
    IndependentThreadExecutor executor;
    // Written before the first operation, so lines that earlier tests left on the channel are not
    // taken for this executor's.
    const std::string marker = MarkLibraryLog();
    ASSERT_TRUE(executor.Start());
    EXPECT_FALSE(executor.Start());
    auto done = Barrier(executor);
    ASSERT_TRUE(Ready(done));
    ASSERT_TRUE(executor.StopNow());
    ASSERT_TRUE(executor.StopNow());
    ASSERT_TRUE(executor.Start());
    ASSERT_TRUE(executor.StopNow());

    const std::vector<LoggedLine> lines = LibraryLogLinesAfter(marker);
    ASSERT_FALSE(lines.empty()) << "the library channel is not attached";
    const std::uint32_t me = QNM::Platform::CurrentThreadId();
    std::uint32_t worker = 0;
    // The worker's id is known only from the log: the first thread to report entering Execute is
    // the one made by the first Start. It must be found before the expected StopNow line with both
    // ids can be built.
    for (const LoggedLine& line : lines) {
        if (line.text == "-> IndependentThreadExecutor::Execute()") {
            worker = line.threadId;
            break;
        }
    }
    ASSERT_NE(worker, 0u);
    ASSERT_NE(worker, me);

    // The notify count is fixed by the calls: the barrier's Queue makes it 1, the first StopNow 2
    // and the second 3. The wait count depends on when the worker wakes, so those expectations end
    // at the opening bracket and match as prefixes.
    EXPECT_TRUE(
        StartsInOrder(TextsOf(lines, me),
                      {
                          "-> IndependentThreadExecutor::Start()",
                          "lock_guard created",
                          "Execute Thread Started.",
                          "<- IndependentThreadExecutor::Start() returned true",
                          "-> IndependentThreadExecutor::Start()",
                          "lock_guard created",
                          "Queue already running",
                          "<- IndependentThreadExecutor::Start() returned false",
                          "-> IndependentThreadExecutor::Queue()",
                          "Acquired Lock",
                          "Unlocked Lock",
                          "ConditionVariable notify_one():",
                          "Notify Count= [1], Wait Count= [",
                          "<- IndependentThreadExecutor::Queue()",
                          "-> IndependentThreadExecutor::StopNow()",
                          "Acquired Lock",
                          "This Thread: [" + Hex(me) + "] Execute Thread: [" + Hex(worker) + "]",
                          "Stop Running Queued Not Previously Set.",
                          "Unlocked Lock",
                          "ConditionVariable notify_one():",
                          "Notify Count= [2], Wait Count= [",
                          "Thread Joinable.",
                          "Thread join() called.",
                          "<- IndependentThreadExecutor::StopNow() returned true",
                          "-> IndependentThreadExecutor::StopNow()",
                          "Acquired Lock",
                          "Stop Running Queued Previously Set.",
                          "Notify Count= [3], Wait Count= [",
                          "<- IndependentThreadExecutor::StopNow() returned true",
                          "-> IndependentThreadExecutor::Start()",
                          "lock_guard created",
                          "Stop Running Previously Queued, Resetting variable.",
                          "Execute Thread Started.",
                          "<- IndependentThreadExecutor::Start() returned true",
                      }));
    // "Unlocked Lock" before "Acquired Lock" inside ProcessAnItemIfReady shows that the lock is
    // given up during the step and taken again before it returns.
    EXPECT_TRUE(StartsInOrder(
        TextsOf(lines, worker),
        {
            "-> IndependentThreadExecutor::Execute()",
            "m_ConditionalVariable.wait_until m_NumberOfWaitUntilRequested= [1] Wait time = [",
            "ConditionVariable woke up Notify Count= [",
            "-> IndependentThreadExecutor::ProcessAnItemIfReady()",
            "Unlocked Lock",
            "Acquired Lock",
            "<- IndependentThreadExecutor::ProcessAnItemIfReady() returned true",
            "Execute Finished",
            "<- IndependentThreadExecutor::Execute()",
        }));
    // Whether the worker ever finds its queue empty depends on timing, so the form of these lines
    // is checked where they occur and their presence is not demanded.
    for (const std::string& text : TextsOf(lines, worker)) {
        if (text.rfind("Process Queue Empty, Waiting... Wait Count: [", 0) == 0) {
            EXPECT_EQ(text.back(), ']') << text;
        }
        if (text.rfind("m_ConditionalVariable.wait_until", 0) == 0) {
            EXPECT_NE(text.find("] Next Exec as Epoch= ["), std::string::npos) << text;
        }
    }
}

#if !defined(_WIN32)
// (Windows has no limit on a process's threads to lower: Linux only, see docs/developers.md.)
// In a child process without the right to create threads, Start fails, logs the exception and
// leaves the executor startable; once threads may be created again, Start succeeds.
TEST(ExecutorLogTest, StartThatCannotCreateAThreadReportsFalseAndCanBeRetried) {
    MarkLibraryLog();  // the channel is attached before the fork
    const pid_t child = ::fork();
    if (child == 0) {
        // One bit for each failed check, so a single exit status can report several: not logged
        // and no restart give 4 + 8 = 12. The five bits add up to 31 at most, which keeps 100 and
        // 101 free for a failed set-up.
        int failures = 0;
        // Linux does not apply the thread limit to root, so the child gives up its rights first.
        // The group goes before the user, because after setuid the process may no longer change
        // its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
        struct rlimit limit {};
        ::getrlimit(RLIMIT_NPROC, &limit);
        const rlim_t soft = limit.rlim_cur;
        // Only the soft limit is lowered. The hard limit stays, which lets the child raise the
        // soft one again later without special rights.
        limit.rlim_cur = 0;
        if (::setrlimit(RLIMIT_NPROC, &limit) != 0) ::_exit(101);
        {
            // This scope destroys the executor, and so ends its thread, before _exit, which runs
            // no destructors.
            IndependentThreadExecutor executor;
            const std::string marker = MarkLibraryLog();
            if (executor.Start()) failures |= 1;
            if (executor.isActive()) failures |= 2;
            bool logged = false;
            for (const LoggedLine& line : LibraryLogLinesAfter(marker)) {
                // The exception's own wording depends on the library, so only the fixed beginning
                // and the closing bracket are checked.
                if (line.text.rfind("IndependentThreadExecutor Exception Thrown: [", 0) == 0 &&
                    line.text.back() == ']') {
                    logged = true;
                }
            }
            if (!logged) failures |= 4;
            limit.rlim_cur = soft;
            ::setrlimit(RLIMIT_NPROC, &limit);
            if (!executor.Start()) failures |= 8;
            if (!executor.isActive()) failures |= 16;
        }
        ::_exit(failures);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    pid_t ended = 0;
    // With WNOHANG, waitpid returns 0 while the child runs, its id once it has ended and -1 on an
    // error. The last two both leave the loop and are told apart by the comparison with `child`
    // below.
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "the child hung (an executor that could not start stayed 'running')";
    }
    ASSERT_EQ(ended, child);
    // A child ended by a signal has no exit status to read, so this must hold before the failure
    // bits are looked at.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "failure bits: 1 started, 2 active, 4 not logged, "
                                         "8 no restart, 16 not active after restart";
}
#endif

TEST(TaskSignalTableTest, RaiseRunsTheRegisteredHandlerOncePerRaiseWithItsArguments) {
    TaskSignalTable table;
    unsigned char first[4] = {};
    unsigned char second[4] = {};
    std::mutex mutex;
    std::vector<std::pair<unsigned char*, unsigned char*>> calls;
    std::vector<std::thread::id> threads;
    auto record = [&](unsigned char* a, unsigned char* b) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.emplace_back(a, b);
        threads.push_back(std::this_thread::get_id());
    };
    // This raise must be dropped and not kept for a later handler: otherwise the count below would
    // be 101.
    table.Raise(1, first, second);  // no handler yet: nothing happens
    table.Register(1, record);
    // The first pointer cycles through four addresses, so both the arguments and the order can be
    // checked: call 5 must carry first + 1.
    for (int i = 0; i < 100; ++i) table.Raise(1, first + (i % 4), second);
    table.Raise(2, first, second);  // no handler
    std::promise<void> done;
    // The raise of signal 3 comes last, and handlers run in the order of the raises, so this one
    // marks the point where the 100 recorded calls are done. It is raised once only, since a
    // promise can be fulfilled just once.
    table.Register(3, [&done](unsigned char*, unsigned char*) { done.set_value(); });
    table.Raise(3, nullptr, nullptr);
    auto doneFuture = done.get_future();
    ASSERT_TRUE(Ready(doneFuture));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(calls.size(), 100u);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(calls[i].first, first + (i % 4));
        EXPECT_EQ(calls[i].second, second);
        EXPECT_EQ(threads[i], threads.front());
    }
    EXPECT_NE(threads.front(), std::this_thread::get_id());
}

// Threads of this process, as the system lists them.
std::size_t ThreadCount() {
    // The calling thread itself counts, so zero can only mean that the system's list was not read.
    const std::size_t count = QNM::Platform::ProcessThreadCount();
    EXPECT_GT(count, 0u);
    return count;
}

TEST(TaskSignalTableTest, RaiseOfAnUnregisteredSignalStartsNoThread) {
    TaskSignalTable table;
    table.Register(1, [](unsigned char*, unsigned char*) {});
    const std::size_t before = ThreadCount();
    for (std::int32_t signal : {0, 2, -1, 1000}) table.Raise(signal, nullptr, nullptr);
    // Not an exact match, because a thread left over from an earlier test may end between the two
    // counts; only a rise would show that a raise had started one.
    EXPECT_LE(ThreadCount(), before);
}

TEST(TaskSignalTableTest, RegisterReplacesAndRaisesFromManyThreadsAllRun) {
    TaskSignalTable table;
    std::atomic<int> oldCalls{0};
    std::atomic<int> newCalls{0};
    table.Register(1, [&oldCalls](unsigned char*, unsigned char*) { ++oldCalls; });
    table.Register(1, [&newCalls](unsigned char*, unsigned char*) { ++newCalls; });
    std::vector<std::thread> raisers;
    for (int t = 0; t < 4; ++t) {
        raisers.emplace_back([&table] {
            for (int i = 0; i < 500; ++i) table.Raise(1, nullptr, nullptr);
        });
    }
    // The raisers are joined before signal 9 is raised, so its handler comes behind their 4 * 500
    // = 2000 raises and the totals are final when it runs.
    for (auto& raiser : raisers) raiser.join();
    std::promise<void> done;
    table.Register(9, [&done](unsigned char*, unsigned char*) { done.set_value(); });
    table.Raise(9, nullptr, nullptr);
    auto doneFuture = done.get_future();
    ASSERT_TRUE(Ready(doneFuture));
    EXPECT_EQ(oldCalls.load(), 0);
    EXPECT_EQ(newCalls.load(), 2000);
}

}  // namespace
