// Runs queued tasks one after the other on a thread of its own, each at or after its execution
// time, earliest first.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/ThreadSafety.h"

namespace QNM::Thread {

// One pending task and the time from which it may run.
struct QueuedTask {
    std::chrono::time_point<std::chrono::steady_clock, std::chrono::nanoseconds> nextExecution;
    std::unique_ptr<std::function<void()>> task;
};

class IndependentThreadExecutor {
public:
    IndependentThreadExecutor();
    // Stops the thread (waiting for a running task) and discards pending tasks.
    ~IndependentThreadExecutor();
    IndependentThreadExecutor(const IndependentThreadExecutor&) = delete;
    IndependentThreadExecutor& operator=(const IndependentThreadExecutor&) = delete;

    // Starts the thread unless its loop is running; clears a pending stop request.
    bool Start() TAVRIX_EXCLUDES(m_Mutex);

    // Adds the task to run now and wakes the thread. Does not wait for a running task.
    void Queue(std::function<void()> task) TAVRIX_EXCLUDES(m_Mutex);

    // Asks the thread to stop, discards pending tasks and waits for the thread to end (from a
    // task of this executor: lets the thread end on its own after that task).
    bool StopNow() TAVRIX_EXCLUDES(m_Mutex);

    // Whether the loop runs and no stop has been requested.
    bool isActive() TAVRIX_EXCLUDES(m_Mutex);

private:
    void Execute() TAVRIX_EXCLUDES(m_Mutex);
    // Runs the earliest task if it is due, with m_Mutex let go meanwhile.
    bool ProcessAnItemIfReady() TAVRIX_REQUIRES(m_Mutex);
    std::size_t EarliestIndex() const TAVRIX_REQUIRES(m_Mutex);
    // The three counters, read together under m_Mutex.
    struct Counters {
        std::int32_t notify;
        std::int32_t wait;
        std::int32_t waitUntil;
    };
    Counters CountersLocked() const TAVRIX_REQUIRES(m_Mutex);
    static void LogCounters(const Counters& counters);
    void LogCounters() TAVRIX_REQUIRES(m_Mutex);

    Platform::Mutex m_Mutex{Platform::ListedLock::Executor};  // guards every member of this class;
                                                              // never held while a task runs
    std::int32_t m_WaitCount TAVRIX_GUARDED_BY(m_Mutex) = 0;
    std::int32_t m_NumberOfWaitUntilRequested TAVRIX_GUARDED_BY(m_Mutex) = 0;
    std::int32_t m_NotifyCount TAVRIX_GUARDED_BY(m_Mutex) = 0;
    bool m_Running TAVRIX_GUARDED_BY(m_Mutex) = false;
    bool m_StopRunningQueued TAVRIX_GUARDED_BY(m_Mutex) = false;
    std::thread m_Thread TAVRIX_GUARDED_BY(m_Mutex);                 // joined outside the lock
    Platform::ConditionVariable m_ConditionalVariable;               // wakes the executor thread
    std::vector<QueuedTask> m_Queue TAVRIX_GUARDED_BY(m_Mutex);      // in the order added
    std::uint32_t m_ExecuteThreadId TAVRIX_GUARDED_BY(m_Mutex) = 0;  // the thread's system id
    Platform::ConditionVariable m_LoopFinished;  // signalled when the loop ends (m_Running false)
};

}  // namespace QNM::Thread
