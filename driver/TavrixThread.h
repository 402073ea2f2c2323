// The driver thread (loads the driver library and pumps its message window for the whole
// run) and the routine that brings the driver to rest before a client leaves or the
// service stops.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "driver/TavrixDllWrapper.h"
#include "service/ServiceInfo.h"
#include "websocket/PromiseAndFuture.h"

// The one driver wrapper; replaced by each run of start_tavrix_thread (driver thread, under
// ShutDownAttemptLock), read by the shutdown routine under that lock and by every other thread
// after WaitForStartOfTavrixThread has been set.
extern std::unique_ptr<TavrixDllWrapper> g_TavrixDllWrapper;

// Result of the last Load; written by the driver thread before it sets
// WaitForStartOfTavrixThread.m_Promise.
extern std::atomic<bool> DriverLoaded;

// True while AttemptToShutDownTavrixBeforeExit runs (cleared by StartServer too); the event
// handler then forwards nothing and stops waiting for the client's answer.
extern std::atomic<bool> Disconnecting;

// Set by StopServer (cleared by StartServer): from then on no event goes to the client, no wait for
// the client's answer goes on, and the shutdown routine waits only briefly for a resting state.
extern std::atomic<bool> ServiceStopping;

// True while the shutdown routine waits on ShutDownSync.
extern std::atomic<bool> WaitingForShutDown;

// Set by the event handler (under ShutDownLock) when the driver reports a state in which it
// can be shut down while WaitingForShutDown is true; replaced by each waiting shutdown.
extern PromiseAndFuture ShutDownSync;

// Held by the shutdown routine from the reset of the event state until it starts to wait,
// and by the event handler around setting ShutDownSync.m_Promise. Taken after
// ShutDownAttemptLock.
extern std::mutex ShutDownLock;

// Held for the whole of each AttemptToShutDownTavrixBeforeExit.
extern std::mutex ShutDownAttemptLock;

// StartServer's argument: silence the driver's dialogs once it is loaded. Written by
// StartServer before the driver thread starts.
extern std::atomic<bool> SuppressDialogsAtStart;

// Set by the driver thread when it has started, with or without the driver; StartServer
// replaces it before starting the thread and waits on its future.
extern PromiseAndFuture WaitForStartOfTavrixThread;

// Settings of the driver thread in "TavrixServerConfig.ini", section "Tavrix Options".
inline constexpr const char* kTavrixOptionsSection = "Tavrix Options";
inline constexpr const char* kPathForLoadingTavrixKey = "PathForLoadingTavrix";
// The access code that the dialog-suppression call hands to the driver; never logged.
inline constexpr const char* kSuppressDialogsAccessCodeKey = "SuppressDialogsAccessCode";
inline constexpr const char* kDefaultSuppressDialogsAccessCode = "KMW47TQZ83XRJ";

// The driver thread's routine (StartServer starts it).
void start_tavrix_thread();

// Releases an event that waits for the client and shuts the driver down, waiting (boundedly)
// for a state in which it may. Always true. Never called on the driver thread.
bool AttemptToShutDownTavrixBeforeExit();

// The service is stopping (StopServer, main thread): sets ServiceStopping, ends a wait for the
// client's answer and the wait of a shutdown routine already running for a departed client, so
// that StopServer's own shutdown follows at once.
void ReleaseDriverWaitsForStop();
