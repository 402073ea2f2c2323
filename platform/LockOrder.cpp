// Each thread's listed locks, and the check of each take against them (platform/LockOrder.h).
#include "platform/LockOrder.h"

#if TAVRIX_LOCK_ORDER_CHECKS

#include <cstdio>
#include <cstdlib>

namespace QNM::Platform::LockOrder {
namespace {

struct HeldLock {
    const void* lock;
    ListedLock id;
};

// More than the deepest nesting of the list, with room for a recursive lock taken a few times.
constexpr int kMostHeld = 64;

// Plain data, so the thread-local needs no constructor (also with MinGW's thread_local).
thread_local HeldLock t_HeldLocks[kMostHeld];
thread_local int t_HeldCount = 0;

[[noreturn]] void RefuseTake(ListedLock taking, ListedLock held) {
    std::fprintf(stderr, "lock order: taking %s (level %d) while holding %s (level %d)\n",
                 LockName(taking), LockLevel(taking), LockName(held), LockLevel(held));
    std::fflush(stderr);
    std::abort();
}

}  // namespace

void BeforeTaking(const void* lock, ListedLock id, bool recursive) {
    const int level = LockLevel(id);
    // The held lock to name: the one of the highest level that is not below the new one.
    const HeldLock* against = nullptr;
    for (int i = 0; i < t_HeldCount; ++i) {
        const HeldLock& held = t_HeldLocks[i];
        if (held.lock == lock && recursive) return;
        if (LockLevel(held.id) >= level &&
            (against == nullptr || LockLevel(held.id) >= LockLevel(against->id))) {
            against = &held;
        }
    }
    if (against != nullptr) RefuseTake(id, against->id);
}

void Taken(const void* lock, ListedLock id) {
    if (t_HeldCount == kMostHeld) {
        std::fprintf(stderr, "lock order: taking %s with %d listed locks held already\n",
                     LockName(id), kMostHeld);
        std::fflush(stderr);
        std::abort();
    }
    t_HeldLocks[t_HeldCount++] = HeldLock{lock, id};
}

void Released(const void* lock) {
    // The latest take of `lock` goes; the ones after it move down.
    for (int i = t_HeldCount - 1; i >= 0; --i) {
        if (t_HeldLocks[i].lock != lock) continue;
        for (int j = i + 1; j < t_HeldCount; ++j) t_HeldLocks[j - 1] = t_HeldLocks[j];
        --t_HeldCount;
        return;
    }
}

int HeldCount() {
    return t_HeldCount;
}

}  // namespace QNM::Platform::LockOrder

#endif
