/*
 * Tracks which event requests the client still owes an answer, and the count that the event sender
 * waits on. NextEventRequestId numbers a request and AddPendingEventRequest queues it. It leaves
 * through AnswerEvent, which also lowers the count and signals the condition, or through
 * ForgetPendingEventRequest, which leaves the count alone.
 */
#include "jsonrpc/EventState.h"

#include <iterator>
#include <utility>

void EventBookkeeping::SetEventSenderWaker(std::function<void()> waker) {
    platform::MutexLock lock(m_EventSenderWakerLock);
    m_EventSenderWaker = std::move(waker);
}

void EventBookkeeping::LoopMessageDone() {
    bool senderWaits = false;
    {
        platform::RecursiveMutexLock lock(EventLock);
        // Clearing the flag and reading EventStarting in one locked section loses no wake-up: a
        // sender that sets EventStarting under EventLock is either seen here or finds the flag
        // already false.
        LoopHoldsMessage.store(false);
        senderWaits = EventStarting;
    }
    if (!senderWaits) return;
    platform::MutexLock lock(m_EventSenderWakerLock);
    // Until a waker is set the function is empty, and calling it would throw
    // std::bad_function_call.
    if (m_EventSenderWaker) m_EventSenderWaker();
}

std::uint32_t EventBookkeeping::NextEventRequestId() {
    platform::MutexLock lock(PendingEventRequestsLock);
    if (EventRequestId == 0xFFFFFFFFu) EventRequestId = 0;
    return ++EventRequestId;
}

void EventBookkeeping::AddPendingEventRequest(std::uint32_t id, const std::string& method) {
    platform::MutexLock lock(PendingEventRequestsLock);
    PendingEventRequests.push_back(PendingEventRequest{id, method});
}

bool EventBookkeeping::IsPendingEventRequest(std::uint32_t id) {
    platform::MutexLock lock(PendingEventRequestsLock);
    for (const PendingEventRequest& entry : PendingEventRequests)
        if (entry.id == id) return true;
    return false;
}

EventBookkeeping::Answer EventBookkeeping::AnswerEvent(const std::uint32_t* id,
                                                       std::int32_t& remaining) {
    {
        // The event sender raises the count under EventLock only once its request is written,
        // so a request that is numbered but not yet written is never taken here.
        platform::RecursiveMutexLock lock(EventLock);
        std::int32_t outstanding = EventInProgress.load();
        remaining = outstanding;
        if (outstanding <= 0) return Answer::NoneOutstanding;
        {
            platform::MutexLock pendingLock(PendingEventRequestsLock);
            // A null id skips the front check, so it completes the event even when the queue is
            // empty.
            if (id != nullptr &&
                (PendingEventRequests.empty() || PendingEventRequests.front().id != *id)) {
                return Answer::NotTheFront;
            }
            if (!PendingEventRequests.empty()) PendingEventRequests.pop_front();
        }
        // The driver shutdown clears the count without EventLock: never below 0.
        while (outstanding > 0 &&
               !EventInProgress.compare_exchange_weak(outstanding, outstanding - 1)) {
        }
        // A failed exchange reloads outstanding: if shutdown stores 0 after 1 was read, the loop
        // ends and remaining is 0, not -1.
        remaining = outstanding > 0 ? outstanding - 1 : 0;
    }
    EventLockCondition.NotifyOne();
    return Answer::Completed;
}

void EventBookkeeping::ForgetPendingEventRequest(std::uint32_t id) {
    platform::MutexLock lock(PendingEventRequestsLock);
    for (auto entry = PendingEventRequests.rbegin(); entry != PendingEventRequests.rend();
         ++entry) {
        if (entry->id == id) {
            // base() of a reverse iterator points one past its element, so the iterator is
            // advanced first to make erase hit the matched entry.
            PendingEventRequests.erase(std::next(entry).base());
            return;
        }
    }
}

void EventBookkeeping::ResetEventBookkeeping() {
    platform::MutexLock lock(PendingEventRequestsLock);
    PendingEventRequests.clear();
    EventRequestId = 0;
}
