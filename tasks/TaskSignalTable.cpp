// Signal handlers and their hand-off to the executor.
#include "tasks/TaskSignalTable.h"

#include <utility>

namespace QNM::Thread {

// Raise wraps the handler stored by Register and its two arguments into a task for the executor,
// starting the executor's thread first when it is not active.
void TaskSignalTable::Register(std::int32_t signal, Handler handler) {
    Platform::MutexLock lock(m_Mutex);
    m_Handlers[signal] = std::move(handler);
}

void TaskSignalTable::Raise(std::int32_t signal, unsigned char* first, unsigned char* second) {
    Platform::MutexLock lock(m_Mutex);
    const auto found = m_Handlers.find(signal);
    if (found == m_Handlers.end()) return;
    // The handler is copied, so a later Register does not affect calls already queued. Only the
    // pointers are kept, so their targets must stay valid until the handler has run.
    std::function<void()> task = [handler = found->second, first, second] {
        handler(first, second);
    };
    if (!m_Executor.isActive()) m_Executor.Start();
    lock.Unlock();
    m_Executor.Queue(std::move(task));
}

}  // namespace QNM::Thread
