// A FIFO that many threads push to and pop from, with a blocking pop that a shut-down releases.
// The blocking pop is the driver thread's wait for the client's messages during an event: it
// keeps serving what other threads send to that thread's windows (Platform::ServingCondition).
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <utility>

#include "platform/ServingCondition.h"
#include "platform/ThreadSafety.h"

namespace QNM::WebSocket {

template <class T>
class ThreadSafeQueue {
public:
    // Thrown by push once the queue is shut down.
    class QueueException : public std::exception {
    public:
        const char* what() const noexcept override {
            return "Queue is being shutdown or is shutdown.";
        }
    };

    ThreadSafeQueue() = default;
    // A queue whose mutex is a lock of the lock order's table (platform/LockLevels.h).
    explicit ThreadSafeQueue(Platform::ListedLock listed) : m_Mutex(listed) {}
    ~ThreadSafeQueue() { shutdown(); }
    ThreadSafeQueue(const ThreadSafeQueue&) = delete;
    ThreadSafeQueue& operator=(const ThreadSafeQueue&) = delete;

    // Adds the value at the back and wakes every waiter; throws QueueException after shutdown
    // (the value is dropped).
    void push(T value) TAVRIX_EXCLUDES(m_Mutex) {
        {
            Platform::MutexLock lock(m_Mutex);
            if (m_ShutDown) throw QueueException();
            m_Items.push_back(std::move(value));
        }
        m_Condition.NotifyAll();
    }

    // Takes the front element without waiting; false, with `out` left alone, when empty.
    bool pop(T& out) TAVRIX_EXCLUDES(m_Mutex) {
        Platform::MutexLock lock(m_Mutex);
        if (m_Items.empty()) return false;
        out = std::move(m_Items.front());
        m_Items.pop_front();
        return true;
    }

    // Waits for an element and takes it; false once the queue is shut down and empty, or once
    // `stopWaiting` (when given) is true with the queue empty. Elements queued before the
    // shut-down are still handed out. `stopWaiting` is tested with the queue's mutex held each
    // time the wait wakes, also after what the wait served on this thread (a nested wait there
    // may have taken what this one waited for).
    bool WaitPop(T& out, const std::function<bool()>& stopWaiting = nullptr)
        TAVRIX_EXCLUDES(m_Mutex) {
        Platform::MutexLock lock(m_Mutex);
        while (m_Items.empty() && !m_ShutDown && !(stopWaiting && stopWaiting())) {
            m_Condition.Wait(lock);
        }
        if (m_Items.empty()) return false;
        out = std::move(m_Items.front());
        m_Items.pop_front();
        return true;
    }

    // The queue's mutex, named only by the lock order that its owner states against it
    // (TAVRIX_ACQUIRED_BEFORE); the functions above take it and exclude it.
    Platform::Mutex& QueueMutex() TAVRIX_RETURN_CAPABILITY(m_Mutex) { return m_Mutex; }

    // Refuses further pushes and releases every waiter; never undone.
    void shutdown() TAVRIX_EXCLUDES(m_Mutex) {
        {
            Platform::MutexLock lock(m_Mutex);
            m_ShutDown = true;
        }
        m_Condition.NotifyAll();
    }

private:
    Platform::Mutex m_Mutex;                             // taken last of the session's locks
    std::deque<T> m_Items TAVRIX_GUARDED_BY(m_Mutex);    // in arrival order
    Platform::ServingCondition m_Condition;              // signalled by push and shutdown
    bool m_ShutDown TAVRIX_GUARDED_BY(m_Mutex) = false;  // refuses pushes once set
};

}  // namespace QNM::WebSocket
