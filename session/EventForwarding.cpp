// The driver session's event handler: forwards each driver event to the client as a JSON-RPC
// request and serves the client's messages until the client has answered it.
#include <exception>
#include <functional>
#include <string>

#include "driver/TavrixDllWrapper.h"
#include "driver/events/EventNames.h"
#include "driver/events/EventRequest.h"
#include "jsonrpc/EventSession.h"
#include "jsonrpc/MessageLoop.h"
#include "logging/LogWriter.h"
#include "metrics/ServiceMetrics.h"
#include "session/TavrixDriverSession.h"
#include "websocket/WebSocketHandler.h"

namespace QNM::Session {

using Driver::BuildEventRequest;
using Driver::EventArgument;
using Driver::EventFigures;
using Driver::IqaFlags;
using Driver::IqaTestName;
using Driver::IsForwardedEvent;
using Driver::LowHalf;
using Driver::TavrixDllWrapper;
using Driver::TransportEventName;
using WebSocket::ClientSession;

using QNM::Logging::FunctionTrace;
using QNM::Logging::LogWriter;
using QNM::Logging::ServiceLog;

// The shutdown routine waits first for the driver to reach a state in which it can be shut
// down (shut down, change options or ready to feed) or the exception state, which it then
// clears, and, once it has shut the driver down, for the driver's report that it has.
void TavrixDriverSession::SignalShutDownSync(std::int32_t code, std::int32_t argument) {
    if (!m_WaitingForShutDown) return;
    try {
        Platform::MutexLock lock(m_ShutDownLock);
        if (!m_WaitingForShutDown) return;
        if (m_AwaitingShutDownReport) {
            if (code != TAVRIX_EVENT_SHUT_DOWN) return;
        } else {
            const std::int32_t newState = LowHalf(argument);
            if (code != TAVRIX_EVENT_NEW_STATE ||
                (newState != TAVRIX_STATE_SHUT_DOWN && newState != TAVRIX_STATE_CHANGE_OPTIONS &&
                 newState != TAVRIX_STATE_READY_TO_FEED && newState != TAVRIX_STATE_EXCEPTION)) {
                return;
            }
        }
        ServiceLog().Write("Setting ShutDownSynce");
        m_ShutDownSync.m_Promise.set_value();
    } catch (const std::exception& error) {
        const char* what = error.what();
        ServiceLog().Write("Error during ShutDownSync: ", what != nullptr ? what : "(null)");
    }
}

namespace {

// The monitors' figures of one event: items, exceptions and image quality failures. The image
// quality results of an item are counted once: with its output when they come with it (they
// may come again with later events of the same item), else with its arrival in the pocket.
void CountEvent(std::int32_t code, std::int32_t argument, const EventFigures& figures,
                const IqaFlags& flags, Metrics::ItemsInTrack& items) {
    Metrics::ServiceMetrics& counts = Metrics::Metrics();
    const auto now = Metrics::Now();
    if (code == TAVRIX_EVENT_NEW_ITEM) items.FirstEvent(argument, now);
    if (code == TAVRIX_EVENT_ITEM_IN_POCKET) {
        if (figures.finalPocket) {
            counts.itemsInPocket.Add(
                counts.itemsInPocket.FindOrAdd(std::to_string(*figures.finalPocket)));
        }
        if (const auto took = items.InPocket(argument, now)) {
            counts.itemToPocketDuration.Observe(*took);
        }
    }
    if (code == TAVRIX_EVENT_NEW_STATE && LowHalf(argument) == TAVRIX_STATE_EXCEPTION &&
        figures.exceptionType) {
        if (*figures.exceptionType == TAVRIX_EXCEPTION_JAM) {
            counts.exceptions[static_cast<std::size_t>(Metrics::TransportException::Jam)].Add();
        } else if (*figures.exceptionType == TAVRIX_EXCEPTION_DOUBLE_FEED) {
            counts.exceptions[static_cast<std::size_t>(Metrics::TransportException::DoubleFeed)]
                .Add();
        }
    }
    const bool iqaCounted = code == TAVRIX_EVENT_SET_ITEM_OUTPUT ||
                            (code == TAVRIX_EVENT_ITEM_IN_POCKET && !flags.upstream);
    if (!iqaCounted) return;
    for (std::int32_t test = 1; test < static_cast<std::int32_t>(figures.iqaFailures.size());
         ++test) {
        const std::int32_t failures = figures.iqaFailures[static_cast<std::size_t>(test)];
        if (failures > 0) {
            counts.iqaFailures.Add(counts.iqaFailures.FindOrAdd(IqaTestName(test)), 0,
                                   static_cast<std::uint64_t>(failures));
        }
    }
}

}  // namespace

// Serves the client's messages on the driver thread until the event has been answered
// or the driver is being shut down. EventLock is held by the caller. True when the client's
// answer ended the wait.
bool TavrixDriverSession::WaitForTheClientsAnswer() {
    LogWriter& log = ServiceLog();
    log.Write("eventInProgress + 1 = ", m_Events.RequestWritten());
    // Leaving the wait ends the event. The shutdown routine may have looked at the count before
    // it was raised, so it is cleared on the way out too and the message loop woken.
    while (m_Events.EventOutstanding()) {
        if (!m_Events.Forwarding()) {
            m_Events.EndOutstandingEvent();
            return false;
        }
        log.Write("Calling CommandQueue.WaitPop().");
        std::string message;
        // An event that the library sends from another of its threads while this one waits runs
        // inside this wait (the wait serves what is sent to the driver thread's windows), and its
        // own wait may take the answer to this one: then this wait ends too.
        const bool taken =
            m_Client.WaitForMessage(message, [this] { return !m_Events.EventOutstanding(); });
        log.Write("CommandQueue.WaitPop() returned.");
        if (!taken) {  // answered meanwhile, or the queue is shut down: nothing more to wait for
            m_Events.EndOutstandingEvent();
            return m_Events.Forwarding();
        }
        m_Loop.HandleTavrixCommand(message);
        // The shutdown routine ends the wait with an empty message: no answer.
        if (message.empty() && !m_Events.EventOutstanding()) return false;
    }
    return true;
}

void TavrixDriverSession::TavrixEventCallback(std::int32_t code, std::intptr_t lparam) {
    LogWriter& log = ServiceLog();
    const std::int32_t argument = EventArgument(lparam);
    const std::string name = TransportEventName(code);
    FunctionTrace trace(log, false, "TavrixEventCallback", code, argument);
    Metrics::Metrics().events.Add(Metrics::Metrics().events.FindOrAdd(name));

    if (!IsForwardedEvent(code)) {
        log.Write("Received TavrixMsg_OverrideOptions...");
        return;
    }
    if (code == TAVRIX_EVENT_NEW_STATE) {
        m_LastReportedTransportState.store(LowHalf(argument));
        if (LowHalf(argument) == TAVRIX_STATE_SHUTTING_DOWN) m_ShutDownUnderWay = true;
    }
    // Cleared before the shutdown routine is signalled: a routine that looks at it after arming
    // its signal either sees it cleared or is signalled.
    if (code == TAVRIX_EVENT_SHUT_DOWN) m_ShutDownUnderWay = false;
    // Whether the event is forwarded is decided before the shutdown routine is signalled: the
    // signal may end the routine, and with it the disconnecting state, at once, while this
    // event (the driver's report that it has shut down) still belongs to the client that left.
    const bool forward = m_Events.Forwarding();
    SignalShutDownSync(code, argument);
    if (!forward) return;
    // The event belongs to the client admitted now, as the driver raises it, and goes to no
    // other: one raised while nobody is admitted, or while the admitted client is leaving, is
    // not kept for the next client.
    const ClientSession owner = m_Client.CurrentSession();

    TavrixDllWrapper* wrapper = m_Wrapper.get();
    if (wrapper == nullptr) return;

    IqaFlags flags{m_NeedIQAUpstream, m_NeedIQADownstream};
    const std::uint32_t id = m_Events.NextEventRequestId();
    EventFigures figures;
    std::string request = BuildEventRequest(*wrapper, id, name, code, lparam, flags, &figures);
    m_NeedIQAUpstream = flags.upstream;
    m_NeedIQADownstream = flags.downstream;
    CountEvent(code, argument, figures, flags, m_ItemsInTrack);

    // Recorded before anything else can happen: a client admitted from now on forgets it, and
    // the write then knows that this request was numbered for the client before.
    m_Events.RecordEventRequest(id, name);

    log.Write("Event lock requested ");
    Platform::RecursiveMutexLock lock(m_Events.EventLock());
    // The message loop may have taken a message off the queue just before this event began: a
    // request that arrived before the event. Its driver calls would wait for the pump, behind
    // this event, and its answer behind the client's answer to this event, which a careful
    // client gives only after that answer: a deadlock. So the driver thread carries out those
    // calls now, before it sends the event request, while the driver is held inside the event.
    m_Events.ServeHeldMessage([wrapper](const std::function<bool()>& keepServing) {
        return wrapper->ServeCallsWhile(keepServing);
    });
    if (!m_Events.Forwarding()) {
        m_Events.ForgetEventRequest(id);
    } else if (m_Client.WriteEventRequest(owner, std::move(request), id)) {
        const auto written = Metrics::Now();
        // The client's time to answer; a wait that a leaving client or the stop ended is none.
        if (WaitForTheClientsAnswer()) {
            Metrics::Metrics().eventAnswerDuration.Observe(Metrics::Now() - written);
        }
    } else {
        m_Events.ForgetEventRequest(id);
    }
    log.Write("Event lock released ");
}

}  // namespace QNM::Session
