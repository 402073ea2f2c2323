// The executor thread's loop and its start and stop, logged on the library channel.
#include "tasks/IndependentThreadExecutor.h"

#include <exception>
#include <utility>

#include "logging/LogWriter.h"
#include "platform/ThreadId.h"

namespace QNM::Thread {

namespace {

using QNM::Logging::FunctionTrace;
using QNM::Logging::LibraryLog;

using Clock = std::chrono::steady_clock;

// One thread runs Execute, and callers reach it only through members guarded by m_Mutex. Queue
// stamps a task with the current time and wakes the loop, which picks the earliest task, waits
// until it is due and lets ProcessAnItemIfReady run it with the mutex released. StopNow sets
// m_StopRunningQueued, empties the queue and joins the thread, or detaches it when called from a
// task. The flag stays set until Start clears it, so tasks queued after a stop stay pending until
// the next Start.
std::int64_t WholeMilliseconds(std::chrono::nanoseconds span) {
    // Integer division drops the fraction toward zero: 1999999 ns gives 1 and -1999999 ns gives
    // -1.
    return static_cast<std::int64_t>(span.count() / 1000000);
}

void LogException(const char* text) {
    LibraryLog().Write("IndependentThreadExecutor Exception Thrown: [", text, "]");
}

}  // namespace

IndependentThreadExecutor::IndependentThreadExecutor() = default;

IndependentThreadExecutor::~IndependentThreadExecutor() {
    bool hadThread = false;
    {
        // An executor that never had a thread has nothing to stop (and logs nothing at exit).
        Platform::MutexLock lock(m_Mutex);
        // Either sign alone is enough: after a task's StopNow has detached the thread, m_Thread is
        // no longer joinable while m_Running is still true.
        hadThread = m_Running || m_Thread.joinable();
    }
    // StopNow takes m_Mutex itself, so the lock above must have ended by now.
    if (hadThread) StopNow();
    // A thread detached by a task's StopNow may still be finishing its loop.
    Platform::MutexLock lock(m_Mutex);
    while (m_Running) m_LoopFinished.Wait(lock);
}

bool IndependentThreadExecutor::Start() {
    FunctionTrace trace(LibraryLog(), true, "IndependentThreadExecutor::Start");
    try {
        Platform::MutexLock lock(m_Mutex);
        LibraryLog().Write("lock_guard created");
        // The flag is still set from the last StopNow. If the loop has not ended yet, clearing the
        // flag withdraws the stop: the same thread carries on and Start returns true.
        if (m_StopRunningQueued) {
            LibraryLog().Write("Stop Running Previously Queued, Resetting variable.");
            m_StopRunningQueued = false;
            if (m_Running) {
                LibraryLog().Write("Queue already running");
                return trace.Returned(true);
            }
        } else if (m_Running) {
            LibraryLog().Write("Queue already running");
            // False here means that the loop was already running with no stop pending; the catch
            // blocks below return false for a failed start.
            return trace.Returned(false);
        }
        if (m_Thread.joinable()) {
            LibraryLog().Write("Thread Joinable.");
            if (m_Thread.get_id() == std::this_thread::get_id()) {
                LibraryLog().Write(
                    "Thread is joinable yet not on the correct thread, doing nothing.");
                // Its loop has ended; let it finish on its own so the new thread can take its
                // place.
                m_Thread.detach();
            } else {
                // Joining with the lock held cannot deadlock: m_Running is false, so the old
                // thread has left its loop and does not take m_Mutex again.
                m_Thread.join();
                LibraryLog().Write("Thread join() called.");
            }
        }
        // Set before the thread exists, so isActive and a second Start count it as running even
        // before Execute gets the lock, which it can do only once Start lets go of it.
        m_Running = true;
        try {
            m_Thread = std::thread(&IndependentThreadExecutor::Execute, this);
        } catch (...) {
            // No thread runs the loop, so the next Start must try again.
            m_Running = false;
            throw;
        }
        LibraryLog().Write("Execute Thread Started.");
        return trace.Returned(true);
    } catch (const std::exception& error) {
        LogException(error.what());
    } catch (...) {
        LogException("Unknown exception");
    }
    return trace.Returned(false);
}

void IndependentThreadExecutor::Queue(std::function<void()> task) {
    FunctionTrace trace(LibraryLog(), false, "IndependentThreadExecutor::Queue");
    // The task goes to the heap before the lock is taken, so the queue later moves only a pointer
    // and a time.
    auto queued = std::make_unique<std::function<void()>>(std::move(task));
    Platform::MutexLock lock(m_Mutex);
    LibraryLog().Write("Acquired Lock");
    // The time is read under the lock, so entries are stamped in the order they are added.
    m_Queue.push_back(QueuedTask{Clock::now(), std::move(queued)});
    // Counted before the wake-up: the woken thread then finds the lock free instead of waiting
    // for this thread to take it again.
    ++m_NotifyCount;
    // A copy taken under the lock lets the counters be logged after it is released.
    const Counters counters = CountersLocked();
    lock.Unlock();
    LibraryLog().Write("Unlocked Lock");
    LibraryLog().Write("ConditionVariable notify_one():");
    m_ConditionalVariable.NotifyOne();
    LogCounters(counters);
}

IndependentThreadExecutor::Counters IndependentThreadExecutor::CountersLocked() const {
    return Counters{m_NotifyCount, m_WaitCount, m_NumberOfWaitUntilRequested};
}

void IndependentThreadExecutor::LogCounters(const Counters& counters) {
    LibraryLog().Write("Notify Count= [", counters.notify, "], Wait Count= [", counters.wait,
                       "], WaitUntil Count= [", counters.waitUntil, "]");
}

void IndependentThreadExecutor::LogCounters() {
    LogCounters(CountersLocked());
}

bool IndependentThreadExecutor::StopNow() {
    FunctionTrace trace(LibraryLog(), true, "IndependentThreadExecutor::StopNow");
    try {
        Platform::MutexLock lock(m_Mutex);
        LibraryLog().Write("Acquired Lock");
        LibraryLog().Write(
            "This Thread: [", static_cast<QNM::Logging::DWORD>(Platform::CurrentThreadId()),
            "] Execute Thread: [", static_cast<QNM::Logging::DWORD>(m_ExecuteThreadId), "]");
        // A repeated stop is harmless: the flag stays set, and the steps below run again on
        // whatever queue and thread are left.
        if (m_StopRunningQueued) {
            LibraryLog().Write("Stop Running Queued Previously Set.");
        } else {
            LibraryLog().Write("Stop Running Queued Not Previously Set.");
            m_StopRunningQueued = true;
        }
        // Moving the queue out lets the tasks be destroyed after the unlock, so a destructor of
        // something they captured may call this executor without meeting a held lock. The clear
        // that follows is needed because a moved-from vector has no guaranteed content.
        std::vector<QueuedTask> discarded = std::move(m_Queue);
        m_Queue.clear();
        lock.Unlock();
        discarded.clear();
        LibraryLog().Write("Unlocked Lock");
        LibraryLog().Write("ConditionVariable notify_one():");
        // The flag was set under the lock, so the loop either sees it before waiting or is already
        // waiting and gets this wake-up.
        m_ConditionalVariable.NotifyOne();
        lock.Lock();
        ++m_NotifyCount;
        LogCounters();
        // Taken out under the lock and joined outside it, so the thread can finish its task.
        std::thread worker;
        if (m_Thread.joinable()) {
            LibraryLog().Write("Thread Joinable.");
            // A thread cannot join itself. After the detach m_Running stays true until the loop
            // ends, which is what the destructor waits for.
            if (m_Thread.get_id() == std::this_thread::get_id()) {
                LibraryLog().Write("Thread is joinable yet not on the correct thread, detaching");
                m_Thread.detach();
            } else {
                // The move leaves m_Thread not joinable, so another StopNow running at the same
                // time does not join the same thread.
                worker = std::move(m_Thread);
            }
        }
        lock.Unlock();
        if (worker.joinable()) {
            // Execute needs m_Mutex to leave its wait or to come back from a task, so joining with
            // the lock held would block both threads.
            worker.join();
            LibraryLog().Write("Thread join() called.");
        }
        return trace.Returned(true);
    } catch (const std::exception& error) {
        LogException(error.what());
    } catch (...) {
        LogException("Unknown exception");
    }
    return trace.Returned(false);
}

bool IndependentThreadExecutor::isActive() {
    FunctionTrace trace(LibraryLog(), true, "IndependentThreadExecutor::isActive");
    Platform::MutexLock lock(m_Mutex);
    // False as soon as a stop is requested, even while the last task is still running.
    return trace.Returned(m_Running && !m_StopRunningQueued);
}

// The queue must not be empty: for an empty one the result is 0, which is no valid index. The
// strict comparison lets the first of equal times win, so times 30, 10, 10 give index 1 and equal
// tasks run in the order added.
std::size_t IndependentThreadExecutor::EarliestIndex() const {
    std::size_t earliest = 0;
    for (std::size_t i = 1; i < m_Queue.size(); ++i) {
        if (m_Queue[i].nextExecution < m_Queue[earliest].nextExecution) earliest = i;
    }
    return earliest;
}

// Holds m_Mutex except during the waits and while a task runs. The stop flag is looked at between
// tasks, so a running task is never cut short.
void IndependentThreadExecutor::Execute() {
    FunctionTrace trace(LibraryLog(), false, "IndependentThreadExecutor::Execute");
    Platform::MutexLock lock(m_Mutex);
    m_ExecuteThreadId = Platform::CurrentThreadId();
    while (!m_StopRunningQueued) {
        if (m_Queue.empty()) {
            ++m_WaitCount;
            LibraryLog().Write("Process Queue Empty, Waiting... Wait Count: [", m_WaitCount, "]");
            // The wait lets go of the lock, and a wake-up may come from Queue, from StopNow or
            // from nothing at all, so the loop starts over and checks both the flag and the queue.
            m_ConditionalVariable.Wait(lock);
            LibraryLog().Write("ConditionVariable woke up Notify Count= [", m_NotifyCount, "]");
            continue;
        }
        const auto nextExecution = m_Queue[EarliestIndex()].nextExecution;
        // Counts rounds with a task pending, including those where the task is already due and no
        // wait follows. The logged wait time is then zero or negative: -5 for a task due 5 ms ago.
        ++m_NumberOfWaitUntilRequested;
        const auto now = Clock::now();
        LibraryLog().Write("m_ConditionalVariable.wait_until m_NumberOfWaitUntilRequested= [",
                           m_NumberOfWaitUntilRequested, "] Wait time = [",
                           WholeMilliseconds(nextExecution - now), "] Next Exec as Epoch= [",
                           WholeMilliseconds(nextExecution.time_since_epoch()), "]");
        // A task that is already due runs at once: a wait for a past time would still put the
        // thread to sleep until the timer fires.
        if (nextExecution > now) m_ConditionalVariable.WaitUntil(lock, nextExecution);
        LibraryLog().Write("ConditionVariable woke up Notify Count= [", m_NotifyCount, "]");
        ProcessAnItemIfReady();
    }
    LibraryLog().Write("Execute Finished");
    // Cleared and signalled with the lock still held, so the destructor cannot go on and destroy
    // the members before this thread has released m_Mutex, after which it uses none of them.
    m_Running = false;
    m_LoopFinished.NotifyAll();
}

bool IndependentThreadExecutor::ProcessAnItemIfReady() {
    FunctionTrace trace(LibraryLog(), true, "IndependentThreadExecutor::ProcessAnItemIfReady");
    // StopNow may have emptied the queue while the loop waited without the lock.
    if (m_Queue.empty()) {
        LibraryLog().Write("No elements found");
        return trace.Returned(false);
    }
    const std::size_t earliest = EarliestIndex();
    // Also reached when a wake-up comes early. The task stays queued and the loop works out the
    // wait afresh.
    if (Clock::now() < m_Queue[earliest].nextExecution) {
        LibraryLog().Write("Time now is before next execution time, most likely spurious wakeup");
        return trace.Returned(false);
    }
    // Taken out of the queue before the unlock, because Queue and StopNow may change the vector
    // while the task runs and would leave an index or reference into it invalid.
    QueuedTask item = std::move(m_Queue[earliest]);
    m_Queue.erase(m_Queue.begin() + static_cast<std::ptrdiff_t>(earliest));
    // The caller's MutexLock owns the mutex again when this returns, or when a task's
    // exception leaves it.
    m_Mutex.Unlock();
    LibraryLog().Write("Unlocked Lock");
    try {
        (*item.task)();
    } catch (...) {
        m_Mutex.Lock();
        throw;
    }
    m_Mutex.Lock();
    LibraryLog().Write("Acquired Lock");
    item.task.reset();
    return trace.Returned(true);
}

}  // namespace QNM::Thread
