// The driver thread and the driver shutdown.
#include "driver/TavrixThread.h"

#include <chrono>
#include <future>

#include "driver/events/TavrixEventCallback.h"
#include "jsonrpc/EventState.h"
#include "logging/LogWriter.h"
#include "methods/TavrixCallMap.h"
#include "support/IniFile.h"
#include "websocket/CommandQueue.h"

using QNM::Logging::FunctionTrace;
using QNM::Logging::ServiceLog;

std::unique_ptr<TavrixDllWrapper> g_TavrixDllWrapper;
std::atomic<bool> DriverLoaded{false};
std::atomic<bool> Disconnecting{false};
std::atomic<bool> WaitingForShutDown{false};
PromiseAndFuture ShutDownSync;
std::mutex ShutDownLock;
std::mutex ShutDownAttemptLock;
std::atomic<bool> SuppressDialogsAtStart{false};
PromiseAndFuture WaitForStartOfTavrixThread;

namespace {

constexpr auto kShutDownWait = std::chrono::seconds(5);
constexpr int kShutDownTimeOuts = 24;

bool CanBeShutDown(std::int32_t state) {
    return state == 2 || state == 4;
}

}  // namespace

void start_tavrix_thread() {
    FunctionTrace trace(ServiceLog(), false, "start_tavrix_thread", "...");
    g_TavrixCallMap.BeginDriverStart();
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
    g_TavrixCallMap.InitializeCallMap(&wrapper, webserver_version());

    ServiceLog().Write("INI file provided Tavrix Path: ", path);
    DriverLoaded = wrapper.Load(path);
    if (!DriverLoaded) {
        ServiceLog().Write("Tavrix.dll did not load.");
        g_TavrixCallMap.EndDriverStart();
        ServiceLog().Write("WaitForStartOfTavrixThread.m_Promise.set_value()");
        WaitForStartOfTavrixThread.m_Promise.set_value();
        return;
    }

    wrapper.InitializeWindow(TavrixEventCallback);
    if (SuppressDialogsAtStart) {
        const std::string code =
            settings.GetString(kTavrixOptionsSection, kSuppressDialogsAccessCodeKey,
                               kDefaultSuppressDialogsAccessCode);
        wrapper.CallPassthroughMethod("SuppressAllDlgs(\"" + code + "\")");
    }
    g_TavrixCallMap.EndDriverStart();
    ServiceLog().Write("WaitForStartOfTavrixThread.m_Promise.set_value()");
    WaitForStartOfTavrixThread.m_Promise.set_value();

    wrapper.RunMessagePump();
}

bool AttemptToShutDownTavrixBeforeExit() {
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

    if (EventInProgress > 0) {
        EventInProgress = 0;
        ServiceLog().Write("Calling CommandQueue.push().");
        CommandQueue.push(std::string());
        ServiceLog().Write("CommandQueue.push() returned.");
    }
    EventLockCondition.notify_all();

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
    if (state == 0) {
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

    if (state == 5) wrapper->StopFeeding();

    int timeOuts = 0;
    while (ShutDownSync.m_Future.wait_for(kShutDownWait) == std::future_status::timeout &&
           timeOuts < kShutDownTimeOuts) {
        ServiceLog().Write("ShutDownSync wait timed out. Loop again.");
        wrapper->GetTransportState();
        ++timeOuts;
    }

    state = wrapper->GetTransportState();
    if (CanBeShutDown(state)) {
        ServiceLog().Write("Shutting Down Tavrix - 2");
        wrapper->ShutDown();
    }
    Disconnecting = false;
    WaitingForShutDown = false;
    return trace.Returned(true);
}
