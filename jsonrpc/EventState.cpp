#include "jsonrpc/EventState.h"

#include <utility>

std::recursive_mutex EventLock;
std::condition_variable_any EventLockCondition;
std::atomic<std::int32_t> EventInProgress{0};
std::mutex PendingEventRequestsLock;
std::deque<PendingEventRequest> PendingEventRequests;
std::uint32_t EventRequestId = 0;
std::atomic<bool> LoopHoldsMessage{false};
bool EventStarting = false;

namespace {
std::mutex EventSenderWakerLock;         // guards EventSenderWaker
std::function<void()> EventSenderWaker;  // EventSenderWakerLock
}  // namespace

void SetEventSenderWaker(std::function<void()> waker) {
    std::lock_guard<std::mutex> lock(EventSenderWakerLock);
    EventSenderWaker = std::move(waker);
}

void LoopMessageDone() {
    bool senderWaits = false;
    {
        std::lock_guard<std::recursive_mutex> lock(EventLock);
        LoopHoldsMessage.store(false);
        senderWaits = EventStarting;
    }
    if (!senderWaits) return;
    std::lock_guard<std::mutex> lock(EventSenderWakerLock);
    if (EventSenderWaker) EventSenderWaker();
}

std::uint32_t NextEventRequestId() {
    std::lock_guard<std::mutex> lock(PendingEventRequestsLock);
    if (EventRequestId == 0xFFFFFFFFu) EventRequestId = 0;
    return ++EventRequestId;
}

void AddPendingEventRequest(std::uint32_t id, const std::string& method) {
    std::lock_guard<std::mutex> lock(PendingEventRequestsLock);
    PendingEventRequests.push_back(PendingEventRequest{id, method});
}

bool IsPendingEventRequest(std::uint32_t id) {
    std::lock_guard<std::mutex> lock(PendingEventRequestsLock);
    for (const PendingEventRequest& entry : PendingEventRequests)
        if (entry.id == id) return true;
    return false;
}

void ResetEventBookkeeping() {
    std::lock_guard<std::mutex> lock(PendingEventRequestsLock);
    PendingEventRequests.clear();
    EventRequestId = 0;
}
