// Windows: each waiting thread sleeps on a wake-up event of its own together with the messages
// that other threads send to its windows (MsgWaitForMultipleObjectsEx with QS_SENDMESSAGE). When
// such a message comes, PeekMessage with PM_QS_SENDMESSAGE runs the sent messages and nothing
// else: posted messages and timers stay queued for the pump. The wait then returns, so that the
// caller looks at its condition again (what ran may have changed it, or a nested wait of the same
// thread may have taken the wake-up meant for this one).
#include "platform/ServingCondition.h"

#include <windows.h>

#include <algorithm>
#include <condition_variable>
#include <vector>

namespace QNM::Platform {

namespace {

// The calling thread's auto-reset wake-up event, made at its first wait and closed when the
// thread ends.
class ThreadWakeEvent {
public:
    ThreadWakeEvent() : m_Handle(::CreateEventA(nullptr, FALSE, FALSE, nullptr)) {}
    ~ThreadWakeEvent() {
        if (m_Handle != nullptr) ::CloseHandle(m_Handle);
    }
    ThreadWakeEvent(const ThreadWakeEvent&) = delete;
    ThreadWakeEvent& operator=(const ThreadWakeEvent&) = delete;
    HANDLE Handle() const { return m_Handle; }

private:
    const HANDLE m_Handle;  // null when it could not be made
};

HANDLE ThisThreadsWakeEvent() {
    thread_local ThreadWakeEvent event;
    return event.Handle();
}

}  // namespace

struct ServingCondition::Waiters {
    std::mutex lock;                // guards events; taken last, held only briefly
    std::vector<HANDLE> events;     // lock: the wake-up events of the threads waiting now
    std::condition_variable plain;  // for a thread whose wake-up event could not be made
};

ServingCondition::ServingCondition() : m_Waiters(std::make_unique<Waiters>()) {}
ServingCondition::~ServingCondition() = default;

void ServingCondition::NotifyAll() {
    {
        std::lock_guard guard(m_Waiters->lock);
        for (HANDLE event : m_Waiters->events) ::SetEvent(event);
    }
    m_Waiters->plain.notify_all();
}

void ServingCondition::Wait(std::unique_lock<std::mutex>& lock) {
    HANDLE event = ThisThreadsWakeEvent();
    if (event == nullptr) {
        m_Waiters->plain.wait(lock);
        return;
    }
    // Registered while the caller's mutex is still held: whoever changes the condition under it
    // and then notifies finds this thread in the list.
    {
        std::lock_guard guard(m_Waiters->lock);
        m_Waiters->events.push_back(event);
    }
    lock.unlock();
    const DWORD woken =
        ::MsgWaitForMultipleObjectsEx(1, &event, INFINITE, QS_SENDMESSAGE, MWMO_INPUTAVAILABLE);
    if (woken == WAIT_OBJECT_0 + 1) {
        MSG message{};
        ::PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    {
        std::lock_guard guard(m_Waiters->lock);
        auto& events = m_Waiters->events;
        const auto mine = std::find(events.begin(), events.end(), event);
        if (mine != events.end()) events.erase(mine);
    }
    lock.lock();
}

}  // namespace QNM::Platform
