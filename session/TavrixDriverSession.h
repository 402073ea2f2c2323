// The driver session: the driver thread (loads the driver library and pumps its message
// window for the whole run), the handler that forwards the driver's events to the client, and
// the routine that brings the driver to rest before a client leaves or the service stops.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "driver/TavrixDllWrapper.h"
#include "jsonrpc/EventSession.h"
#include "metrics/ServiceMetrics.h"
#include "platform/ThreadSafety.h"
#include "websocket/PromiseAndFuture.h"

namespace QNM::JsonRpc {
class MessageLoop;
}  // namespace QNM::JsonRpc

namespace QNM::Methods {
class TavrixCallMap;
}  // namespace QNM::Methods

namespace QNM::WebSocket {
class WebSocketHandler;
}  // namespace QNM::WebSocket

namespace QNM::Session {

// How long the start waits for the driver thread to load the library and start it
// (Tavrix_DLLStartUp, the dialog suppression) unless the settings say otherwise; past it the
// start fails.
inline constexpr std::chrono::seconds kDefaultDriverStartTimeout{60};

// What the driver thread needs of the settings: read by the service's start (service/) and
// handed down, so that the session opens no settings file.
struct DriverSettings {
    std::string libraryPath;                // where to load the driver library from; empty: its
                                            // usual places
    std::string suppressDialogsAccessCode;  // handed to the dialog suppression; never logged
    std::string serverVersion;              // the version text the methods answer
};

// "60 s", "1.5 s": a bound as the service's messages show it.
std::string SecondsText(std::chrono::milliseconds duration);

// How a start of the driver thread ended.
enum class DriverStartResult {
    Loaded,     // the library is loaded and its window pumps
    NotLoaded,  // no library could be loaded; the thread has ended
    TimedOut,   // the thread did not report within the bound; it is left to itself
};

class TavrixDriverSession {
public:
    // The parts the session works with; all of them outlive it.
    struct Parts {
        WebSocket::WebSocketHandler& client;
        JsonRpc::EventSession& events;
        JsonRpc::MessageLoop& loop;
        Methods::TavrixCallMap& callMap;
    };

    explicit TavrixDriverSession(Parts parts);
    // Ends the driver thread if it still runs (as Stop does).
    ~TavrixDriverSession();
    TavrixDriverSession(const TavrixDriverSession&) = delete;
    TavrixDriverSession& operator=(const TavrixDriverSession&) = delete;

    // Starts the driver thread and waits, at most `bound`, until it has loaded the driver
    // library or failed to. `suppressDialogs` silences the driver's dialogs once loaded (with
    // the settings' access code). On
    // TimedOut the driver is left behind (DriverLeftBehind, WhatHasNotReturned): should the
    // thread still finish its start, it unloads the library and ends. Main thread.
    DriverStartResult Start(DriverSettings settings, bool suppressDialogs,
                            std::chrono::milliseconds bound = kDefaultDriverStartTimeout)
        TAVRIX_EXCLUDES(m_ShutDownAttemptLock);

    // Ends the message pump and joins the driver thread (main thread). The driver should be
    // brought to rest first (AttemptToShutDownTavrixBeforeExit). After a start that timed out,
    // only joins (the thread ends on its own once the library returns).
    void Stop();

    // The service's stop of the driver within `budget`: the shutdown routine, then Stop, on a
    // thread of their own. The wait for a resting state takes at most half the budget (and never
    // more than its usual bound while stopping), so that the shutdown itself fits in. False when
    // they have not finished within it: the driver is left behind (DriverLeftBehind,
    // WhatHasNotReturned). Main thread.
    bool StopWithin(std::chrono::milliseconds budget);

    // Whether a start or stop gave up on a driver thread that had not returned. The thread may
    // still be inside the library: nothing it uses may be destroyed while it runs, so the
    // process must end without tearing the service down (Platform::EndProcessNow); only a
    // test, which releases its driver, destroys the session, which then waits for the thread.
    // Main thread.
    bool DriverLeftBehind() const { return m_DriverLeftBehind; }
    // Once left behind: the driver call that had not returned when the wait ended ("Tavrix_
    // ShutDown has not returned"), or what the driver thread was in. Main thread.
    const std::string& WhatHasNotReturned() const { return m_WhatHasNotReturned; }

    // The driver thread's routine (Start runs it on TavrixThread).
    void start_tavrix_thread();

    // Releases an event that waits for the client and shuts the driver down, waiting
    // (boundedly) for a state in which it may. Always true. Never called on the driver thread.
    bool AttemptToShutDownTavrixBeforeExit() TAVRIX_EXCLUDES(m_ShutDownAttemptLock, m_ShutDownLock);

    // The service is stopping (main thread): begins the session's stop, ends a wait for the
    // client's answer and the wait of a shutdown routine already running for a departed
    // client, so that the service's own shutdown follows at once.
    void ReleaseDriverWaitsForStop() TAVRIX_EXCLUDES(m_ShutDownLock);

    // Runs on the driver thread for every event message; returns when the event is handled.
    // `lparam` is the message's second parameter (see TavrixEventHandler_t).
    void TavrixEventCallback(std::int32_t code, std::intptr_t lparam)
        TAVRIX_EXCLUDES(m_ShutDownLock);

    // The driver wrapper (null before the first start): read by the shutdown routine under
    // m_ShutDownAttemptLock and by every other thread once the start has been reported.
    Driver::TavrixDllWrapper* Wrapper() const { return m_Wrapper.get(); }
    // Replaces the wrapper: each run of start_tavrix_thread does (driver thread); a test may
    // before it starts a thread.
    void ReplaceWrapper(std::unique_ptr<Driver::TavrixDllWrapper> wrapper)
        TAVRIX_EXCLUDES(m_ShutDownAttemptLock);

    // Whether the last start loaded the driver library. Any thread; set by the driver thread
    // before it reports its start.
    bool DriverLoaded() const { return m_DriverLoaded.load(); }

    // A copy of what the last Load found (which file, whether the simulator, whether the
    // setting's folder failed). Any thread, without waiting for the driver thread.
    Driver::DriverLoadReport LoadReport() const TAVRIX_EXCLUDES(m_LoadReportLock);

    // The new state of the driver's last transport state event; kNoTransportStateReported
    // before the first. Any thread, without waiting.
    static constexpr std::int32_t kNoTransportStateReported = -1;
    std::int32_t LastReportedTransportState() const { return m_LastReportedTransportState.load(); }

    // Whether a shutdown routine waits for the driver's report (a resting state or the end of
    // its shutdown). Any thread.
    bool WaitingForShutDown() const { return m_WaitingForShutDown.load(); }

    // Whether the driver has reported that it is shutting down and not yet that it has shut
    // down. Any thread.
    bool ShutDownUnderWay() const { return m_ShutDownUnderWay.load(); }

    // Whether a driver thread was started and has not been joined yet. Main thread.
    bool DriverThreadStarted() const { return m_TavrixThread.joinable(); }

private:
    // The event handler's tests set up what a shutdown routine waits for, and look at its
    // signal, without a routine running.
    friend struct ShutDownSignalForTests;

    // The shutdown routine's waits: their time-outs so far, and the end of them all once the
    // service is stopping.
    struct ShutDownWaits {
        int timeOuts = 0;
        std::chrono::steady_clock::time_point stopDeadline;
    };

    void SignalShutDownSync(std::int32_t code, std::int32_t argument)
        TAVRIX_EXCLUDES(m_ShutDownLock);
    // True when the client answered. The caller holds the event lock.
    bool WaitForTheClientsAnswer() TAVRIX_REQUIRES(m_Events.EventLock());
    // Replaces m_ShutDownSync and says what ends the next wait (under m_ShutDownLock).
    void ArmShutDownSync(bool awaitShutDownReport) TAVRIX_EXCLUDES(m_ShutDownLock);
    // One wait on m_ShutDownSync: false when it timed out or the waits are used up.
    bool WaitForShutDownSync(ShutDownWaits& waits);
    // Brings the driver from `state` to one in which it can be shut down, waiting for its
    // reports; returns the state read last. m_ShutDownSync is armed before `state` was read.
    std::int32_t WaitForRestingState(Driver::TavrixDllWrapper& wrapper, std::int32_t state,
                                     ShutDownWaits& waits);
    // Shuts the driver down and waits until it reports that it has; false when the driver
    // refused the shutdown (its state changed since it was read).
    bool ShutDownAndWaitForTheReport(Driver::TavrixDllWrapper& wrapper, ShutDownWaits& waits);
    // Waits for the driver's report that it has shut down (m_ShutDownSync armed for it).
    void WaitForTheShutDownReport(Driver::TavrixDllWrapper& wrapper, ShutDownWaits& waits);
    // A shutdown that the client itself asked for may still be under way when it leaves: its
    // last reports still belong to that client, so they are waited for too.
    void WaitForAShutDownUnderWay(Driver::TavrixDllWrapper& wrapper, ShutDownWaits& waits);

    // Held for the whole of each AttemptToShutDownTavrixBeforeExit.
    Platform::Mutex m_ShutDownAttemptLock{Platform::ListedLock::ShutDownAttempt};

    // Held by the shutdown routine from the reset of the event state until it starts to wait,
    // and by the event handler around setting m_ShutDownSync's promise: also by an event
    // handled inside the wait for the client's answer to another, which holds the event lock.
    // Under it only the command queue's mutex is taken (the shutdown routine's empty message).
    Platform::Mutex m_ShutDownLock TAVRIX_ACQUIRED_AFTER(m_ShutDownAttemptLock,
                                                         m_Events.EventLock())
        TAVRIX_ACQUIRED_BEFORE(TAVRIX_LOCK_OF(WebSocket::WebSocketHandler, CommandQueueLock)){
            Platform::ListedLock::ShutDown};

    // Result of the last Load; written by the driver thread before it sets
    // m_WaitForStartOfTavrixThread's promise.
    std::atomic<bool> m_DriverLoaded{false};

    // See LastReportedTransportState; written by the driver thread.
    std::atomic<std::int32_t> m_LastReportedTransportState{kNoTransportStateReported};

    // True while the shutdown routine waits on m_ShutDownSync; set and cleared under
    // m_ShutDownLock, read without it (and again under it) by the event handler.
    std::atomic<bool> m_WaitingForShutDown{false};

    // True from the driver's report that it is shutting down (new state 7) until its report
    // that it has shut down (the last event of a shutdown). Written by the driver thread (and
    // by the shutdown routine for a driver that never sends the report).
    std::atomic<bool> m_ShutDownUnderWay{false};

    // What ends the shutdown routine's wait: false, a new state in which the driver can be
    // shut down, or the exception state, which the routine then clears; true, once the driver
    // has accepted the shutdown, its report that it has shut down (the last event of its
    // shutdown, which must not reach the next client).
    bool m_AwaitingShutDownReport TAVRIX_GUARDED_BY(m_ShutDownLock) = false;

    // Set by the event handler (under m_ShutDownLock) when the driver reports what the waiting
    // shutdown routine waits for (m_WaitingForShutDown, m_AwaitingShutDownReport); replaced,
    // under m_ShutDownLock, before each state read that a wait follows. Only the routine's own
    // thread replaces it, and it waits on the future without the lock.
    WebSocket::PromiseAndFuture m_ShutDownSync;

    // Start's argument: silence the driver's dialogs once it is loaded. Written before the
    // driver thread starts.
    std::atomic<bool> m_SuppressDialogsAtStart{false};

    // Set by the driver thread when it has started, with or without the driver; Start
    // replaces it before starting the thread and waits on its future.
    WebSocket::PromiseAndFuture m_WaitForStartOfTavrixThread;

    // The driver thread; started by Start, joined by Stop (main thread).
    std::thread m_TavrixThread;

    // Whether item output is followed by the IQA results (driver thread only).
    bool m_NeedIQAUpstream = false;
    bool m_NeedIQADownstream = false;
    // The items in the track since their first event, for their time to the pocket (driver
    // thread only).
    Metrics::ItemsInTrack m_ItemsInTrack;

    WebSocket::WebSocketHandler& m_Client;
    JsonRpc::EventSession& m_Events;  // the session's events, its departure and stop
    JsonRpc::MessageLoop& m_Loop;
    Methods::TavrixCallMap& m_CallMap;

    // See Wrapper; replaced under ShutDownAttemptLock.
    std::unique_ptr<Driver::TavrixDllWrapper> m_Wrapper;

    // Start's settings: written by Start before the driver thread starts, read by that thread.
    DriverSettings m_Settings;

    // What the last Load found; written by the driver thread before DriverLoaded, copied by
    // LoadReport. Guarded by m_LoadReportLock (taken alone, only around a copy).
    mutable Platform::Mutex m_LoadReportLock{Platform::ListedLock::LoadReport};
    Driver::DriverLoadReport m_LoadReport TAVRIX_GUARDED_BY(m_LoadReportLock);

    // Where the start stands: the driver thread reports its start only while the main thread
    // still waits for it, and the main thread gives up only before that report.
    enum class StartProgress { Starting, Reported, GivenUp };
    std::atomic<StartProgress> m_StartProgress{StartProgress::Starting};
    // Driver thread: reports the start (sets m_WaitForStartOfTavrixThread); false when the main
    // thread has given up waiting.
    bool ReportStart();
    // Driver thread, once the start was given up: unloads the library and lets the thread end.
    void EndAfterALateStart(Driver::TavrixDllWrapper& wrapper);
    // "Tavrix_ShutDown has not returned", or what the driver thread is in when it is in no
    // export.
    static std::string DescribeCallInProgress(const Driver::TavrixDllWrapper* wrapper);

    // Main thread only: see DriverLeftBehind and WhatHasNotReturned.
    bool m_DriverLeftBehind = false;
    std::string m_WhatHasNotReturned;
    // The thread that runs StopWithin's work, and its end (set by that thread). Started and
    // joined by the main thread (joined by the destructor when StopWithin gave up on it).
    std::thread m_Stopper;
    WebSocket::PromiseAndFuture m_StopFinished;
    // How long a shutdown routine waits for a resting state once the service stops; set by
    // StopWithin (main thread) from its budget, read by the routine on any thread.
    std::atomic<std::chrono::milliseconds::rep> m_RestWaitWhileStopping;
};

}  // namespace QNM::Session
