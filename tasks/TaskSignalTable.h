// Handlers registered under signal numbers; raising a signal runs its handler on the executor.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "platform/ThreadSafety.h"
#include "tasks/IndependentThreadExecutor.h"

namespace QNM::Thread {

// The service's table (owned by its owner object): signal 1 runs the message loop once per
// received client message. The destructor ends the executor's thread after its current task.
class TaskSignalTable {
public:
    using Handler = std::function<void(unsigned char*, unsigned char*)>;

    // Stores or replaces the handler of the signal.
    void Register(std::int32_t signal, Handler handler) TAVRIX_EXCLUDES(m_Mutex);

    // Queues one call of the signal's handler with the two arguments; starts the executor's
    // thread when it is not active. Does nothing for a signal without a handler.
    void Raise(std::int32_t signal, unsigned char* first, unsigned char* second)
        TAVRIX_EXCLUDES(m_Mutex);

private:
    // Guards the handlers and the start of m_Executor; taken before the executor's lock.
    Platform::Mutex m_Mutex{Platform::ListedLock::TaskSignals};
    QNM::Thread::IndependentThreadExecutor m_Executor;  // thread-safe on its own
    std::map<std::int32_t, Handler> m_Handlers TAVRIX_GUARDED_BY(m_Mutex);
};

}  // namespace QNM::Thread
