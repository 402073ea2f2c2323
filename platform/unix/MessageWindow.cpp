// Linux message window: a mutex-guarded queue, one wake-up per sent message. Both sides give
// the processor away a few times before they sleep, so a call the other side takes at once
// costs no sleep and wake-up.
#include "platform/MessageWindow.h"

#include <utility>

#include "platform/MessageWindowSentCall.h"

namespace QNM::Platform {

namespace {

// Yields before sleeping: cheap when the machine is busy (the other threads run), and on an
// idle machine enough for the other side to take the message or finish the call.
constexpr int kYields = 8;

}  // namespace

MessageWindow::MessageWindow(Procedure procedure)
    : m_Owner(std::this_thread::get_id()), m_Procedure(std::move(procedure)) {}

MessageWindow::~MessageWindow() {
    MutexLock lock(m_Mutex);
    EndLocked();
}

// The pump waits on m_Arrived alone, which QueueLocked has signalled.
void MessageWindow::AnnounceLocked() {}

// A call that the pump runs at once is picked up without sleeping: give the processor away a
// few times before waiting for the wake-up.
void MessageWindow::BeforeSleeping(const SentCall& call) {
    for (int i = 0; i < kYields && !call.done; ++i) {
        m_Mutex.Unlock();
        std::this_thread::yield();
        m_Mutex.Lock();
    }
}

bool MessageWindow::Pump() {
    if (!IsOwnerThread()) return false;
    MutexLock lock(m_Mutex);
    if (m_Ended) return false;
    for (;;) {
        for (int i = 0; i < kYields && m_Queue.empty(); ++i) {
            lock.Unlock();
            std::this_thread::yield();
            lock.Lock();
        }
        while (m_Queue.empty()) m_Arrived.Wait(lock);
        const Entry entry = m_Queue.front();
        m_Queue.pop_front();
        if (entry.kind == Kind::Quit) {
            EndLocked();
            return true;
        }
        Dispatch(entry);
    }
}

bool SystemHasWindows() {
    return false;
}

// Linux has no window system of its own: the queue is the window (see the driver interface).
bool SendToSystemWindow(void* /*window*/, std::uint32_t /*message*/, std::uintptr_t /*wparam*/,
                        std::intptr_t /*lparam*/, std::intptr_t* /*result*/) {
    return false;
}

bool PostToSystemWindow(void* /*window*/, std::uint32_t /*message*/, std::uintptr_t /*wparam*/,
                        std::intptr_t /*lparam*/) {
    return false;
}

bool IsSystemWindow(void* /*window*/) {
    return false;
}

}  // namespace QNM::Platform
