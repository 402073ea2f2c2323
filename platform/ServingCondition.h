// A condition variable for the thread that owns the driver's windows. While that thread waits on
// it, what other threads send to windows of that thread still runs (on Windows: a library that
// sends to its own hidden window, or to ours, from a thread of its own is not held until the wait
// ends). Posted messages, timers and the message window's own queue wait for the thread's pump, so
// events and calls keep their order. On systems without windows it is a plain condition variable.
#pragma once

#include <memory>
#include <mutex>

#include "platform/ThreadSafety.h"

namespace QNM::Platform {

class ServingCondition {
public:
    ServingCondition();
    ~ServingCondition();
    ServingCondition(const ServingCondition&) = delete;
    ServingCondition& operator=(const ServingCondition&) = delete;

    // Wakes every waiter. Any thread, with or without the waiters' mutex; whoever changes what
    // the waiters test does so under that mutex, before it calls this.
    void NotifyAll();

    // Releases `lock`, sleeps until NotifyAll or until a message that another thread sent to a
    // window of this thread has been run, and takes `lock` again. May also return for no reason:
    // callers test their condition in a loop (or use the form below).
    void Wait(std::unique_lock<std::mutex>& lock);

    template <class Predicate>
    void Wait(std::unique_lock<std::mutex>& lock, Predicate done) {
        while (!done()) Wait(lock);
    }

    // The same with an annotated lock (platform/ThreadSafety.h); the caller tests its condition
    // in a loop of its own, where the analysis knows the lock is held.
    void Wait(MutexLock& lock) {
        lock.WaitBegins();
        Wait(lock.Native());
        lock.WaitEnded();
    }

private:
    struct Waiters;  // each system's own
    const std::unique_ptr<Waiters> m_Waiters;
};

}  // namespace QNM::Platform
