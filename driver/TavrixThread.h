// The driver session: the driver thread (loads the driver library and pumps its message
// window for the whole run), the handler that forwards the driver's events to the client, and
// the routine that brings the driver to rest before a client leaves or the service stops.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "driver/TavrixDllWrapper.h"
#include "websocket/PromiseAndFuture.h"

class EventBookkeeping;
class MessageLoop;
class TavrixCallMap;
class WebSocketHandler;

// Settings of the driver thread in "TavrixServerConfig.ini", section "Tavrix Options".
inline constexpr const char* kTavrixOptionsSection = "Tavrix Options";
inline constexpr const char* kPathForLoadingTavrixKey = "PathForLoadingTavrix";
// The access code that the dialog-suppression call hands to the driver; never logged.
inline constexpr const char* kSuppressDialogsAccessCodeKey = "SuppressDialogsAccessCode";
inline constexpr const char* kDefaultSuppressDialogsAccessCode = "KMW47TQZ83XRJ";

class TavrixDriverSession {
public:
    // The parts the session works with; all of them outlive it.
    struct Parts {
        WebSocketHandler& client;
        EventBookkeeping& events;
        MessageLoop& loop;
        TavrixCallMap& callMap;
    };

    explicit TavrixDriverSession(Parts parts);
    // Ends the driver thread if it still runs (as Stop does).
    ~TavrixDriverSession();
    TavrixDriverSession(const TavrixDriverSession&) = delete;
    TavrixDriverSession& operator=(const TavrixDriverSession&) = delete;

    // Starts the driver thread and waits until it has loaded the driver library or failed
    // to; returns DriverLoaded. `suppressDialogs` silences the driver's dialogs once loaded.
    // Main thread.
    bool Start(bool suppressDialogs);

    // Ends the message pump and joins the driver thread (main thread). The driver should be
    // brought to rest first (AttemptToShutDownTavrixBeforeExit).
    void Stop();

    // The driver thread's routine (Start runs it on TavrixThread).
    void start_tavrix_thread();

    // Releases an event that waits for the client and shuts the driver down, waiting
    // (boundedly) for a state in which it may. Always true. Never called on the driver thread.
    bool AttemptToShutDownTavrixBeforeExit();

    // The service is stopping (main thread): sets ServiceStopping, ends a wait for the
    // client's answer and the wait of a shutdown routine already running for a departed
    // client, so that the service's own shutdown follows at once.
    void ReleaseDriverWaitsForStop();

    // Runs on the driver thread for every event message; returns when the event is handled.
    // `lparam` is the message's second parameter (see TavrixEventHandler_t).
    void TavrixEventCallback(std::int32_t code, std::intptr_t lparam);

    // The driver wrapper; replaced by each run of start_tavrix_thread (driver thread, under
    // ShutDownAttemptLock), read by the shutdown routine under that lock and by every other
    // thread after WaitForStartOfTavrixThread has been set.
    std::unique_ptr<TavrixDllWrapper> g_TavrixDllWrapper;

    // Result of the last Load; written by the driver thread before it sets
    // WaitForStartOfTavrixThread.m_Promise.
    std::atomic<bool> DriverLoaded{false};

    // A copy of what the last Load found (which file, whether the simulator, whether the
    // setting's folder failed). Any thread, without waiting for the driver thread.
    DriverLoadReport LoadReport() const;

    // The new state of the driver's last transport state event; kNoTransportStateReported
    // before the first. Written by the driver thread, read by any thread without waiting.
    static constexpr std::int32_t kNoTransportStateReported = -1;
    std::atomic<std::int32_t> LastReportedTransportState{kNoTransportStateReported};

    // True while AttemptToShutDownTavrixBeforeExit runs (cleared by Start too); the event
    // handler then forwards nothing and stops waiting for the client's answer.
    std::atomic<bool> Disconnecting{false};

    // Set by ReleaseDriverWaitsForStop (cleared by Start): from then on no event goes to the
    // client, no wait for the client's answer goes on, and the shutdown routine waits only
    // briefly for a resting state.
    std::atomic<bool> ServiceStopping{false};

    // True while the shutdown routine waits on ShutDownSync.
    std::atomic<bool> WaitingForShutDown{false};

    // True from the driver's report that it is shutting down (new state 7) until its report
    // that it has shut down (the last event of a shutdown). Written by the driver thread.
    std::atomic<bool> ShutDownUnderWay{false};

    // What ends the shutdown routine's wait (ShutDownLock): false, a new state in which the
    // driver can be shut down, or the exception state, which the routine then clears; true,
    // once the driver has accepted the shutdown, its report that it has shut down (the last
    // event of its shutdown, which must not reach the next client).
    bool AwaitingShutDownReport = false;

    // Set by the event handler (under ShutDownLock) when the driver reports what the waiting
    // shutdown routine waits for (WaitingForShutDown, AwaitingShutDownReport); replaced, under
    // ShutDownLock, before each state read that a wait follows.
    PromiseAndFuture ShutDownSync;

    // Held by the shutdown routine from the reset of the event state until it starts to wait,
    // and by the event handler around setting ShutDownSync.m_Promise. Taken after
    // ShutDownAttemptLock.
    std::mutex ShutDownLock;

    // Held for the whole of each AttemptToShutDownTavrixBeforeExit.
    std::mutex ShutDownAttemptLock;

    // Start's argument: silence the driver's dialogs once it is loaded. Written before the
    // driver thread starts.
    std::atomic<bool> SuppressDialogsAtStart{false};

    // Set by the driver thread when it has started, with or without the driver; Start
    // replaces it before starting the thread and waits on its future.
    PromiseAndFuture WaitForStartOfTavrixThread;

    // The driver thread; started by Start, joined by Stop (main thread).
    std::thread TavrixThread;

    // Whether item output is followed by the IQA results (driver thread only).
    bool NeedIQAUpstream = false;
    bool NeedIQADownstream = false;

private:
    // The shutdown routine's waits: their time-outs so far, and the end of them all once the
    // service is stopping.
    struct ShutDownWaits {
        int timeOuts = 0;
        std::chrono::steady_clock::time_point stopDeadline;
    };

    void SignalShutDownSync(std::int32_t code, std::int32_t argument);
    void EndTheWait();
    void ServeTheMessageTheLoopHolds(TavrixDllWrapper& wrapper,
                                     std::unique_lock<std::recursive_mutex>& lock);
    void WaitForTheClientsAnswer();
    // Replaces ShutDownSync and says what ends the next wait (under ShutDownLock).
    void ArmShutDownSync(bool awaitShutDownReport);
    // One wait on ShutDownSync: false when it timed out or the waits are used up.
    bool WaitForShutDownSync(ShutDownWaits& waits);
    // Brings the driver from `state` to one in which it can be shut down, waiting for its
    // reports; returns the state read last. ShutDownSync is armed before `state` was read.
    std::int32_t WaitForRestingState(TavrixDllWrapper& wrapper, std::int32_t state,
                                     ShutDownWaits& waits);
    // Shuts the driver down and waits until it reports that it has; false when the driver
    // refused the shutdown (its state changed since it was read).
    bool ShutDownAndWaitForTheReport(TavrixDllWrapper& wrapper, ShutDownWaits& waits);
    // Waits for the driver's report that it has shut down (ShutDownSync armed for it).
    void WaitForTheShutDownReport(TavrixDllWrapper& wrapper, ShutDownWaits& waits);
    // A shutdown that the client itself asked for may still be under way when it leaves: its
    // last reports still belong to that client, so they are waited for too.
    void WaitForAShutDownUnderWay(TavrixDllWrapper& wrapper, ShutDownWaits& waits);

    WebSocketHandler& m_Client;
    EventBookkeeping& m_Events;
    MessageLoop& m_Loop;
    TavrixCallMap& m_CallMap;

    // What the last Load found; written by the driver thread before DriverLoaded, copied by
    // LoadReport. Guarded by m_LoadReportLock (taken alone, only around a copy).
    DriverLoadReport m_LoadReport;
    mutable std::mutex m_LoadReportLock;

    // True while the driver thread serves the calls of a message that the message loop held
    // when an event began (driver thread only): an event raised by one of those calls does not
    // wait for the message it is part of.
    bool ServingLoopMessage = false;
};
