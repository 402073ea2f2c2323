/* A tiny driver library for the wrapper's failure paths. Its behaviour is set through the
 * TestDriver_* exports, which a test reaches by opening the same file a second time, and, for
 * what a test cannot set before the library is used (or from another process), by the
 * definitions of its variant (tests/driver/CMakeLists.txt):
 *   TEST_DRIVER_FIRST_STATE=<state>        the transport state after loading and after a reset
 *   TEST_DRIVER_BLOCKS_IN_DLL_STARTUP      these exports do not return until TestDriver_Release,
 *   TEST_DRIVER_BLOCKS_IN_CALL_PASSTHROUGH as a driver that shows a dialog nobody sees, or waits
 *   TEST_DRIVER_BLOCKS_IN_SHUT_DOWN        for a scanner that never answers (in another process:
 *   TEST_DRIVER_BLOCKS_IN_DLL_SHUT_DOWN    for ever) */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "driver/abi/TavrixDriver.h"
#include "tests/driver/TestDriverSystem.h"
#if defined(TEST_DRIVER_WITH_SIBLING)
#include "tests/driver/TestDriverHelper.h"
#endif

#if defined(_WIN32)
#define TEST_API __declspec(dllexport)
/* The Tavrix_ exports: under their plain names, like the real library's. */
#define DRIVER_EXPORT __declspec(dllexport)
#else
#define TEST_API __attribute__((visibility("default")))
#define DRIVER_EXPORT
#endif

#ifndef TEST_DRIVER_FIRST_STATE
#define TEST_DRIVER_FIRST_STATE TAVRIX_STATE_ENABLING_OPTIONS
#endif

static int32_t g_SetMsgWindowResult;
static int32_t g_State = TEST_DRIVER_FIRST_STATE;
static int32_t g_StateStatus;
static int32_t g_ImageByteCount;
static int32_t g_ImageBufferSize = -1;
static int32_t g_ImageCalls;
static int32_t g_InfoCalls;
static int32_t g_InfoSizes[8];
static int32_t g_InfoLength = 5000;
static int32_t g_ShutDownCalls;
static int32_t g_DllShutDownCalls;
static int32_t g_DllStartUpCalls;
static int32_t g_DllShutDownStatus;
static int32_t g_StopFeedingCalls;
static int32_t g_ClearTrackCalls;
static int32_t g_GetStateCalls;
static char g_LastMethod[256];
static int32_t g_StateAfterStopFeeding = -1;
static int32_t g_StateAfterNextGetState = -1;
static int32_t g_StateAfterClearTrack = -1;
static int g_ShutDownReported = 1;
static int32_t g_StateInsteadOfNextShutDown = -1;
static int g_ShutDownLeftUnderWay;
static int g_FinishShutDownAtNextGetState;
static TavrixWindowHandle g_Window;
static int32_t g_EventMessage;
static uint32_t g_LastCaller;
/* The first line of the relative file TEST_DRIVER_RELATIVE_FILE, read at start-up. */
static char g_RelativeFileText[128];

static void Record(void) {
    g_LastCaller = TestDriverCurrentThread();
}

/* An event to the window, as the real library reports it: SendMessageA to a window of the
   system, or through the window structure where the system has no windows. */
static void SendEvent(uintptr_t code, intptr_t argument) {
#if defined(_WIN32)
    TestDriverSendToSystemWindow(g_Window, (uint32_t)g_EventMessage, code, argument);
#else
    g_Window->send_message(g_Window->context, (uint32_t)g_EventMessage, code, argument);
#endif
}
static void PostEvent(uintptr_t code, intptr_t argument) {
#if defined(_WIN32)
    TestDriverPostToSystemWindow(g_Window, (uint32_t)g_EventMessage, code, argument);
#else
    g_Window->post_message(g_Window->context, (uint32_t)g_EventMessage, code, argument);
#endif
}

/* ---- control ---- */
TEST_API void TestDriver_Reset(void) {
    g_SetMsgWindowResult = 0;
    g_State = TEST_DRIVER_FIRST_STATE;
    g_StateStatus = 0;
    g_ImageByteCount = 0;
    g_ImageBufferSize = -1;
    g_ImageCalls = 0;
    g_InfoCalls = 0;
    memset(g_InfoSizes, 0, sizeof g_InfoSizes);
    g_InfoLength = 5000;
    g_ShutDownCalls = 0;
    g_DllShutDownCalls = 0;
    g_DllStartUpCalls = 0;
    g_DllShutDownStatus = 0;
    g_StopFeedingCalls = 0;
    g_ClearTrackCalls = 0;
    g_GetStateCalls = 0;
    g_LastMethod[0] = '\0';
    g_StateAfterStopFeeding = -1;
    g_StateAfterNextGetState = -1;
    g_StateAfterClearTrack = -1;
    g_ShutDownReported = 1;
    g_StateInsteadOfNextShutDown = -1;
    g_ShutDownLeftUnderWay = 0;
    g_FinishShutDownAtNextGetState = 0;
    g_Window = NULL;
    g_RelativeFileText[0] = '\0';
    TestDriverArmBlock();
}
/* Lets the blocking export of this variant return (now, or at once when it is called later). */
TEST_API void TestDriver_Release(void) {
    TestDriverReleaseBlock();
}
TEST_API void TestDriver_SetMsgWindowResult(int32_t result) {
    g_SetMsgWindowResult = result;
}
TEST_API void TestDriver_SetState(int32_t state, int32_t status) {
    g_State = state;
    g_StateStatus = status;
}
TEST_API void TestDriver_SetImageByteCount(int32_t count) {
    g_ImageByteCount = count;
}
TEST_API int32_t TestDriver_ImageBufferSize(void) {
    return g_ImageBufferSize;
}
TEST_API int32_t TestDriver_ImageCalls(void) {
    return g_ImageCalls;
}
TEST_API int32_t TestDriver_InfoCalls(void) {
    return g_InfoCalls;
}
TEST_API int32_t TestDriver_InfoSize(int32_t call) {
    return call >= 0 && call < 8 ? g_InfoSizes[call] : -1;
}
TEST_API void TestDriver_SetInfoLength(int32_t length) {
    g_InfoLength = length;
}
TEST_API int32_t TestDriver_ShutDownCalls(void) {
    return g_ShutDownCalls;
}
TEST_API int32_t TestDriver_DllShutDownCalls(void) {
    return g_DllShutDownCalls;
}
TEST_API int32_t TestDriver_DllStartUpCalls(void) {
    return g_DllStartUpCalls;
}
TEST_API int32_t TestDriver_StopFeedingCalls(void) {
    return g_StopFeedingCalls;
}
TEST_API int32_t TestDriver_ClearTrackCalls(void) {
    return g_ClearTrackCalls;
}
TEST_API int32_t TestDriver_GetStateCalls(void) {
    return g_GetStateCalls;
}
TEST_API const char* TestDriver_LastMethod(void) {
    return g_LastMethod;
}
TEST_API int TestDriver_LastCallerIs(uint32_t thread) {
    return g_LastCaller == thread;
}
/* After StopFeeding the driver changes to this state and reports it (a new-state event). */
TEST_API void TestDriver_SetStateAfterStopFeeding(int32_t state) {
    g_StateAfterStopFeeding = state;
}
/* The next GetState answers the current state; just after it, the driver changes to this
   state on its own and reports it at once (a feed ending as the service looks). */
TEST_API void TestDriver_SetStateAfterNextGetState(int32_t state) {
    g_StateAfterNextGetState = state;
}
/* After ClearTrack the driver changes to this state and reports it. */
TEST_API void TestDriver_SetStateAfterClearTrack(int32_t state) {
    g_StateAfterClearTrack = state;
}
/* Whether ShutDown reports the shutdown with events, as a driver does (the default): new state
   7, shutting down, new state 0, shut down. */
TEST_API void TestDriver_SetShutDownReported(int reported) {
    g_ShutDownReported = reported;
}
/* The next ShutDown is refused: just before it, the driver changed to this state and reports
   it (a request of the client that was under way, such as a start of feeding). */
TEST_API void TestDriver_SetStateInsteadOfNextShutDown(int32_t state) {
    g_StateInsteadOfNextShutDown = state;
}
/* ShutDown reports only its beginning (new state 7, shutting down) and stays in state 7. */
TEST_API void TestDriver_SetShutDownLeftUnderWay(int underWay) {
    g_ShutDownLeftUnderWay = underWay;
}
/* The next GetState finds the shutdown under way done: it answers state 0, whose reports (new
   state 0, shut down) the driver's own thread posts 200 ms later. */
TEST_API void TestDriver_FinishShutDownAtNextGetState(void) {
    g_FinishShutDownAtNextGetState = 1;
}
/* Waits for that thread. */
TEST_API void TestDriver_JoinReporter(void) {
    TestDriverJoinLater();
}

/* Posts an event to the window, as the driver's own threads do. */
static void Report(int32_t code, int32_t argument) {
    if (g_Window == NULL) return;
    PostEvent((uintptr_t)code, (intptr_t)(uint32_t)argument);
}
/* Changes the state and reports the new one (the previous state in the high half). */
static void ChangeState(int32_t state) {
    const int32_t previous = g_State;
    g_State = state;
    Report(TAVRIX_EVENT_NEW_STATE, (int32_t)(((uint32_t)previous << 16) | (uint32_t)state));
}

static void ReportShutDownDone(void) {
    Report(TAVRIX_EVENT_NEW_STATE,
           (int32_t)(((uint32_t)TAVRIX_STATE_SHUTTING_DOWN << 16) | TAVRIX_STATE_SHUT_DOWN));
    Report(TAVRIX_EVENT_SHUT_DOWN, 0);
}

/* What Tavrix_DLLShutDown answers: 0, its shutdown is complete; anything else, it is not. */
TEST_API void TestDriver_SetDllShutDownStatus(int32_t status) {
    g_DllShutDownStatus = status;
}

/* Sends (posts) any message to the service's window from the calling thread, as another
   program or the library may: through the system's window, or the window structure. */
TEST_API intptr_t TestDriver_SendToWindow(uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (g_Window == NULL) return -1;
#if defined(_WIN32)
    return TestDriverSendToSystemWindow(g_Window, message, wparam, lparam);
#else
    return g_Window->send_message(g_Window->context, message, wparam, lparam);
#endif
}
TEST_API int TestDriver_PostToWindow(uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (g_Window == NULL) return -1;
#if defined(_WIN32)
    return TestDriverPostToSystemWindow(g_Window, message, wparam, lparam);
#else
    return g_Window->post_message(g_Window->context, message, wparam, lparam);
#endif
}

/* Posts this event to the window, as the driver's own threads do. */
TEST_API void TestDriver_PostEvent(int32_t code, int32_t argument) {
    Report(code, argument);
}

TEST_API TavrixWindowHandle TestDriver_Window(void) {
    return g_Window;
}

#if defined(TEST_DRIVER_OWN_WINDOW)
/* The library's own hidden window, made on the thread that starts the library (the service's
   driver thread), as a vendor's library makes one for its other threads to send to. StartUp
   hands work to a thread of the library that asks that window and then reports an event, both
   with sends that the driver thread must serve. With TEST_DRIVER_OWN_TIMER the window also has a
   timer, from whose ticks the library raises events; a tick never runs inside another. */
enum { kAskOwnWindow = 0x8100, kOwnWindowAnswer = 42, kTimerId = 1, kTimerPeriod = 10 };
static void* g_OwnWindow;
static uint32_t g_OwnWindowThread;
static volatile int32_t g_OwnWindowAnswer;
static volatile int32_t g_AnsweredOnOwnThread;
static volatile int32_t g_TickReports;
static volatile int32_t g_Ticks;
static volatile int32_t g_NestedTicks;
static int g_InTick;

TEST_API int32_t TestDriver_HasOwnWindow(void) {
    return g_OwnWindow != NULL;
}
TEST_API int32_t TestDriver_OwnWindowAnswer(void) {
    return g_OwnWindowAnswer;
}
TEST_API int32_t TestDriver_AnsweredOnOwnThread(void) {
    return g_AnsweredOnOwnThread;
}
/* The next `count` ticks each report an event (TransportStartingUp). */
TEST_API void TestDriver_ReportFromNextTicks(int32_t count) {
    g_TickReports = count;
}
TEST_API int32_t TestDriver_Ticks(void) {
    return g_Ticks;
}
TEST_API int32_t TestDriver_NestedTicks(void) {
    return g_NestedTicks;
}

static void Tick(void) {
    if (g_InTick) {
        ++g_NestedTicks;
        return;
    }
    g_InTick = 1;
    ++g_Ticks;
    if (g_TickReports > 0 && g_Window != NULL) {
        --g_TickReports;
        SendEvent(TAVRIX_EVENT_STARTING_UP, 0);
    }
    g_InTick = 0;
}

static intptr_t OwnWindowProcedure(void* window, uint32_t message, uintptr_t wparam,
                                   intptr_t lparam) {
    (void)window;
    (void)lparam;
    if (message == kAskOwnWindow) {
        g_AnsweredOnOwnThread = TestDriverCurrentThread() == g_OwnWindowThread;
        return kOwnWindowAnswer;
    }
    if (message == TestDriverTimerMessage() && wparam == kTimerId) Tick();
    return 0;
}

/* The library's worker: asks the hidden window, then reports (a send from its own thread). */
static void AskOwnWindowThenReport(void) {
    g_OwnWindowAnswer = (int32_t)TestDriverSendToSystemWindow(g_OwnWindow, kAskOwnWindow, 0, 0);
    SendEvent(TAVRIX_EVENT_STARTING_UP, 0);
}

static void MakeOwnWindow(void) {
    g_OwnWindowThread = TestDriverCurrentThread();
    g_OwnWindow = TestDriverCreateOwnWindow(OwnWindowProcedure);
#if defined(TEST_DRIVER_OWN_TIMER)
    TestDriverStartTimer(g_OwnWindow, kTimerId, kTimerPeriod);
#endif
}
static void EndOwnWindow(void) {
#if defined(TEST_DRIVER_OWN_TIMER)
    TestDriverStopTimer(g_OwnWindow, kTimerId);
#endif
    TestDriverDestroyOwnWindow(g_OwnWindow);
    g_OwnWindow = NULL;
}
static void StartOwnWork(void) {
    if (g_OwnWindow == NULL) return;
#if defined(TEST_DRIVER_OWN_TIMER)
    /* Late enough that a tick is due while the driver thread serves the send. */
    TestDriverRunLater(AskOwnWindowThenReport, 5 * kTimerPeriod);
#else
    TestDriverRunLater(AskOwnWindowThenReport, 0);
#endif
}
#else
static void MakeOwnWindow(void) {}
static void EndOwnWindow(void) {}
static void StartOwnWork(void) {}
#endif

/* ---- exports ---- */
DRIVER_EXPORT int32_t TAVRIX_CALL Tavrix_SetMsgWindow(TavrixWindowHandle window, int32_t message) {
    Record();
    g_Window = window;
    g_EventMessage = message;
    return g_SetMsgWindowResult;
}
DRIVER_EXPORT int32_t TAVRIX_CALL Tavrix_GetState(int32_t* state) {
    Record();
    ++g_GetStateCalls;
    if (g_FinishShutDownAtNextGetState) {
        g_FinishShutDownAtNextGetState = 0;
        g_State = TAVRIX_STATE_SHUT_DOWN;
        TestDriverRunLater(ReportShutDownDone, 200);
    }
    *state = g_State;
    if (g_StateAfterNextGetState >= 0 && g_Window != NULL) {
        const int32_t previous = g_State;
        g_State = g_StateAfterNextGetState;
        g_StateAfterNextGetState = -1;
        const intptr_t argument = (intptr_t)(((uint32_t)previous << 16) | (uint32_t)g_State);
        SendEvent(TAVRIX_EVENT_NEW_STATE, argument);
    }
    return g_StateStatus;
}
DRIVER_EXPORT int32_t TAVRIX_CALL Tavrix_GetInfo(const char* section, const char* key, char* buffer,
                                                 int32_t size) {
    (void)section;
    (void)key;
    Record();
    if (g_InfoCalls < 8) g_InfoSizes[g_InfoCalls] = size;
    ++g_InfoCalls;
    if (size <= g_InfoLength) return TAVRIX_STATUS_BUFFER_TOO_SMALL;
    memset(buffer, 'i', (size_t)g_InfoLength);
    buffer[g_InfoLength] = '\0';
    return 0;
}
DRIVER_EXPORT int32_t TAVRIX_CALL Tavrix_DLLShutDown(void) {
#ifdef TEST_DRIVER_BLOCKS_IN_DLL_SHUT_DOWN
    TestDriverBlockUntilReleased();
#endif
    ++g_DllShutDownCalls;
    EndOwnWindow();
    return g_DllShutDownStatus;
}
/* A driver that opens its option file by a relative name, as the current directory gives it. */
static void ReadRelativeFile(void) {
#if defined(TEST_DRIVER_RELATIVE_FILE)
    FILE* file = fopen(TEST_DRIVER_RELATIVE_FILE, "r");
    g_RelativeFileText[0] = '\0';
    if (file == NULL) return;
    if (fgets(g_RelativeFileText, sizeof g_RelativeFileText, file) == NULL)
        g_RelativeFileText[0] = '\0';
    fclose(file);
#endif
}
TEST_API const char* TestDriver_RelativeFileText(void) {
    return g_RelativeFileText;
}
#if defined(TEST_DRIVER_WITH_SIBLING)
/* Answered by the helper library that this library imports from its own folder. */
TEST_API int32_t TestDriver_HelperAnswer(void) {
    return TestDriverHelperAnswer();
}
#endif
DRIVER_EXPORT int32_t TAVRIX_CALL Tavrix_DLLStartUp(void) {
#ifdef TEST_DRIVER_BLOCKS_IN_DLL_STARTUP
    /* The line a test of the service waits for: the service is now inside the driver's start. */
    fputs("test driver: Tavrix_DLLStartUp blocks until released\n", stderr);
    fflush(stderr);
    TestDriverBlockUntilReleased();
#endif
    ++g_DllStartUpCalls;
    ReadRelativeFile();
    MakeOwnWindow();
    return 0;
}
DRIVER_EXPORT int32_t TAVRIX_CALL Tavrix_StartUp(void) {
    Record();
    StartOwnWork();
    return 0;
}
DRIVER_EXPORT int32_t TAVRIX_CALL Tavrix_ShutDown(void) {
    Record();
#ifdef TEST_DRIVER_BLOCKS_IN_SHUT_DOWN
    TestDriverBlockUntilReleased();
#endif
    ++g_ShutDownCalls;
    if (g_StateInsteadOfNextShutDown >= 0) {
        ChangeState(g_StateInsteadOfNextShutDown);
        g_StateInsteadOfNextShutDown = -1;
        return 2; /* any status but 0: refused */
    }
    if (!g_ShutDownReported) {
        g_State = TAVRIX_STATE_SHUT_DOWN;
        return 0;
    }
    ChangeState(TAVRIX_STATE_SHUTTING_DOWN);
    Report(TAVRIX_EVENT_SHUTTING_DOWN, 0);
    if (g_ShutDownLeftUnderWay) return 0;
    ChangeState(TAVRIX_STATE_SHUT_DOWN);
    Report(TAVRIX_EVENT_SHUT_DOWN, 0);
    return 0;
}
DRIVER_EXPORT int32_t TAVRIX_CALL Tavrix_StopFeeding(void) {
    Record();
    ++g_StopFeedingCalls;
    if (g_StateAfterStopFeeding >= 0 && g_Window != NULL) ChangeState(g_StateAfterStopFeeding);
    return 0;
}
#ifndef TEST_DRIVER_WITHOUT_CLEAR_TRACK
DRIVER_EXPORT int32_t TAVRIX_CALL Tavrix_ClearTrack(void) {
    Record();
    ++g_ClearTrackCalls;
    if (g_StateAfterClearTrack >= 0 && g_Window != NULL) ChangeState(g_StateAfterClearTrack);
    return 0;
}
#endif
DRIVER_EXPORT int32_t TAVRIX_CALL Tavrix_SetItemID(int32_t id) {
    Record();
    return id == 13 ? 4 : 0;
}
DRIVER_EXPORT int32_t TAVRIX_CALL Tavrix_GetItemID(int32_t* id) {
    Record();
    *id = 77;
    return 3;
}
DRIVER_EXPORT int32_t TAVRIX_CALL Tavrix_GetFeedMode(int32_t* mode) {
    Record();
    *mode = 9;
    return 6; /* a failing status does not change the value reported */
}
DRIVER_EXPORT int32_t TAVRIX_CALL Tavrix_GetExceptionType(int32_t* type) {
    Record();
    (void)type;
    return 0; /* leaves the start value */
}
DRIVER_EXPORT int32_t TAVRIX_CALL Tavrix_GetImageByteCount(int32_t side, int32_t color_type,
                                                           int32_t* byte_count) {
    (void)side;
    (void)color_type;
    Record();
    *byte_count = g_ImageByteCount;
    return 0;
}
DRIVER_EXPORT int32_t TAVRIX_CALL Tavrix_GetImageBase64(int32_t side, int32_t color_type,
                                                        char* buffer, int32_t size) {
    (void)side;
    (void)color_type;
    Record();
    ++g_ImageCalls;
    g_ImageBufferSize = size;
    if (size > 0) {
        memset(buffer, 'A', (size_t)size - 1);
        buffer[size - 1] = '\0';
    }
    return 0;
}
DRIVER_EXPORT int32_t TAVRIX_CALL Tavrix_GetVersion(char* buffer, int32_t size) {
    Record();
    /* Fills the whole buffer without a terminating NUL. */
    memset(buffer, 'v', (size_t)size);
    return 0;
}
DRIVER_EXPORT int32_t TAVRIX_CALL Tavrix_CallPassthroughMethod(const char* method, char* buffer,
                                                               int32_t size) {
    Record();
#ifdef TEST_DRIVER_BLOCKS_IN_CALL_PASSTHROUGH
    TestDriverBlockUntilReleased();
#endif
    strncpy(g_LastMethod, method, sizeof g_LastMethod - 1);
    g_LastMethod[sizeof g_LastMethod - 1] = '\0';
    strncpy(buffer, method, (size_t)size - 1);
    return 0;
}
DRIVER_EXPORT int32_t TAVRIX_CALL Tavrix_SetEndorseText(int32_t side, int32_t line,
                                                        const char* text) {
    Record();
    return (side == 1 && line == 2 && strcmp(text, "PAID") == 0) ? 0 : 8;
}
