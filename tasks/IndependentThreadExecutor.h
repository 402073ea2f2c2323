// Runs queued tasks one after the other on a thread of its own, each at or after its execution
// time, earliest first.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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
    bool Start();

    // Adds the task to run now and wakes the thread. Does not wait for a running task.
    void Queue(std::function<void()> task);

    // Asks the thread to stop, discards pending tasks and waits for the thread to end (from a
    // task of this executor: lets the thread end on its own after that task).
    bool StopNow();

    // Whether the loop runs and no stop has been requested.
    bool isActive();

private:
    void Execute();
    bool ProcessAnItemIfReady(std::unique_lock<std::mutex>& lock);
    std::size_t EarliestIndex() const;
    // The three counters, read together under m_Mutex.
    struct Counters {
        std::int32_t notify;
        std::int32_t wait;
        std::int32_t waitUntil;
    };
    Counters CountersLocked() const;
    static void LogCounters(const Counters& counters);
    void LogCounters();

    std::int32_t m_WaitCount = 0;                   // guarded by m_Mutex
    std::int32_t m_NumberOfWaitUntilRequested = 0;  // guarded by m_Mutex
    std::int32_t m_NotifyCount = 0;                 // guarded by m_Mutex
    bool m_Running = false;                         // guarded by m_Mutex
    bool m_StopRunningQueued = false;               // guarded by m_Mutex
    std::thread m_Thread;                           // guarded by m_Mutex, joined outside it
    std::mutex m_Mutex;                             // guards every member of this class
    std::condition_variable m_ConditionalVariable;  // wakes the executor thread
    std::vector<QueuedTask> m_Queue;                // guarded by m_Mutex; in the order added
    std::uint32_t m_ExecuteThreadId = 0;            // guarded by m_Mutex; system id of the thread
    std::condition_variable m_LoopFinished;  // signalled when the loop ends (m_Running false)
};

}  // namespace QNM::Thread
