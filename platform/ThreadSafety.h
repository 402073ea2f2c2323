// Locks that clang's thread-safety analysis checks (-Wthread-safety): the capability macros and
// the mutex, scoped lock and condition variable types every part uses instead of the standard
// ones. A member annotated TAVRIX_GUARDED_BY(lock) may be read or written only with that lock
// held; a function annotated TAVRIX_REQUIRES(lock) only with it held, TAVRIX_EXCLUDES(lock) only
// without it. Where two locks are taken together, TAVRIX_ACQUIRED_AFTER on the later one states
// the order (checked with -Wthread-safety-beta wherever one function takes both; the analysis
// orders locks by their declarations, so the order holds between the locks of any two objects,
// and TAVRIX_LOCK_OF names a lock of another class). GCC builds the same code and ignores the
// annotations.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <utility>

#if defined(__clang__)
#define TAVRIX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TAVRIX_THREAD_ANNOTATION(x)
#endif

#define TAVRIX_CAPABILITY(name) TAVRIX_THREAD_ANNOTATION(capability(name))
#define TAVRIX_SCOPED_CAPABILITY TAVRIX_THREAD_ANNOTATION(scoped_lockable)
#define TAVRIX_GUARDED_BY(lock) TAVRIX_THREAD_ANNOTATION(guarded_by(lock))
#define TAVRIX_PT_GUARDED_BY(lock) TAVRIX_THREAD_ANNOTATION(pt_guarded_by(lock))
#define TAVRIX_ACQUIRED_BEFORE(...) TAVRIX_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define TAVRIX_ACQUIRED_AFTER(...) TAVRIX_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define TAVRIX_REQUIRES(...) TAVRIX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define TAVRIX_REQUIRES_SHARED(...) \
    TAVRIX_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define TAVRIX_ACQUIRE(...) TAVRIX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TAVRIX_ACQUIRE_SHARED(...) TAVRIX_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define TAVRIX_RELEASE(...) TAVRIX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TAVRIX_RELEASE_SHARED(...) TAVRIX_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TAVRIX_RELEASE_GENERIC(...) \
    TAVRIX_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TAVRIX_TRY_ACQUIRE(...) TAVRIX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define TAVRIX_EXCLUDES(...) TAVRIX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define TAVRIX_ASSERT_CAPABILITY(lock) TAVRIX_THREAD_ANNOTATION(assert_capability(lock))
#define TAVRIX_RETURN_CAPABILITY(lock) TAVRIX_THREAD_ANNOTATION(lock_returned(lock))
#define TAVRIX_NO_THREAD_SAFETY_ANALYSIS TAVRIX_THREAD_ANNOTATION(no_thread_safety_analysis)
// The lock that `accessor` (annotated TAVRIX_RETURN_CAPABILITY) returns, of any object of
// `Class`: for TAVRIX_ACQUIRED_BEFORE / TAVRIX_ACQUIRED_AFTER against another object's lock.
#define TAVRIX_LOCK_OF(Class, accessor) std::declval<Class&>().accessor()

namespace QNM::Platform {

class MutexLock;
class ConditionVariable;

// A non-recursive mutex the analysis knows.
class TAVRIX_CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() TAVRIX_ACQUIRE() { m_Mutex.lock(); }
    void Unlock() TAVRIX_RELEASE() { m_Mutex.unlock(); }
    bool TryLock() TAVRIX_TRY_ACQUIRE(true) { return m_Mutex.try_lock(); }

    // Tells the analysis that the caller holds this mutex (a path it cannot follow, such as a
    // condition's predicate that runs inside the wait). Checks nothing at run time.
    void AssertHeld() const TAVRIX_ASSERT_CAPABILITY(this) {}

private:
    friend class MutexLock;
    std::mutex m_Mutex;
};

// Holds a Mutex for its scope; may let it go and take it again in between (Unlock, Lock).
class TAVRIX_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) TAVRIX_ACQUIRE(mutex) : m_Lock(mutex.m_Mutex) {}
    ~MutexLock() TAVRIX_RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void Unlock() TAVRIX_RELEASE() { m_Lock.unlock(); }
    void Lock() TAVRIX_ACQUIRE() { m_Lock.lock(); }

    // The standard lock underneath, for the waits of ConditionVariable and ServingCondition.
    std::unique_lock<std::mutex>& Native() { return m_Lock; }

private:
    std::unique_lock<std::mutex> m_Lock;
};

// A mutex that the thread holding it may take again (each Lock needs its Unlock). The analysis
// treats it as any mutex: a function takes it through a scoped RecursiveMutexLock, and one that
// may run with it already held by its own thread takes it again the same way.
class TAVRIX_CAPABILITY("mutex") RecursiveMutex {
public:
    RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void Lock() TAVRIX_ACQUIRE() { m_Mutex.lock(); }
    void Unlock() TAVRIX_RELEASE() { m_Mutex.unlock(); }
    void AssertHeld() const TAVRIX_ASSERT_CAPABILITY(this) {}

private:
    friend class RecursiveMutexLock;
    std::recursive_mutex m_Mutex;
};

// Holds a RecursiveMutex for its scope; may let it go and take it again in between.
class TAVRIX_SCOPED_CAPABILITY RecursiveMutexLock {
public:
    explicit RecursiveMutexLock(RecursiveMutex& mutex) TAVRIX_ACQUIRE(mutex)
        : m_Lock(mutex.m_Mutex) {}
    ~RecursiveMutexLock() TAVRIX_RELEASE() {}
    RecursiveMutexLock(const RecursiveMutexLock&) = delete;
    RecursiveMutexLock& operator=(const RecursiveMutexLock&) = delete;

    void Unlock() TAVRIX_RELEASE() { m_Lock.unlock(); }
    void Lock() TAVRIX_ACQUIRE() { m_Lock.lock(); }

    // The standard lock underneath, for the wait of RecursiveConditionVariable.
    std::unique_lock<std::recursive_mutex>& Native() { return m_Lock; }

private:
    std::unique_lock<std::recursive_mutex> m_Lock;
};

// A reader-writer mutex: exclusive for the writers, shared among the readers.
class TAVRIX_CAPABILITY("shared mutex") SharedMutex {
public:
    SharedMutex() = default;
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    void Lock() TAVRIX_ACQUIRE() { m_Mutex.lock(); }
    void Unlock() TAVRIX_RELEASE() { m_Mutex.unlock(); }
    void LockShared() TAVRIX_ACQUIRE_SHARED() { m_Mutex.lock_shared(); }
    void UnlockShared() TAVRIX_RELEASE_SHARED() { m_Mutex.unlock_shared(); }

private:
    std::shared_mutex m_Mutex;
};

// Holds a SharedMutex exclusively for its scope.
class TAVRIX_SCOPED_CAPABILITY WriterLock {
public:
    explicit WriterLock(SharedMutex& mutex) TAVRIX_ACQUIRE(mutex) : m_Mutex(mutex) {
        m_Mutex.Lock();
    }
    ~WriterLock() TAVRIX_RELEASE() { m_Mutex.Unlock(); }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

private:
    SharedMutex& m_Mutex;
};

// Holds a SharedMutex shared for its scope.
class TAVRIX_SCOPED_CAPABILITY ReaderLock {
public:
    explicit ReaderLock(SharedMutex& mutex) TAVRIX_ACQUIRE_SHARED(mutex) : m_Mutex(mutex) {
        m_Mutex.LockShared();
    }
    ~ReaderLock() TAVRIX_RELEASE() { m_Mutex.UnlockShared(); }
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;

private:
    SharedMutex& m_Mutex;
};

// A condition variable waited on with a MutexLock. The analysis does not look into a predicate
// run inside a wait, so the waits take none: the caller tests its condition in a loop of its
// own, where the lock is known to be held.
class ConditionVariable {
public:
    ConditionVariable() = default;
    ConditionVariable(const ConditionVariable&) = delete;
    ConditionVariable& operator=(const ConditionVariable&) = delete;

    void NotifyOne() { m_Condition.notify_one(); }
    void NotifyAll() { m_Condition.notify_all(); }

    // Lets the lock go, sleeps until notified (or for no reason), takes it again.
    void Wait(MutexLock& lock) { m_Condition.wait(lock.Native()); }
    // The same, at most until `deadline`: false when it passed.
    template <class Clock, class Duration>
    bool WaitUntil(MutexLock& lock, const std::chrono::time_point<Clock, Duration>& deadline) {
        return m_Condition.wait_until(lock.Native(), deadline) == std::cv_status::no_timeout;
    }

private:
    std::condition_variable m_Condition;
};

// A condition variable waited on with a RecursiveMutexLock (the mutex held once by the waiter).
class RecursiveConditionVariable {
public:
    RecursiveConditionVariable() = default;
    RecursiveConditionVariable(const RecursiveConditionVariable&) = delete;
    RecursiveConditionVariable& operator=(const RecursiveConditionVariable&) = delete;

    void NotifyOne() { m_Condition.notify_one(); }
    void NotifyAll() { m_Condition.notify_all(); }
    void Wait(RecursiveMutexLock& lock) { m_Condition.wait(lock.Native()); }

private:
    std::condition_variable_any m_Condition;
};

}  // namespace QNM::Platform
