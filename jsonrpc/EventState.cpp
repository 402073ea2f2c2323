#include "jsonrpc/EventState.h"

#include <iterator>
#include <utility>

void EventBookkeeping::SetEventSenderWaker(std::function<void()> waker) {
    std::lock_guard<std::mutex> lock(m_EventSenderWakerLock);
    m_EventSenderWaker = std::move(waker);
}

void EventBookkeeping::LoopMessageDone() {
    bool senderWaits = false;
    {
        std::lock_guard<std::recursive_mutex> lock(EventLock);
        LoopHoldsMessage.store(false);
        senderWaits = EventStarting;
    }
    if (!senderWaits) return;
    std::lock_guard<std::mutex> lock(m_EventSenderWakerLock);
    if (m_EventSenderWaker) m_EventSenderWaker();
}

std::uint32_t EventBookkeeping::NextEventRequestId() {
    std::lock_guard<std::mutex> lock(PendingEventRequestsLock);
    if (EventRequestId == 0xFFFFFFFFu) EventRequestId = 0;
    return ++EventRequestId;
}

void EventBookkeeping::AddPendingEventRequest(std::uint32_t id, const std::string& method) {
    std::lock_guard<std::mutex> lock(PendingEventRequestsLock);
    PendingEventRequests.push_back(PendingEventRequest{id, method});
}

bool EventBookkeeping::IsPendingEventRequest(std::uint32_t id) {
    std::lock_guard<std::mutex> lock(PendingEventRequestsLock);
    for (const PendingEventRequest& entry : PendingEventRequests)
        if (entry.id == id) return true;
    return false;
}

bool EventBookkeeping::TakeFrontPendingRequest(const std::uint32_t* id) {
    std::lock_guard<std::mutex> lock(PendingEventRequestsLock);
    if (PendingEventRequests.empty()) return false;
    if (id != nullptr && PendingEventRequests.front().id != *id) return false;
    PendingEventRequests.pop_front();
    return true;
}

void EventBookkeeping::ForgetPendingEventRequest(std::uint32_t id) {
    std::lock_guard<std::mutex> lock(PendingEventRequestsLock);
    for (auto entry = PendingEventRequests.rbegin(); entry != PendingEventRequests.rend();
         ++entry) {
        if (entry->id == id) {
            PendingEventRequests.erase(std::next(entry).base());
            return;
        }
    }
}

void EventBookkeeping::ResetEventBookkeeping() {
    std::lock_guard<std::mutex> lock(PendingEventRequestsLock);
    PendingEventRequests.clear();
    EventRequestId = 0;
}
