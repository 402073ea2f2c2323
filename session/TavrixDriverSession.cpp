// The driver thread and the driver shutdown.
#include "session/TavrixDriverSession.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <utility>

#include "jsonrpc/EventSession.h"
#include "logging/LogWriter.h"
#include "methods/TavrixCallMap.h"
#include "metrics/ServiceMetrics.h"
#include "websocket/WebSocketHandler.h"

namespace QNM::Session {

using Driver::AttachToServiceChannel;
using Driver::DriverLoadReport;
using Driver::TavrixDllWrapper;
using WebSocket::PromiseAndFuture;
using WebSocket::WebSocketHandler;

using QNM::Logging::FunctionTrace;
using QNM::Logging::ServiceLog;

namespace {

constexpr auto kShutDownWait = std::chrono::seconds(5);
constexpr int kShutDownTimeOuts = 24;
// Shutdowns tried in all when the driver refuses one because its state has changed.
constexpr int kShutDownAttempts = 3;
// While the service stops, the whole wait for a resting state is cut to this, so that a stop
// ends promptly whatever the transport does.
constexpr auto kShutDownWaitWhileStopping = std::chrono::seconds(4);

// The states in which the driver may be shut down.
bool CanBeShutDown(std::int32_t state) {
    return state == TAVRIX_STATE_CHANGE_OPTIONS || state == TAVRIX_STATE_READY_TO_FEED;
}

}  // namespace

std::string SecondsText(std::chrono::milliseconds duration) {
    const auto milliseconds = duration.count();
    std::string text = std::to_string(milliseconds / 1000);
    if (milliseconds % 1000 != 0) {
        std::string fraction = std::to_string(1000 + milliseconds % 1000).substr(1);
        while (fraction.back() == '0') fraction.pop_back();
        text += "." + fraction;
    }
    return text + " s";
}

namespace {}  // namespace

TavrixDriverSession::TavrixDriverSession(Parts parts)
    : m_Client(parts.client),
      m_Events(parts.events),
      m_Loop(parts.loop),
      m_CallMap(parts.callMap),
      m_RestWaitWhileStopping(std::chrono::milliseconds(kShutDownWaitWhileStopping).count()) {}

TavrixDriverSession::~TavrixDriverSession() {
    // A stop that was given up on goes on until the driver returns: nothing it uses may go
    // before. (The service never gets here with a driver left behind: it ends its process.)
    if (m_Stopper.joinable()) m_Stopper.join();
    Stop();
}

DriverStartResult TavrixDriverSession::Start(DriverSettings settings, bool suppressDialogs,
                                             std::chrono::milliseconds bound) {
    m_SuppressDialogsAtStart.store(suppressDialogs);
    m_Settings = std::move(settings);
    m_Events.ResetForStart();
    m_WaitForStartOfTavrixThread = PromiseAndFuture{};
    m_StartProgress = StartProgress::Starting;
    m_TavrixThread = std::thread([this] { start_tavrix_thread(); });
    ServiceLog().Write("WaitForStartOfTavrixThread.m_Future.wait()");
    if (m_WaitForStartOfTavrixThread.m_Future.wait_for(bound) != std::future_status::ready) {
        StartProgress starting = StartProgress::Starting;
        if (m_StartProgress.compare_exchange_strong(starting, StartProgress::GivenUp)) {
            m_DriverLeftBehind = true;
            // The driver thread stores its wrapper under this lock.
            Platform::MutexLock attemptLock(m_ShutDownAttemptLock);
            m_WhatHasNotReturned = DescribeCallInProgress(m_Wrapper.get());
            ServiceLog().Write("The driver thread has not started within ", SecondsText(bound),
                               ": ", m_WhatHasNotReturned);
            return DriverStartResult::TimedOut;
        }
        // Reported just as the bound ran out: the report is being set now.
        m_WaitForStartOfTavrixThread.m_Future.wait();
    }
    return m_DriverLoaded.load() ? DriverStartResult::Loaded : DriverStartResult::NotLoaded;
}

void TavrixDriverSession::Stop() {
    if (!m_TavrixThread.joinable()) return;
    if (m_StartProgress == StartProgress::GivenUp) {
        // The thread has no pump to end; it ends once the library returns from its start.
        ServiceLog().Write("TavrixThread.join(): waiting for a driver start that was given up");
    } else if (m_Wrapper) {
        m_Wrapper->StopMessagePump();
    }
    ServiceLog().Write("TavrixThread.join()");
    m_TavrixThread.join();
    ServiceLog().Write("Tavrix thread returned.");
}

bool TavrixDriverSession::StopWithin(std::chrono::milliseconds budget) {
    if (m_DriverLeftBehind) return false;
    m_StopFinished = PromiseAndFuture{};
    m_RestWaitWhileStopping =
        std::min<std::chrono::milliseconds>(kShutDownWaitWhileStopping, budget / 2).count();
    m_Stopper = std::thread([this] {
        AttemptToShutDownTavrixBeforeExit();
        Stop();
        m_StopFinished.m_Promise.set_value();
    });
    if (m_StopFinished.m_Future.wait_for(budget) == std::future_status::ready) {
        m_Stopper.join();
        return true;
    }
    m_DriverLeftBehind = true;
    // The wrapper is no longer replaced once the start was reported.
    m_WhatHasNotReturned = DescribeCallInProgress(m_Wrapper.get());
    ServiceLog().Write("The driver thread has not stopped within ", SecondsText(budget), ": ",
                       m_WhatHasNotReturned);
    return false;
}

std::string TavrixDriverSession::DescribeCallInProgress(const TavrixDllWrapper* wrapper) {
    const char* call = wrapper != nullptr ? wrapper->CallInProgress() : nullptr;
    if (call != nullptr) return std::string(call) + " has not returned";
    if (wrapper != nullptr && wrapper->CanReachDriver()) {
        return "no driver call is under way: the driver has not reported a resting state or "
               "the end of its shutdown";
    }
    return "the driver thread is in no export of the library: in the system's loader, loading "
           "or freeing the library";
}

bool TavrixDriverSession::ReportStart() {
    StartProgress starting = StartProgress::Starting;
    if (!m_StartProgress.compare_exchange_strong(starting, StartProgress::Reported)) return false;
    ServiceLog().Write("WaitForStartOfTavrixThread.m_Promise.set_value()");
    m_WaitForStartOfTavrixThread.m_Promise.set_value();
    return true;
}

void TavrixDriverSession::EndAfterALateStart(TavrixDllWrapper& wrapper) {
    ServiceLog().Write(
        "The driver library finished starting after the service had given up waiting for it; "
        "it is unloaded again.");
    if (wrapper.CanReachDriver()) {
        wrapper.StopMessagePump();  // on this thread: only queues the end of the pump
        wrapper.RunMessagePump();   // ends at once, then unloads the library
        m_Events.SetEventSenderWaker(nullptr);
    } else {
        wrapper.UnLoad();
    }
}

void TavrixDriverSession::ArmShutDownSync(bool awaitShutDownReport) {
    Platform::MutexLock lock(m_ShutDownLock);
    m_ShutDownSync = PromiseAndFuture();
    m_AwaitingShutDownReport = awaitShutDownReport;
    m_WaitingForShutDown = true;
}

// One wait of at most 5 seconds, or, once the service is stopping, until the end of the short
// stop wait. True when the signal came (or the stop cut the wait short).
bool TavrixDriverSession::WaitForShutDownSync(ShutDownWaits& waits) {
    if (m_Events.Stopping()) {
        return m_ShutDownSync.m_Future.wait_until(waits.stopDeadline) == std::future_status::ready;
    }
    if (m_ShutDownSync.m_Future.wait_for(kShutDownWait) == std::future_status::ready) return true;
    ++waits.timeOuts;
    return false;
}

namespace {

// Up to 25 waits of 5 seconds in all, or the short stop wait once the service is stopping.
bool WaitsUsedUp(bool serviceStopping, int timeOuts,
                 std::chrono::steady_clock::time_point stopDeadline) {
    if (serviceStopping) return std::chrono::steady_clock::now() >= stopDeadline;
    return timeOuts > kShutDownTimeOuts;
}

}  // namespace

// Each time the driver reports (or a wait times out) the state is read again and acted on: a
// feed is stopped, and a jam or double feed that nobody is left to clear is cleared, also one
// that strikes after the feed was asked to stop (the item then on its way jams).
std::int32_t TavrixDriverSession::WaitForRestingState(TavrixDllWrapper& wrapper, std::int32_t state,
                                                      ShutDownWaits& waits) {
    for (;;) {
        if (CanBeShutDown(state) || state == TAVRIX_STATE_SHUT_DOWN ||
            WaitsUsedUp(m_Events.Stopping(), waits.timeOuts, waits.stopDeadline)) {
            return state;
        }
        if (state == TAVRIX_STATE_FEEDING) wrapper.StopFeeding();
        if (state == TAVRIX_STATE_EXCEPTION) wrapper.ClearTrack();
        if (!WaitForShutDownSync(waits) &&
            !WaitsUsedUp(m_Events.Stopping(), waits.timeOuts, waits.stopDeadline)) {
            ServiceLog().Write("ShutDownSync wait timed out. Loop again.");
        }
        // Armed before the read: a report that comes between the read and the wait ends it.
        ArmShutDownSync(false);
        state = wrapper.GetTransportState();
    }
}

// The driver reports its shutdown with events of its own (new state 7, shutting down, new
// state 0, shut down). They belong to the client that has left: the routine waits for the last
// of them, so that none of them reaches the next client. A driver that does not report it is
// looked at after each wait of 5 seconds.
bool TavrixDriverSession::ShutDownAndWaitForTheReport(TavrixDllWrapper& wrapper,
                                                      ShutDownWaits& waits) {
    ArmShutDownSync(true);
    if (!wrapper.ShutDown()) return false;
    WaitForTheShutDownReport(wrapper, waits);
    return true;
}

void TavrixDriverSession::WaitForTheShutDownReport(TavrixDllWrapper& wrapper,
                                                   ShutDownWaits& waits) {
    for (;;) {
        if (WaitsUsedUp(m_Events.Stopping(), waits.timeOuts, waits.stopDeadline)) return;
        if (WaitForShutDownSync(waits)) return;
        if (wrapper.GetTransportState() == TAVRIX_STATE_SHUT_DOWN) {
            m_ShutDownUnderWay = false;  // a driver that does not send that report
            return;
        }
        ServiceLog().Write("Tavrix has not yet reported its shutdown. Waiting again.");
    }
}

void TavrixDriverSession::WaitForAShutDownUnderWay(TavrixDllWrapper& wrapper,
                                                   ShutDownWaits& waits) {
    // Armed before the look: the report ends the wait whether it comes before or after.
    ArmShutDownSync(true);
    if (!m_ShutDownUnderWay) return;
    WaitForTheShutDownReport(wrapper, waits);
}

void TavrixDriverSession::start_tavrix_thread() {
    FunctionTrace trace(ServiceLog(), false, "start_tavrix_thread", "...");
    m_CallMap.BeginDriverStart();
    const std::string& path = m_Settings.libraryPath;

    auto created = std::make_unique<TavrixDllWrapper>(AttachToServiceChannel);
    TavrixDllWrapper& wrapper = *created;
    // A client may already come and go: its shutdown routine reads the wrapper under the
    // attempt lock.
    ReplaceWrapper(std::move(created));
    m_CallMap.InitializeCallMap(&wrapper, m_Settings.serverVersion);

    ServiceLog().Write("INI file provided Tavrix Path: ", path);
    const bool loaded = wrapper.Load(path);
    {
        Platform::MutexLock reportLock(m_LoadReportLock);
        m_LoadReport = wrapper.LoadReport();
    }
    if (loaded) {
        const DriverLoadReport& report = wrapper.LoadReport();
        Metrics::Metrics().PublishDriver(Metrics::DriverLabels{report.version, report.simulator});
    }
    m_DriverLoaded = loaded;
    if (!m_DriverLoaded) {
        ServiceLog().Write("Tavrix.dll did not load.");
        m_CallMap.EndDriverStart();
        ReportStart();
        return;
    }
    if (m_StartProgress == StartProgress::GivenUp) {
        m_CallMap.EndDriverStart();
        EndAfterALateStart(wrapper);
        return;
    }

    wrapper.InitializeWindow(
        [this](std::int32_t code, std::intptr_t lparam) { TavrixEventCallback(code, lparam); });
    m_Events.SetEventSenderWaker([&wrapper] { wrapper.WakeDriverThread(); });
    if (m_SuppressDialogsAtStart) {
        wrapper.CallPassthroughMethod("SuppressAllDlgs(\"" + m_Settings.suppressDialogsAccessCode +
                                      "\")");
    }
    m_CallMap.EndDriverStart();
    if (!ReportStart()) {
        EndAfterALateStart(wrapper);
        return;
    }

    wrapper.RunMessagePump();
    m_Events.SetEventSenderWaker(nullptr);
}

void TavrixDriverSession::ReplaceWrapper(std::unique_ptr<TavrixDllWrapper> wrapper) {
    Platform::MutexLock attemptLock(m_ShutDownAttemptLock);
    m_Wrapper = std::move(wrapper);
}

DriverLoadReport TavrixDriverSession::LoadReport() const {
    Platform::MutexLock reportLock(m_LoadReportLock);
    return m_LoadReport;
}

bool TavrixDriverSession::AttemptToShutDownTavrixBeforeExit() {
    Platform::MutexLock attemptLock(m_ShutDownAttemptLock);
    FunctionTrace trace(ServiceLog(), true, "AttemptToShutDownTavrixBeforeExit");

    if (m_Events.Departing()) {
        ServiceLog().Write("Server is Disconnecting");
        return trace.Returned(true);
    }
    TavrixDllWrapper* wrapper = m_Wrapper.get();
    if (wrapper == nullptr) {
        ServiceLog().Write("ERROR: There is no Tavrix Window!");
        m_Events.EndDeparture();
        return trace.Returned(true);
    }

    m_Events.BeginDeparture();
    {
        Platform::MutexLock shutDownLock(m_ShutDownLock);
        if (m_Events.EndOutstandingEvent()) {
            ServiceLog().Write("Calling CommandQueue.push().");
            try {
                m_Client.QueueMessage(std::string());
            } catch (const WebSocketHandler::MessageQueue::QueueException&) {
                // The service is stopping: the queue has already let every waiter go.
            }
            ServiceLog().Write("CommandQueue.push() returned.");
        }
    }

    // Without a pumping message window no call reaches the driver and no state change can
    // ever be reported: there is nothing to wait for.
    if (!wrapper->CanReachDriver()) {
        ServiceLog().Write(
            "ERROR: Tavrix is not loaded or its message window has ended; nothing to shut down.");
        m_Events.EndDeparture();
        return trace.Returned(true);
    }

    ShutDownWaits waits;
    waits.stopDeadline = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(m_RestWaitWhileStopping.load());
    // The signal is armed before the state is read: a resting state that the driver reaches
    // and reports between the read and the wait (a feed ending on its own) ends the wait
    // instead of being lost. m_ShutDownLock is not held across driver calls, whose reports take it.
    ArmShutDownSync(false);
    std::int32_t state = wrapper->GetTransportState();
    if (state == TAVRIX_STATE_SHUT_DOWN) {
        ServiceLog().Write("ERROR: Tavrix is already shutdown!");
        WaitForAShutDownUnderWay(*wrapper, waits);
    } else {
        // A request of the departed client that was already under way when it left (a start-up
        // step, a feed) can change the state after it was read: a shutdown that the driver
        // refuses for that reason starts over from the state the driver is in then (a few
        // times at most; a driver that refuses it in a resting state is left as it is).
        for (int attempt = 1;; ++attempt) {
            if (!CanBeShutDown(state)) {
                state = WaitForRestingState(*wrapper, state, waits);
                if (state == TAVRIX_STATE_SHUT_DOWN) WaitForAShutDownUnderWay(*wrapper, waits);
                if (!CanBeShutDown(state)) break;
                ServiceLog().Write("Shutting Down Tavrix - 2");
            } else {
                ServiceLog().Write("Shutting Down Tavrix - 1");
            }
            if (ShutDownAndWaitForTheReport(*wrapper, waits) || attempt == kShutDownAttempts) break;
            ArmShutDownSync(false);
            state = wrapper->GetTransportState();
            if (state == TAVRIX_STATE_SHUT_DOWN) WaitForAShutDownUnderWay(*wrapper, waits);
            if (CanBeShutDown(state) || state == TAVRIX_STATE_SHUT_DOWN) break;
        }
    }
    {
        Platform::MutexLock lock(m_ShutDownLock);
        m_WaitingForShutDown = false;
        m_AwaitingShutDownReport = false;
    }
    m_Events.EndDeparture();
    return trace.Returned(true);
}

void TavrixDriverSession::ReleaseDriverWaitsForStop() {
    m_Events.BeginStop();
    // A driver thread waiting for the client's answer sees the stop before its next wait, or
    // leaves the wait it is in now: the queue takes no more messages and lets every waiter go.
    // (An empty message would not do: the departing client's handler empties the queue, and
    // could take it before the driver thread does.)
    m_Client.StopQueue();
    // A shutdown routine for a departed client that waits for a resting state: wake it now. It
    // armed m_ShutDownSync before it started to wait, under m_ShutDownLock.
    Platform::MutexLock lock(m_ShutDownLock);
    if (!m_WaitingForShutDown) return;
    try {
        m_ShutDownSync.m_Promise.set_value();
    } catch (const std::future_error&) {
        // already set by the driver's own report
    }
}

}  // namespace QNM::Session
