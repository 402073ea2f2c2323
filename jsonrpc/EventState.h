// The event bookkeeping shared by the message loop, the event sender and the driver shutdown:
// whether an event request is outstanding, which requests the client still owes an answer,
// and the ids they were sent with.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "platform/ThreadSafety.h"

// One event request sent to the client and not yet answered.
struct PendingEventRequest {
    std::uint32_t id = 0;
    std::string method;
};

// One per service, owned by the service's owner object. The members are the protocol between
// the message loop's thread and the driver thread; each names what guards it.
class EventBookkeeping {
public:
    EventBookkeeping() = default;
    EventBookkeeping(const EventBookkeeping&) = delete;
    EventBookkeeping& operator=(const EventBookkeeping&) = delete;

    // Held by the event sender for the whole wait for the client's answer; taken by
    // ProcessMessage before it pops, and by the code that completes an event.
    platform::RecursiveMutex EventLock;

    // Waits on EventLock; signalled when EventInProgress is decreased or cleared.
    platform::RecursiveConditionVariable EventLockCondition;

    // Event requests sent and not yet answered (0 or 1). Changed under EventLock, except the
    // driver shutdown, which clears it and then wakes every waiter of EventLockCondition.
    std::atomic<std::int32_t> EventInProgress{0};

    // True while ProcessMessage handles a message it took off the queue; set and cleared under
    // EventLock by the message loop's thread.
    std::atomic<bool> LoopHoldsMessage{false};

    // True while the event sender, holding the driver inside an event, waits for the message
    // that ProcessMessage holds before it sends its request; ProcessMessage takes nothing off
    // the queue meanwhile. Changed under EventLock by the driver thread.
    bool EventStarting TAVRIX_GUARDED_BY(EventLock) = false;

    // Wakes the event sender's wait for the held message; set by the driver thread when its
    // message window exists, called by the message loop's thread.
    void SetEventSenderWaker(std::function<void()> waker) TAVRIX_EXCLUDES(m_EventSenderWakerLock);

    // ProcessMessage has finished the message it held: clears LoopHoldsMessage and wakes an
    // event sender that waits for it.
    void LoopMessageDone() TAVRIX_EXCLUDES(m_EventSenderWakerLock);

    // The id for the next event request: 1, 2, ... 0xFFFFFFFF, 1, ...; never 0.
    std::uint32_t NextEventRequestId() TAVRIX_EXCLUDES(PendingEventRequestsLock);

    // Appends {id, method} to PendingEventRequests.
    void AddPendingEventRequest(std::uint32_t id, const std::string& method)
        TAVRIX_EXCLUDES(PendingEventRequestsLock);

    // Whether PendingEventRequests still holds an entry with this id (a new client's admission
    // empties it).
    bool IsPendingEventRequest(std::uint32_t id) TAVRIX_EXCLUDES(PendingEventRequestsLock);

    // What a client's answer to an event request did.
    enum class Answer {
        Completed,        // it ended the outstanding event
        NoneOutstanding,  // no event request was waited for: it answered nothing
        NotTheFront,      // its id is not that of the oldest request still owed an answer
    };

    // Takes the client's answer to an event request: `id` the id it answers, or null for an
    // answer that ends the outstanding event whatever its id (an error answer). It counts only
    // while a request has been sent and is waited for (EventInProgress above 0): then the front
    // entry of PendingEventRequests is removed (any, or only one with `*id`) and the count
    // decreased, together under EventLock. An answer that comes while nothing is waited for
    // changes nothing; above all it never takes the entry of a request that the event sender
    // has numbered and not yet written, which would then be refused as no longer owed and
    // never reach the client. `remaining` is the count left (unchanged unless Completed).
    Answer AnswerEvent(const std::uint32_t* id, std::int32_t& remaining)
        TAVRIX_EXCLUDES(PendingEventRequestsLock);

    // Removes the newest entry with this id: a request that never reached the client.
    void ForgetPendingEventRequest(std::uint32_t id) TAVRIX_EXCLUDES(PendingEventRequestsLock);

    // Empties PendingEventRequests and restarts the ids; done for every admitted client.
    void ResetEventBookkeeping() TAVRIX_EXCLUDES(PendingEventRequestsLock);

    // Guards PendingEventRequests and EventRequestId. Never held while waiting for anything;
    // may be taken while EventLock is held, never the other way round.
    platform::Mutex PendingEventRequestsLock TAVRIX_ACQUIRED_AFTER(EventLock);

    // One entry per event request sent, in sending order.
    std::deque<PendingEventRequest> PendingEventRequests
        TAVRIX_GUARDED_BY(PendingEventRequestsLock);

    // Last id given to an event request; 0 before the first.
    std::uint32_t EventRequestId TAVRIX_GUARDED_BY(PendingEventRequestsLock) = 0;

private:
    platform::Mutex m_EventSenderWakerLock TAVRIX_ACQUIRED_AFTER(EventLock);
    std::function<void()> m_EventSenderWaker TAVRIX_GUARDED_BY(m_EventSenderWakerLock);
};
