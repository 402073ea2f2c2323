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

// Serves the client's messages on the driver thread until the event has been answered
// or the driver is being shut down. EventLock is held by the caller.
void WaitForTheClientsAnswer(LogWriter& log) {
    log.Write("eventInProgress + 1 = ", ++EventInProgress);
    while (EventInProgress > 0) {
        if (Disconnecting) {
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
    if (Disconnecting) return;

    TavrixDllWrapper* wrapper = g_TavrixDllWrapper.get();
    if (wrapper == nullptr) return;

    IqaFlags flags{NeedIQAUpstream, NeedIQADownstream};
    const std::uint32_t id = NextEventRequestId();
    std::string request = BuildEventRequest(*wrapper, id, name, code, lparam, flags);
    NeedIQAUpstream = flags.upstream;
    NeedIQADownstream = flags.downstream;

    AddPendingEventRequest(id, name);
    log.Write("Event lock requested ");
    std::unique_lock<std::recursive_mutex> lock(EventLock);
    if (g_WebSocketHandler.WriteEventRequest(std::move(request), id)) {
        WaitForTheClientsAnswer(log);
    } else {
        ForgetPendingEventRequest(id);
    }
    log.Write("Event lock released ");
}
