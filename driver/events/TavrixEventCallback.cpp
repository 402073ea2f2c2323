#include "driver/events/TavrixEventCallback.h"

#include <exception>
#include <mutex>
#include <string>

#include "driver/TavrixDllWrapper.h"
#include "driver/TavrixThread.h"
#include "driver/events/EventNames.h"
#include "driver/events/EventRequest.h"
#include "jsonrpc/EventState.h"
#include "jsonrpc/MessageLoop.h"
#include "logging/LogWriter.h"
#include "websocket/CommandQueue.h"
#include "websocket/WebSocketHandler.h"

bool NeedIQAUpstream = false;    // driver thread only
bool NeedIQADownstream = false;  // driver thread only

namespace {

using QNM::Logging::FunctionTrace;
using QNM::Logging::LogWriter;
using QNM::Logging::ServiceLog;

constexpr std::int32_t kOverrideOptions = 16;
constexpr std::int32_t kNewState = 0;

// The shutdown routine waits for the driver to reach shut down (0), started up (2) or
// enabled options (4) before it shuts the driver down.
void SignalShutDownSyncOnRestingState(LogWriter& log, std::int32_t code, std::int32_t argument) {
    if (code != kNewState || !WaitingForShutDown) return;
    const std::int32_t newState = LowHalf(argument);
    if (newState != 0 && newState != 2 && newState != 4) return;
    try {
        std::lock_guard<std::mutex> lock(ShutDownLock);
        log.Write("Setting ShutDownSynce");
        ShutDownSync.m_Promise.set_value();
    } catch (const std::exception& error) {
        const char* what = error.what();
        log.Write("Error during ShutDownSync: ", what != nullptr ? what : "(null)");
    }
}

// A request that never reached the client will never be answered: its entry must not stay
// in front of the next event's entry.
void ForgetPendingEventRequest(std::uint32_t id) {
    std::lock_guard<std::mutex> lock(PendingEventRequestsLock);
    for (auto entry = PendingEventRequests.rbegin(); entry != PendingEventRequests.rend();
         ++entry) {
        if (entry->id == id) {
            PendingEventRequests.erase(std::next(entry).base());
            return;
        }
    }
}

// Leaving the wait ends the event. The shutdown routine may have looked at the count
// before it was raised, so it is cleared here too and the message loop woken.
void EndTheWait() {
    if (EventInProgress.exchange(0) > 0) EventLockCondition.notify_all();
}

// True while the driver thread serves the calls of a message that the message loop held when
// an event began (driver thread only): an event raised by one of those calls does not wait
// for the message it is part of.
bool ServingLoopMessage = false;

// The message loop may have taken a message off the queue just before this event began: a
// request that arrived before the event. Its driver calls would wait for the pump, behind this
// event, and its answer behind the client's answer to this event, which a careful client gives
// only after that answer: a deadlock. So the driver thread carries out those calls now, before
// it sends the event request, while the driver is held inside the event. EventLock is held by
// the caller; it is let go meanwhile, as the held message may complete an event.
void ServeTheMessageTheLoopHolds(TavrixDllWrapper& wrapper,
                                 std::unique_lock<std::recursive_mutex>& lock) {
    if (ServingLoopMessage || !LoopHoldsMessage) return;
    ServingLoopMessage = true;
    EventStarting = true;
    const auto keepServing = [] {
        return LoopHoldsMessage.load() && !Disconnecting && !ServiceStopping;
    };
    while (keepServing()) {
        lock.unlock();
        const bool served = wrapper.ServeCallsWhile(keepServing);
        lock.lock();
        if (!served) break;
    }
    EventStarting = false;
    ServingLoopMessage = false;
    EventLockCondition.notify_all();
}

// Serves the client's messages on the driver thread until the event has been answered
// or the driver is being shut down. EventLock is held by the caller.
void WaitForTheClientsAnswer(LogWriter& log) {
    log.Write("eventInProgress + 1 = ", ++EventInProgress);
    while (EventInProgress > 0) {
        if (Disconnecting || ServiceStopping) {
            EndTheWait();
            break;
        }
        log.Write("Calling CommandQueue.WaitPop().");
        std::string message;
        const bool taken = CommandQueue.WaitPop(message);
        log.Write("CommandQueue.WaitPop() returned.");
        if (!taken) {  // the queue is shut down: no answer can arrive any more
            EndTheWait();
            break;
        }
        HandleTavrixCommand(message);
    }
}

}  // namespace

void TavrixEventCallback(std::int32_t code, std::intptr_t lparam) {
    LogWriter& log = ServiceLog();
    const std::int32_t argument = EventArgument(lparam);
    const std::string name = TransportEventName(code);
    FunctionTrace trace(log, false, "TavrixEventCallback", code, argument);

    if (code == kOverrideOptions) {
        log.Write("Received TavrixMsg_OverrideOptions...");
        return;
    }
    SignalShutDownSyncOnRestingState(log, code, argument);
    if (Disconnecting || ServiceStopping) return;

    TavrixDllWrapper* wrapper = g_TavrixDllWrapper.get();
    if (wrapper == nullptr) return;

    IqaFlags flags{NeedIQAUpstream, NeedIQADownstream};
    const std::uint32_t id = NextEventRequestId();
    std::string request = BuildEventRequest(*wrapper, id, name, code, lparam, flags);
    NeedIQAUpstream = flags.upstream;
    NeedIQADownstream = flags.downstream;

    // Recorded before anything else can happen: a client admitted from now on empties the list,
    // and the write then knows that this request was numbered for the client before.
    AddPendingEventRequest(id, name);
    log.Write("Event lock requested ");
    std::unique_lock<std::recursive_mutex> lock(EventLock);
    ServeTheMessageTheLoopHolds(*wrapper, lock);
    if (Disconnecting || ServiceStopping) {
        ForgetPendingEventRequest(id);
    } else if (g_WebSocketHandler.WriteEventRequest(std::move(request), id)) {
        WaitForTheClientsAnswer(log);
    } else {
        ForgetPendingEventRequest(id);
    }
    log.Write("Event lock released ");
}
