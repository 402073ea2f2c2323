// The driver thread and the driver shutdown.
#include "driver/TavrixThread.h"

#include <chrono>
#include <future>

#include "jsonrpc/EventState.h"
#include "logging/LogWriter.h"
#include "methods/TavrixCallMap.h"
#include "service/ServiceInfo.h"
#include "support/IniFile.h"
#include "websocket/WebSocketHandler.h"

using QNM::Logging::FunctionTrace;
using QNM::Logging::ServiceLog;

namespace {

constexpr auto kShutDownWait = std::chrono::seconds(5);
constexpr int kShutDownTimeOuts = 24;
// While the service stops, the whole wait for a resting state is cut to this, so that a stop
// ends promptly whatever the transport does.
constexpr auto kShutDownWaitWhileStopping = std::chrono::seconds(4);

// The states in which the driver may be shut down.
bool CanBeShutDown(std::int32_t state) {
    return state == TAVRIX_STATE_CHANGE_OPTIONS || state == TAVRIX_STATE_READY_TO_FEED;
}

}  // namespace

TavrixDriverSession::TavrixDriverSession(Parts parts)
    : m_Client(parts.client),
      m_Events(parts.events),
      m_Loop(parts.loop),
      m_CallMap(parts.callMap) {}

TavrixDriverSession::~TavrixDriverSession() {
    Stop();
}

bool TavrixDriverSession::Start(bool suppressDialogs) {
    SuppressDialogsAtStart.store(suppressDialogs);
    Disconnecting.store(false);
    ServiceStopping.store(false);
    WaitForStartOfTavrixThread = PromiseAndFuture{};
    TavrixThread = std::thread([this] { start_tavrix_thread(); });
    ServiceLog().Write("WaitForStartOfTavrixThread.m_Future.wait()");
    WaitForStartOfTavrixThread.m_Future.wait();
    return DriverLoaded.load();
}

void TavrixDriverSession::Stop() {
    if (!TavrixThread.joinable()) return;
    if (g_TavrixDllWrapper) g_TavrixDllWrapper->StopMessagePump();
    ServiceLog().Write("TavrixThread.join()");
    TavrixThread.join();
    ServiceLog().Write("Tavrix thread returned.");
}

// Waits for the event handler's signal that the driver reached a resting state: up to 25 waits
// of 5 seconds, or, once the service is stopping, only the short stop wait in all.
void TavrixDriverSession::WaitForRestingState(TavrixDllWrapper& wrapper) {
    const auto stopDeadline = std::chrono::steady_clock::now() + kShutDownWaitWhileStopping;
    for (int timeOuts = 0;; ++timeOuts) {
        if (ServiceStopping) {
            ShutDownSync.m_Future.wait_until(stopDeadline);
            return;
        }
        if (ShutDownSync.m_Future.wait_for(kShutDownWait) != std::future_status::timeout) return;
        if (timeOuts >= kShutDownTimeOuts) return;
        ServiceLog().Write("ShutDownSync wait timed out. Loop again.");
        wrapper.GetTransportState();
    }
}

void TavrixDriverSession::start_tavrix_thread() {
    FunctionTrace trace(ServiceLog(), false, "start_tavrix_thread", "...");
    m_CallMap.BeginDriverStart();
    QNM::IniFile::IniFile settings(GetOptionsFile("TavrixServerConfig.ini"));
    const std::string path =
        settings.GetString(kTavrixOptionsSection, kPathForLoadingTavrixKey, "");

    auto created = std::make_unique<TavrixDllWrapper>(AttachToServiceChannel);
    TavrixDllWrapper& wrapper = *created;
    {
        // A client may already come and go: its shutdown routine reads the wrapper under this lock.
        std::lock_guard attemptLock(ShutDownAttemptLock);
        g_TavrixDllWrapper = std::move(created);
    }
    m_CallMap.InitializeCallMap(&wrapper, webserver_version());

    ServiceLog().Write("INI file provided Tavrix Path: ", path);
    DriverLoaded = wrapper.Load(path);
    if (!DriverLoaded) {
        ServiceLog().Write("Tavrix.dll did not load.");
        m_CallMap.EndDriverStart();
        ServiceLog().Write("WaitForStartOfTavrixThread.m_Promise.set_value()");
        WaitForStartOfTavrixThread.m_Promise.set_value();
        return;
    }

    wrapper.InitializeWindow(
        [this](std::int32_t code, std::intptr_t lparam) { TavrixEventCallback(code, lparam); });
    m_Events.SetEventSenderWaker([&wrapper] { wrapper.WakeDriverThread(); });
    if (SuppressDialogsAtStart) {
        const std::string code =
            settings.GetString(kTavrixOptionsSection, kSuppressDialogsAccessCodeKey,
                               kDefaultSuppressDialogsAccessCode);
        wrapper.CallPassthroughMethod("SuppressAllDlgs(\"" + code + "\")");
    }
    m_CallMap.EndDriverStart();
    ServiceLog().Write("WaitForStartOfTavrixThread.m_Promise.set_value()");
    WaitForStartOfTavrixThread.m_Promise.set_value();

    wrapper.RunMessagePump();
    m_Events.SetEventSenderWaker(nullptr);
}

bool TavrixDriverSession::AttemptToShutDownTavrixBeforeExit() {
    std::lock_guard attemptLock(ShutDownAttemptLock);
    FunctionTrace trace(ServiceLog(), true, "AttemptToShutDownTavrixBeforeExit");

    if (Disconnecting) {
        ServiceLog().Write("Server is Disconnecting");
        return trace.Returned(true);
    }
    TavrixDllWrapper* wrapper = g_TavrixDllWrapper.get();
    if (wrapper == nullptr) {
        ServiceLog().Write("ERROR: There is no Tavrix Window!");
        Disconnecting = false;
        return trace.Returned(true);
    }

    Disconnecting = true;
    std::unique_lock shutDownLock(ShutDownLock);

    if (m_Events.EventInProgress > 0) {
        m_Events.EventInProgress = 0;
        ServiceLog().Write("Calling CommandQueue.push().");
        try {
            m_Client.CommandQueue.push(std::string());
        } catch (const decltype(m_Client.CommandQueue)::QueueException&) {
            // The service is stopping: the queue has already let every waiter go.
        }
        ServiceLog().Write("CommandQueue.push() returned.");
    }
    m_Events.EventLockCondition.notify_all();

    // Without a pumping message window no call reaches the driver and no state change can
    // ever be reported: there is nothing to wait for.
    if (!wrapper->CanReachDriver()) {
        ServiceLog().Write(
            "ERROR: Tavrix is not loaded or its message window has ended; nothing to shut down.");
        Disconnecting = false;
        return trace.Returned(true);
    }

    // The signal is armed before the state is read: a resting state that the driver reaches
    // and reports between the read and the wait (a feed ending on its own) ends the wait
    // instead of being lost. The lock is not held across driver calls, whose reports take it.
    ShutDownSync = PromiseAndFuture();
    WaitingForShutDown = true;
    shutDownLock.unlock();

    std::int32_t state = wrapper->GetTransportState();
    if (state == TAVRIX_STATE_SHUT_DOWN) {
        ServiceLog().Write("ERROR: Tavrix is already shutdown!");
        Disconnecting = false;
        WaitingForShutDown = false;
        return trace.Returned(true);
    }
    if (CanBeShutDown(state)) {
        ServiceLog().Write("Shutting Down Tavrix - 1");
        wrapper->ShutDown();
        Disconnecting = false;
        WaitingForShutDown = false;
        return trace.Returned(true);
    }

    if (state == TAVRIX_STATE_FEEDING) wrapper->StopFeeding();
    // A transport in its exception state (a jam, a double feed) reaches no resting state on its
    // own: nobody is left to clear the track, so the shutdown does.
    if (state == TAVRIX_STATE_EXCEPTION) wrapper->ClearTrack();

    WaitForRestingState(*wrapper);

    state = wrapper->GetTransportState();
    if (CanBeShutDown(state)) {
        ServiceLog().Write("Shutting Down Tavrix - 2");
        wrapper->ShutDown();
    }
    Disconnecting = false;
    WaitingForShutDown = false;
    return trace.Returned(true);
}

void TavrixDriverSession::ReleaseDriverWaitsForStop() {
    ServiceStopping = true;
    // A driver thread waiting for the client's answer sees the flag before its next wait, or
    // leaves the wait it is in now: the queue takes no more messages and lets every waiter go.
    // (An empty message would not do: the departing client's handler empties the queue, and
    // could take it before the driver thread does.)
    m_Client.CommandQueue.shutdown();
    m_Events.EventLockCondition.notify_all();
    // A shutdown routine for a departed client that waits for a resting state: wake it now. It
    // armed ShutDownSync before it started to wait, under ShutDownLock.
    std::lock_guard lock(ShutDownLock);
    if (!WaitingForShutDown) return;
    try {
        ShutDownSync.m_Promise.set_value();
    } catch (const std::future_error&) {
        // already set by the driver's own report
    }
}
