// The message window's queue, the same on every system: running a dequeued message, serving
// the sends of one number while the pump is held, and ending the window. How messages arrive
// and how the pump waits for them is each system's own (unix/ and win/MessageWindow.cpp).
#include <algorithm>

#include "platform/MessageWindow.h"
#include "platform/MessageWindowSentCall.h"

namespace QNM::Platform {

// On the owning thread the procedure runs inside this call, ahead of anything queued and without a
// look at m_Ended; queueing there would leave the thread waiting for itself.
std::optional<std::intptr_t> MessageWindow::Send(std::uint32_t message, std::uintptr_t wparam,
                                                 std::intptr_t lparam) {
    if (IsOwnerThread()) return m_Procedure(message, wparam, lparam);

    SentCall call;
    MutexLock lock(m_Mutex);
    // Tested under the same lock that queues the entry, so no call can slip in after EndLocked has
    // emptied the queue and then wait unanswered.
    if (m_Ended) return std::nullopt;
    QueueLocked(Entry{Kind::Sent, message, wparam, lparam, &call});
    BeforeSleeping(call);
    while (!call.done) call.finished.Wait(lock);
    // done without ran means that the procedure threw or the window ended first.
    if (!call.ran) return std::nullopt;
    return call.result;
}

bool MessageWindow::Post(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
    MutexLock lock(m_Mutex);
    if (m_Ended) return false;
    QueueLocked(Entry{Kind::Posted, message, wparam, lparam, nullptr});
    return true;
}

void MessageWindow::PostQuit() {
    MutexLock lock(m_Mutex);
    if (m_Ended) return;
    QueueLocked(Entry{Kind::Quit, 0, 0, 0, nullptr});
}

void MessageWindow::QueueLocked(const Entry& entry) {
    m_Queue.push_back(entry);
    m_Arrived.NotifyAll();
    AnnounceLocked();
}

std::size_t MessageWindow::QueuedCount() const {
    MutexLock lock(m_Mutex);
    return m_Queue.size();
}

bool MessageWindow::HasEnded() const {
    MutexLock lock(m_Mutex);
    return m_Ended;
}

void MessageWindow::Dispatch(const Entry& entry) {
    // The procedure may itself send, post or wake, and each of these takes m_Mutex.
    m_Mutex.Unlock();
    std::intptr_t result = 0;
    try {
        result = m_Procedure(entry.message, entry.wparam, entry.lparam);
    } catch (...) {
        // The sender must not wait for ever on a procedure that threw.
        m_Mutex.Lock();
        if (entry.kind == Kind::Sent) {
            entry.call->done = true;
            entry.call->finished.NotifyOne();
        }
        throw;
    }
    m_Mutex.Lock();
    if (entry.kind == Kind::Sent) {
        entry.call->result = result;
        entry.call->ran = true;
        entry.call->done = true;
        // Notified with the lock held: the sender cannot return and destroy its stack record until
        // the lock is released.
        entry.call->finished.NotifyOne();
    }
}

void MessageWindow::ServeSentWhile(std::uint32_t message,
                                   const std::function<bool()>& keepServing) {
    if (!IsOwnerThread()) return;
    MutexLock lock(m_Mutex);
    const auto isServable = [message](const Entry& entry) {
        return entry.kind == Kind::Sent && entry.message == message;
    };
    while (!m_Ended && keepServing()) {
        // The search restarts from the front each time, because Dispatch lets the lock go and the
        // queue may have changed. With message 5 and a queue of posted 5, sent 7, sent 5, the
        // third entry is taken and the others stay.
        const auto found = std::find_if(m_Queue.begin(), m_Queue.end(), isServable);
        if (found == m_Queue.end()) {
            m_Arrived.Wait(lock);
            continue;
        }
        // Copied because erase invalidates the iterator.
        const Entry entry = *found;
        m_Queue.erase(found);
        Dispatch(entry);
    }
}

void MessageWindow::Wake() {
    // Taking the lock keeps the signal from falling between the keepServing test and the wait.
    MutexLock lock(m_Mutex);
    m_Arrived.NotifyAll();
}

void MessageWindow::EndLocked() {
    m_Ended = true;
    for (const Entry& entry : m_Queue) {
        if (entry.kind == Kind::Sent) {
            entry.call->done = true;
            entry.call->finished.NotifyOne();
        }
    }
    // Clears the pointers to the senders' stack records before the lock is released and those
    // senders return.
    m_Queue.clear();
}

}  // namespace QNM::Platform
