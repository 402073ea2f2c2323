// The run-time check of the lock order (platform/LockLevels.h), built in when the build has
// TAVRIX_LOCK_ORDER_CHECKS on (the CMake option of that name). The lock types of
// platform/ThreadSafety.h report here each take and release of a listed lock; each thread keeps
// the listed locks it holds, in taking order, and a take out of the table's order prints one line
// naming the lock being taken and the lock held, with their levels, to stderr and aborts. Without
// the option this header declares nothing, and the lock types keep no level.
#pragma once

#include "platform/LockLevels.h"

#ifndef TAVRIX_LOCK_ORDER_CHECKS
#define TAVRIX_LOCK_ORDER_CHECKS 0
#endif

#if TAVRIX_LOCK_ORDER_CHECKS

namespace QNM::Platform::LockOrder {

// Before a thread waits for `lock`: aborts unless every listed lock it holds has a lower level
// than `id`. A `recursive` lock the thread already holds may be taken again.
void BeforeTaking(const void* lock, ListedLock id, bool recursive);
// After the thread took `lock` (also after a wait that took it back, and a successful try).
void Taken(const void* lock, ListedLock id);
// When the thread lets `lock` go (once per take), in any order.
void Released(const void* lock);
// How many listed locks the calling thread holds (each take of a recursive lock counts).
int HeldCount();

}  // namespace QNM::Platform::LockOrder

#endif
