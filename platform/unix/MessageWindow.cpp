// Linux message window: a mutex-guarded queue, one wake-up per sent message. Both sides give
// the processor away a few times before they sleep, so a call the other side takes at once
// costs no sleep and wake-up.
#include "platform/MessageWindow.h"

#include <algorithm>
#include <utility>

namespace platform {

namespace {

// Yields before sleeping: cheap when the machine is busy (the other threads run), and on an
// idle machine enough for the other side to take the message or finish the call.
constexpr int kYields = 8;

}  // namespace

struct MessageWindow::SentCall {
    std::condition_variable finished;  // signalled with the window's mutex
    bool done = false;                 // window's mutex
    bool ran = false;                  // window's mutex
    std::intptr_t result = 0;          // written before done is set
};

MessageWindow::MessageWindow(Procedure procedure)
    : m_Owner(std::this_thread::get_id()), m_Procedure(std::move(procedure)) {}

MessageWindow::~MessageWindow() {
    std::lock_guard lock(m_Mutex);
    EndLocked();
}

std::size_t MessageWindow::QueuedCount() const {
    std::lock_guard lock(m_Mutex);
    return m_Queue.size();
}

bool MessageWindow::HasEnded() const {
    std::lock_guard lock(m_Mutex);
    return m_Ended;
}

std::optional<std::intptr_t> MessageWindow::Send(std::uint32_t message, std::uintptr_t wparam,
                                                 std::intptr_t lparam) {
    if (IsOwnerThread()) return m_Procedure(message, wparam, lparam);

    SentCall call;
    std::unique_lock lock(m_Mutex);
    if (m_Ended) return std::nullopt;
    m_Queue.push_back(Entry{Kind::Sent, message, wparam, lparam, &call});
    m_Arrived.notify_one();
    // A call that the pump runs at once is picked up without sleeping: give the processor
    // away a few times before waiting for the wake-up.
    for (int i = 0; i < kYields && !call.done; ++i) {
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
    }
    call.finished.wait(lock, [&] { return call.done; });
    if (!call.ran) return std::nullopt;
    return call.result;
}

bool MessageWindow::Post(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
    std::lock_guard lock(m_Mutex);
    if (m_Ended) return false;
    m_Queue.push_back(Entry{Kind::Posted, message, wparam, lparam, nullptr});
    m_Arrived.notify_one();
    return true;
}

void MessageWindow::PostQuit() {
    std::lock_guard lock(m_Mutex);
    if (m_Ended) return;
    m_Queue.push_back(Entry{Kind::Quit, 0, 0, 0, nullptr});
    m_Arrived.notify_one();
}

bool MessageWindow::Pump() {
    if (!IsOwnerThread()) return false;
    std::unique_lock lock(m_Mutex);
    if (m_Ended) return false;
    for (;;) {
        for (int i = 0; i < kYields && m_Queue.empty(); ++i) {
            lock.unlock();
            std::this_thread::yield();
            lock.lock();
        }
        m_Arrived.wait(lock, [&] { return !m_Queue.empty(); });
        const Entry entry = m_Queue.front();
        m_Queue.pop_front();
        if (entry.kind == Kind::Quit) {
            EndLocked();
            return true;
        }
        Dispatch(lock, entry);
    }
}

void MessageWindow::Dispatch(std::unique_lock<std::mutex>& lock, const Entry& entry) {
    lock.unlock();
    std::intptr_t result = 0;
    try {
        result = m_Procedure(entry.message, entry.wparam, entry.lparam);
    } catch (...) {
        // The sender must not wait for ever on a procedure that threw.
        lock.lock();
        if (entry.kind == Kind::Sent) {
            entry.call->done = true;
            entry.call->finished.notify_one();
        }
        throw;
    }
    lock.lock();
    if (entry.kind == Kind::Sent) {
        entry.call->result = result;
        entry.call->ran = true;
        entry.call->done = true;
        entry.call->finished.notify_one();
    }
}

void MessageWindow::ServeSentWhile(std::uint32_t message,
                                   const std::function<bool()>& keepServing) {
    if (!IsOwnerThread()) return;
    std::unique_lock lock(m_Mutex);
    const auto isServable = [message](const Entry& entry) {
        return entry.kind == Kind::Sent && entry.message == message;
    };
    while (!m_Ended && keepServing()) {
        const auto found = std::find_if(m_Queue.begin(), m_Queue.end(), isServable);
        if (found == m_Queue.end()) {
            m_Arrived.wait(lock);
            continue;
        }
        const Entry entry = *found;
        m_Queue.erase(found);
        Dispatch(lock, entry);
    }
}

void MessageWindow::Wake() {
    std::lock_guard lock(m_Mutex);
    m_Arrived.notify_all();
}

void MessageWindow::EndLocked() {
    m_Ended = true;
    for (const Entry& entry : m_Queue) {
        if (entry.kind == Kind::Sent) {
            entry.call->done = true;
            entry.call->finished.notify_one();
        }
    }
    m_Queue.clear();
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

}  // namespace platform
