/*
 * Makes the message loop and the event sender take turns, using an outstanding count, a
 * held-message flag and a starting flag. An event is numbered, recorded as owed, lets the held
 * message finish, and only then raises the count. TakeMessage stays blocked until an answer or
 * EndOutstandingEvent brings that count down. Where the event lock and the pending lock are both
 * needed, the event lock is taken first.
 */
#include "jsonrpc/EventSession.h"

#include <iterator>
#include <utility>

namespace QNM::JsonRpc {

bool EventSession::TakeMessage(const std::function<bool()>& pop) {
    Platform::RecursiveMutexLock lock(m_EventLock);
    while (m_InProgress.load() > 0 || m_EventStarting) m_EventChanged.Wait(lock);
    const bool popped = pop();
    // Set before the event lock is released, so a sender that gets the lock next sees the message
    // as held.
    if (popped) m_LoopHoldsMessage.store(true);
    return popped;
}

void EventSession::MessageDone() {
    bool senderWaits = false;
    {
        Platform::RecursiveMutexLock lock(m_EventLock);
        m_LoopHoldsMessage.store(false);
        // Read under the lock that guards it, while the waker runs after that lock is released,
        // since the woken sender must take it again.
        senderWaits = m_EventStarting;
    }
    if (!senderWaits) return;
    Platform::MutexLock lock(m_WakerLock);
    if (m_Waker) m_Waker();
}

EventSession::Answer EventSession::AnswerEvent(const std::uint32_t* id, std::int32_t& remaining) {
    {
        // The event sender raises the count under the event lock only once its request is
        // written, so a request that is numbered but not yet written is never taken here.
        Platform::RecursiveMutexLock lock(m_EventLock);
        std::int32_t outstanding = m_InProgress.load();
        remaining = outstanding;
        if (outstanding <= 0) return Answer::NoneOutstanding;
        {
            Platform::MutexLock pendingLock(m_PendingLock);
            // An empty list refuses an answer with an id too. With 5 and 6 owed, an answer to 6
            // changes nothing.
            if (id != nullptr && (m_Owed.empty() || m_Owed.front().id != *id)) {
                return Answer::NotTheFront;
            }
            if (!m_Owed.empty()) m_Owed.pop_front();
        }
        // EndOutstandingEvent clears the count without the event lock: never below 0.
        while (outstanding > 0 &&
               !m_InProgress.compare_exchange_weak(outstanding, outstanding - 1)) {
        }
        // If the count was cleared meanwhile, the failed exchange reloads 0, the loop ends and 0
        // remains.
        remaining = outstanding > 0 ? outstanding - 1 : 0;
    }
    m_EventChanged.NotifyOne();
    return Answer::Completed;
}

void EventSession::SetEventSenderWaker(std::function<void()> waker) {
    Platform::MutexLock lock(m_WakerLock);
    m_Waker = std::move(waker);
}

std::uint32_t EventSession::NextEventRequestId() {
    Platform::MutexLock lock(m_PendingLock);
    // After 0xFFFFFFFF the next id is therefore 1.
    if (m_LastId == 0xFFFFFFFFu) m_LastId = 0;
    return ++m_LastId;
}

void EventSession::RecordEventRequest(std::uint32_t id, const std::string& method) {
    Platform::MutexLock lock(m_PendingLock);
    m_Owed.push_back(OwedRequest{id, method});
}

void EventSession::ForgetEventRequest(std::uint32_t id) {
    Platform::MutexLock lock(m_PendingLock);
    for (auto entry = m_Owed.rbegin(); entry != m_Owed.rend(); ++entry) {
        if (entry->id == id) {
            // A reverse iterator's base lies one element further on, so it is advanced first to
            // erase the entry just matched.
            m_Owed.erase(std::next(entry).base());
            return;
        }
    }
}

void EventSession::ServeHeldMessage(
    const std::function<bool(const std::function<bool()>&)>& serveCallsWhile) {
    if (m_ServingHeldMessage || !m_LoopHoldsMessage) return;
    m_ServingHeldMessage = true;
    m_EventStarting = true;
    const std::function<bool()> keepServing = [this] {
        return m_LoopHoldsMessage.load() && Forwarding();
    };
    while (keepServing()) {
        // Gives up one level of the recursive lock, so the caller must hold it exactly once, or
        // the loop's thread could not finish its message.
        m_EventLock.Unlock();
        const bool served = serveCallsWhile(keepServing);
        m_EventLock.Lock();
        // Without this exit the loop would spin while the message stays held but no call can be
        // served.
        if (!served) break;
    }
    m_EventStarting = false;
    m_ServingHeldMessage = false;
    // The message loop can check again only once the caller releases the event lock; if
    // RequestWritten has raised the count by then, it keeps waiting.
    m_EventChanged.NotifyAll();
}

std::int32_t EventSession::RequestWritten() {
    return ++m_InProgress;
}

bool EventSession::EndOutstandingEvent() {
    // The exchange lets only one of two simultaneous callers see the event as ended by it.
    const bool ended = m_InProgress.exchange(0) > 0;
    m_EventChanged.NotifyAll();
    return ended;
}

void EventSession::BeginStop() {
    m_Stopping.store(true);
    m_EventChanged.NotifyAll();
}

// Clears the two flags only; the count, the owed requests and the ids stay as they are.
void EventSession::ResetForStart() {
    m_Departing.store(false);
    m_Stopping.store(false);
}

void EventSession::NewClient() {
    Platform::MutexLock lock(m_PendingLock);
    m_Owed.clear();
    m_LastId = 0;
}

bool EventSession::IsOwed(std::uint32_t id) {
    Platform::MutexLock lock(m_PendingLock);
    for (const OwedRequest& entry : m_Owed)
        if (entry.id == id) return true;
    return false;
}

std::size_t EventSession::OwedCount() {
    Platform::MutexLock lock(m_PendingLock);
    return m_Owed.size();
}

// 0 can mean "none" because NextEventRequestId never gives it out.
std::uint32_t EventSession::OldestOwed() {
    Platform::MutexLock lock(m_PendingLock);
    return m_Owed.empty() ? 0 : m_Owed.front().id;
}

std::uint32_t EventSession::LastRequestId() {
    Platform::MutexLock lock(m_PendingLock);
    return m_LastId;
}

bool EventSession::EventStarting() {
    Platform::RecursiveMutexLock lock(m_EventLock);
    return m_EventStarting;
}

void EventSession::ContinueIdsAfter(std::uint32_t last) {
    Platform::MutexLock lock(m_PendingLock);
    m_LastId = last;
}

}  // namespace QNM::JsonRpc
