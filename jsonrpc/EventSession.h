// The one owner of a client's events: the event request in flight, the requests the client
// still owes an answer and the ids they were sent with, the message the message loop holds,
// and whether the driver is being brought to rest for a departed client or the service stops.
// The message loop, the event sender, the shutdown routine and the WebSocket handler's hooks
// ask it their questions; none of them touches its state.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>

#include "platform/MessageWindow.h"
#include "platform/ThreadSafety.h"
#include "websocket/WebSocketHandler.h"

namespace QNM::JsonRpc {

// One per service, owned by the service's owner object.
class EventSession {
public:
    EventSession() = default;
    EventSession(const EventSession&) = delete;
    EventSession& operator=(const EventSession&) = delete;

    // --- The message loop (the executor's worker) ---

    // Waits until no event request is outstanding and no event is starting, then runs `pop`
    // (which takes one queued message off the queue) under the event lock, so that the answer
    // to a request sent later is never taken here. When `pop` took a message, it is held until
    // MessageDone: an event that starts meanwhile first serves its driver calls. Returns what
    // `pop` returned.
    bool TakeMessage(const std::function<bool()>& pop) TAVRIX_EXCLUDES(m_EventLock);

    // The held message is finished: wakes an event sender that waits for it.
    void MessageDone() TAVRIX_EXCLUDES(m_EventLock, m_WakerLock);

    // What a client's answer to an event request did.
    enum class Answer {
        Completed,        // it ended the outstanding event
        NoneOutstanding,  // no event request was waited for: it answered nothing
        NotTheFront,      // its id is not that of the oldest request still owed an answer
    };

    // Takes the client's answer to an event request: `id` the id it answers, or null for an
    // answer that ends the outstanding event whatever its id (an error answer). It counts only
    // while a written request is waited for: then the oldest owed request is removed (any, or
    // only one with `*id`) and the event ends, together under the event lock. An answer that
    // comes while nothing is waited for changes nothing; above all it never takes the entry of
    // a request that the event sender has numbered and not yet written, which would then be
    // refused as no longer owed and never reach the client. `remaining` is the count of
    // outstanding requests left (unchanged unless Completed).
    Answer AnswerEvent(const std::uint32_t* id, std::int32_t& remaining)
        TAVRIX_EXCLUDES(m_PendingLock);

    // --- The event sender (the driver thread) ---

    // Wakes the event sender's wait for the held message; set by the driver thread while its
    // message window exists (null once it is gone).
    void SetEventSenderWaker(std::function<void()> waker) TAVRIX_EXCLUDES(m_WakerLock);

    // The id for the next event request: 1, 2, ... 0xFFFFFFFF, 1, ...; never 0.
    std::uint32_t NextEventRequestId() TAVRIX_EXCLUDES(m_PendingLock);

    // Records the numbered request as owed by the admitted client, once its text is built (an
    // event that the driver raises while the text is built is numbered after it, recorded
    // before it, and answered first). A client admitted from now on forgets it, and its write is
    // then refused.
    void RecordEventRequest(std::uint32_t id, const std::string& method)
        TAVRIX_EXCLUDES(m_PendingLock);

    // Removes the newest owed request with this id: one that never reached the client.
    void ForgetEventRequest(std::uint32_t id) TAVRIX_EXCLUDES(m_PendingLock);

    // The lock the event sender holds from serving the held message until the client's
    // answer; recursive, as an answer handled inside the wait, and an event raised inside it,
    // take it again on the same thread.
    Platform::RecursiveMutex& EventLock() TAVRIX_RETURN_CAPABILITY(m_EventLock) {
        return m_EventLock;
    }

    // When the message loop holds a message it took before this event began, carries out that
    // message's driver calls with `serveCallsWhile` (which serves calls as long as its argument
    // is true, false when it can serve none) before the request is sent, letting the event
    // lock go meanwhile, as the held message may itself complete an event. Stops when the
    // message is done, a departure or the stop begins. An event raised by one of those calls
    // does not wait for the message it is part of.
    void ServeHeldMessage(const std::function<bool(const std::function<bool()>&)>& serveCallsWhile)
        TAVRIX_REQUIRES(m_EventLock);

    // The request is written: the client owes its answer from now on. Returns the number of
    // outstanding requests.
    std::int32_t RequestWritten() TAVRIX_REQUIRES(m_EventLock);

    // Whether a written request still waits for the client's answer, and how many do (0 or 1).
    bool EventOutstanding() const { return m_InProgress.load() > 0; }
    std::int32_t OutstandingCount() const { return m_InProgress.load(); }

    // Ends the outstanding event without an answer (the sender left its wait, or a departure
    // ends it) and wakes the message loop; true when one was outstanding. Takes no lock: the
    // shutdown routine calls it while the event sender holds the event lock in its wait.
    bool EndOutstandingEvent();

    // --- Departures and the stop ---

    // The shutdown routine brings the driver to rest for a departed client: from
    // BeginDeparture to EndDeparture no event is forwarded and no wait for an answer goes on.
    void BeginDeparture() { m_Departing.store(true); }
    void EndDeparture() { m_Departing.store(false); }
    bool Departing() const { return m_Departing.load(); }

    // The service stops: from here no event goes to the client and no wait for its answer
    // goes on. Wakes the message loop.
    void BeginStop();
    bool Stopping() const { return m_Stopping.load(); }

    // A new run of the driver thread: neither departing nor stopping.
    void ResetForStart();

    // Whether an event raised now goes to the client: neither a departure nor the stop.
    bool Forwarding() const { return !Departing() && !Stopping(); }

    // --- The WebSocket handler's hooks ---

    // A client was admitted: nothing is owed by it yet, and the ids start again at 1.
    void NewClient() TAVRIX_EXCLUDES(m_PendingLock);

    // Whether the event request with this id is still owed an answer by the admitted client.
    bool IsOwed(std::uint32_t id) TAVRIX_EXCLUDES(m_PendingLock);

    // --- What monitors and tests look at ---

    // Owed requests, the oldest one's id (0 when none), the last id given (0 before the first).
    std::size_t OwedCount() TAVRIX_EXCLUDES(m_PendingLock);
    std::uint32_t OldestOwed() TAVRIX_EXCLUDES(m_PendingLock);
    std::uint32_t LastRequestId() TAVRIX_EXCLUDES(m_PendingLock);
    // Whether the event sender waits for the held message's calls.
    bool EventStarting() TAVRIX_EXCLUDES(m_EventLock);
    // Goes on numbering after `last` (the wrap of the ids at 0xFFFFFFFF is tested with it).
    void ContinueIdsAfter(std::uint32_t last) TAVRIX_EXCLUDES(m_PendingLock);

private:
    // One event request sent to the client and not yet answered.
    struct OwedRequest {
        std::uint32_t id = 0;
        std::string method;
    };

    // Held by the event sender for the whole wait for the client's answer (let go while it
    // serves the held message); taken by TakeMessage around its pop, and by AnswerEvent. The
    // WebSocket handler's locks come after it: the pop takes the handler's session lock, and
    // the event request's write its write lock, with the event lock held.
    Platform::RecursiveMutex m_EventLock TAVRIX_ACQUIRED_BEFORE(
        TAVRIX_LOCK_OF(WebSocket::WebSocketHandler, SessionLock),
        TAVRIX_LOCK_OF(WebSocket::WebSocketHandler, WriteLock),
        TAVRIX_LOCK_OF(Platform::MessageWindow, QueueMutex)){Platform::ListedLock::Event};
    // Signalled when the outstanding count falls, an event stops starting or the stop begins.
    Platform::RecursiveConditionVariable m_EventChanged;

    // Event requests written and not yet answered (0 or 1). Raised under m_EventLock; lowered
    // under it by an answer, and without it by EndOutstandingEvent, never below 0.
    std::atomic<std::int32_t> m_InProgress{0};
    // True while the message loop handles a message it took; set under m_EventLock.
    std::atomic<bool> m_LoopHoldsMessage{false};
    // True while the event sender serves the held message's calls before it sends its request;
    // the message loop takes nothing off the queue meanwhile.
    bool m_EventStarting TAVRIX_GUARDED_BY(m_EventLock) = false;
    // True while the driver thread serves the held message's calls (the driver thread only).
    bool m_ServingHeldMessage = false;

    // Held only to read or change the owed requests and the ids, never across a wait.
    Platform::Mutex m_PendingLock TAVRIX_ACQUIRED_AFTER(m_EventLock){Platform::ListedLock::Pending};
    std::deque<OwedRequest> m_Owed TAVRIX_GUARDED_BY(m_PendingLock);  // in sending order
    std::uint32_t m_LastId TAVRIX_GUARDED_BY(m_PendingLock) = 0;

    Platform::Mutex m_WakerLock TAVRIX_ACQUIRED_AFTER(m_EventLock){Platform::ListedLock::Waker};
    std::function<void()> m_Waker TAVRIX_GUARDED_BY(m_WakerLock);

    std::atomic<bool> m_Departing{false};
    std::atomic<bool> m_Stopping{false};
};

}  // namespace QNM::JsonRpc
