// Locks that clang's thread-safety analysis checks (-Wthread-safety): the capability macros and
// the mutex, scoped lock and condition variable types every part uses instead of the standard
// ones. A member annotated TAVRIX_GUARDED_BY(lock) may be read or written only with that lock
// held; a function annotated TAVRIX_REQUIRES(lock) only with it held, TAVRIX_EXCLUDES(lock) only
// without it. Where two locks are taken together, TAVRIX_ACQUIRED_AFTER on the later one states
// the order (checked with -Wthread-safety-beta wherever one function takes both; the analysis
// orders locks by their declarations, so the order holds between the locks of any two objects,
// and TAVRIX_LOCK_OF names a lock of another class). GCC builds the same code and ignores the
// annotations. A lock of the lock order's table (platform/LockLevels.h) is built with its row;
// with TAVRIX_LOCK_ORDER_CHECKS on, each of its takes is checked at run time
// (platform/LockOrder.h), along call chains too.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "platform/LockOrder.h"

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

// What a lock type tells the run-time check of the lock order about one lock (named by the
// address of the standard mutex underneath): with the check built in, the lock's row of the
// table (nothing is told for a lock outside it); without it, nothing at all (an empty base).
class LockOrderNote {
public:
#if TAVRIX_LOCK_ORDER_CHECKS
    constexpr LockOrderNote() = default;
    explicit constexpr LockOrderNote(ListedLock listed) : m_Listed(listed) {}

protected:
    void BeforeTaking(const void* lock, bool recursive) const {
        if (m_Listed != ListedLock::None) LockOrder::BeforeTaking(lock, m_Listed, recursive);
    }
    void Taken(const void* lock) const {
        if (m_Listed != ListedLock::None) LockOrder::Taken(lock, m_Listed);
    }
    void Released(const void* lock) const {
        if (m_Listed != ListedLock::None) LockOrder::Released(lock);
    }
    ListedLock Listed() const {
        return m_Listed;
    }

private:
    ListedLock m_Listed = ListedLock::None;
#else
    constexpr LockOrderNote() = default;
    explicit constexpr LockOrderNote(ListedLock) {}

protected:
    void BeforeTaking(const void*, bool) const {}
    void Taken(const void*) const {}
    void Released(const void*) const {}
    ListedLock Listed() const {
        return ListedLock::None;
    }
#endif
};

// A non-recursive mutex the analysis knows.
class TAVRIX_CAPABILITY("mutex") Mutex : private LockOrderNote {
public:
    Mutex() = default;
    // A lock of the lock order's table.
    explicit Mutex(ListedLock listed) : LockOrderNote(listed) {}
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void Lock() TAVRIX_ACQUIRE() {
        BeforeTaking(&m_Mutex, false);
        m_Mutex.lock();
        Taken(&m_Mutex);
    }
    void Unlock() TAVRIX_RELEASE() {
        Released(&m_Mutex);
        m_Mutex.unlock();
    }
    bool TryLock() TAVRIX_TRY_ACQUIRE(true) {
        // A try waits for nobody, so it is not checked; it is still held.
        if (!m_Mutex.try_lock()) return false;
        Taken(&m_Mutex);
        return true;
    }

    // Tells the analysis that the caller holds this mutex (a path it cannot follow, such as a
    // condition's predicate that runs inside the wait). Checks nothing at run time.
    void AssertHeld() const TAVRIX_ASSERT_CAPABILITY(this) {}

private:
    friend class MutexLock;
    std::mutex m_Mutex;
};

// Holds a Mutex for its scope; may let it go and take it again in between (Unlock, Lock).
class TAVRIX_SCOPED_CAPABILITY MutexLock : private LockOrderNote {
public:
    explicit MutexLock(Mutex& mutex) TAVRIX_ACQUIRE(mutex)
        : LockOrderNote(mutex.Listed()), m_Lock(mutex.m_Mutex, std::defer_lock) {
        Take();
    }
    ~MutexLock() TAVRIX_RELEASE() {
        if (m_Lock.owns_lock()) Released(m_Lock.mutex());
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void Unlock() TAVRIX_RELEASE() {
        Released(m_Lock.mutex());
        m_Lock.unlock();
    }
    void Lock() TAVRIX_ACQUIRE() { Take(); }

    // The standard lock underneath, for the waits of ConditionVariable and ServingCondition.
    std::unique_lock<std::mutex>& Native() { return m_Lock; }
    // Around a wait on Native(), which lets the mutex go and takes it back: for the lock order's
    // check (the thread may take other locks while it waits, as ServingCondition's wait does).
    void WaitBegins() { Released(m_Lock.mutex()); }
    void WaitEnded() { Taken(m_Lock.mutex()); }

private:
    void Take() {
        BeforeTaking(m_Lock.mutex(), false);
        m_Lock.lock();
        Taken(m_Lock.mutex());
    }

    std::unique_lock<std::mutex> m_Lock;
};

// A mutex that the thread holding it may take again (each Lock needs its Unlock). The analysis
// treats it as any mutex: a function takes it through a scoped RecursiveMutexLock, and one that
// may run with it already held by its own thread takes it again the same way.
class TAVRIX_CAPABILITY("mutex") RecursiveMutex : private LockOrderNote {
public:
    RecursiveMutex() = default;
    // A lock of the lock order's table; the thread holding it may take it again whatever else
    // it took since.
    explicit RecursiveMutex(ListedLock listed) : LockOrderNote(listed) {}
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void Lock() TAVRIX_ACQUIRE() {
        BeforeTaking(&m_Mutex, true);
        m_Mutex.lock();
        Taken(&m_Mutex);
    }
    void Unlock() TAVRIX_RELEASE() {
        Released(&m_Mutex);
        m_Mutex.unlock();
    }
    void AssertHeld() const TAVRIX_ASSERT_CAPABILITY(this) {}

private:
    friend class RecursiveMutexLock;
    std::recursive_mutex m_Mutex;
};

// Holds a RecursiveMutex for its scope; may let it go and take it again in between.
class TAVRIX_SCOPED_CAPABILITY RecursiveMutexLock : private LockOrderNote {
public:
    explicit RecursiveMutexLock(RecursiveMutex& mutex) TAVRIX_ACQUIRE(mutex)
        : LockOrderNote(mutex.Listed()), m_Lock(mutex.m_Mutex, std::defer_lock) {
        Take();
    }
    ~RecursiveMutexLock() TAVRIX_RELEASE() {
        if (m_Lock.owns_lock()) Released(m_Lock.mutex());
    }
    RecursiveMutexLock(const RecursiveMutexLock&) = delete;
    RecursiveMutexLock& operator=(const RecursiveMutexLock&) = delete;

    void Unlock() TAVRIX_RELEASE() {
        Released(m_Lock.mutex());
        m_Lock.unlock();
    }
    void Lock() TAVRIX_ACQUIRE() { Take(); }

    // The standard lock underneath, for the wait of RecursiveConditionVariable.
    std::unique_lock<std::recursive_mutex>& Native() { return m_Lock; }
    // Around a wait on Native(), as MutexLock's.
    void WaitBegins() { Released(m_Lock.mutex()); }
    void WaitEnded() { Taken(m_Lock.mutex()); }

private:
    void Take() {
        BeforeTaking(m_Lock.mutex(), true);
        m_Lock.lock();
        Taken(m_Lock.mutex());
    }

    std::unique_lock<std::recursive_mutex> m_Lock;
};

// A reader-writer mutex: exclusive for the writers, shared among the readers.
class TAVRIX_CAPABILITY("shared mutex") SharedMutex : private LockOrderNote {
public:
    SharedMutex() = default;
    // A lock of the lock order's table (exclusive or shared, the same level).
    explicit SharedMutex(ListedLock listed) : LockOrderNote(listed) {}
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    void Lock() TAVRIX_ACQUIRE() {
        BeforeTaking(&m_Mutex, false);
        m_Mutex.lock();
        Taken(&m_Mutex);
    }
    void Unlock() TAVRIX_RELEASE() {
        Released(&m_Mutex);
        m_Mutex.unlock();
    }
    void LockShared() TAVRIX_ACQUIRE_SHARED() {
        BeforeTaking(&m_Mutex, false);
        m_Mutex.lock_shared();
        Taken(&m_Mutex);
    }
    void UnlockShared() TAVRIX_RELEASE_SHARED() {
        Released(&m_Mutex);
        m_Mutex.unlock_shared();
    }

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
    void Wait(MutexLock& lock) {
        lock.WaitBegins();
        m_Condition.wait(lock.Native());
        lock.WaitEnded();
    }
    // The same, at most until `deadline`: false when it passed.
    template <class Clock, class Duration>
    bool WaitUntil(MutexLock& lock, const std::chrono::time_point<Clock, Duration>& deadline) {
        lock.WaitBegins();
        const std::cv_status status = m_Condition.wait_until(lock.Native(), deadline);
        lock.WaitEnded();
        return status == std::cv_status::no_timeout;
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
    void Wait(RecursiveMutexLock& lock) {
        lock.WaitBegins();
        m_Condition.wait(lock.Native());
        lock.WaitEnded();
    }

private:
    std::condition_variable_any m_Condition;
};

#if !TAVRIX_LOCK_ORDER_CHECKS
// Without the run-time check of the lock order, the lock types are the standard ones and nothing
// more.
static_assert(sizeof(Mutex) == sizeof(std::mutex));
static_assert(sizeof(MutexLock) == sizeof(std::unique_lock<std::mutex>));
static_assert(sizeof(RecursiveMutex) == sizeof(std::recursive_mutex));
static_assert(sizeof(RecursiveMutexLock) == sizeof(std::unique_lock<std::recursive_mutex>));
static_assert(sizeof(SharedMutex) == sizeof(std::shared_mutex));
#endif

}  // namespace QNM::Platform
