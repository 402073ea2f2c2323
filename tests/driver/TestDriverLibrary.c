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

static int32_t SetMsgWindowResult;
static int32_t TransportState = TEST_DRIVER_FIRST_STATE;
static int32_t StateStatus;
static int32_t ImageByteCount;
static int32_t ImageBufferSize = -1;
static int32_t ImageCalls;
static int32_t InfoCalls;
static int32_t InfoSizes[8];
static int32_t InfoLength = 5000;
static int32_t ShutDownCalls;
static int32_t DllShutDownCalls;
static int32_t DllStartUpCalls;
static int32_t DllShutDownStatus;
static int32_t StopFeedingCalls;
static int32_t ClearTrackCalls;
static int32_t GetStateCalls;
static char LastMethod[256];
static int32_t StateAfterStopFeeding = -1;
static int32_t StateAfterNextGetState = -1;
static int32_t StateAfterClearTrack = -1;
static int ShutDownReported = 1;
static int32_t StateInsteadOfNextShutDown = -1;
static int ShutDownLeftUnderWay;
static int FinishShutDownAtNextGetState;
static TavrixWindowHandle ServiceWindow;
static int32_t EventMessage;
static uint32_t LastCaller;
/* The first line of the relative file TEST_DRIVER_RELATIVE_FILE, read at start-up. */
static char RelativeFileText[128];

static void Record(void) {
    LastCaller = TestDriverCurrentThread();
}

/* An event to the window, as the real library reports it: SendMessageA to a window of the
   system, or through the window structure where the system has no windows. */
static void SendEvent(uintptr_t code, intptr_t argument) {
#if defined(_WIN32)
    TestDriverSendToSystemWindow(ServiceWindow, (uint32_t)EventMessage, code, argument);
#else
    ServiceWindow->send_message(ServiceWindow->context, (uint32_t)EventMessage, code, argument);
#endif
}
static void PostEvent(uintptr_t code, intptr_t argument) {
#if defined(_WIN32)
    TestDriverPostToSystemWindow(ServiceWindow, (uint32_t)EventMessage, code, argument);
#else
    ServiceWindow->post_message(ServiceWindow->context, (uint32_t)EventMessage, code, argument);
#endif
}

/* ---- control ---- */
TEST_API void TestDriver_Reset(void) {
    SetMsgWindowResult = 0;
    TransportState = TEST_DRIVER_FIRST_STATE;
    StateStatus = 0;
    ImageByteCount = 0;
    ImageBufferSize = -1;
    ImageCalls = 0;
    InfoCalls = 0;
    memset(InfoSizes, 0, sizeof InfoSizes);
    InfoLength = 5000;
    ShutDownCalls = 0;
    DllShutDownCalls = 0;
    DllStartUpCalls = 0;
    DllShutDownStatus = 0;
    StopFeedingCalls = 0;
    ClearTrackCalls = 0;
    GetStateCalls = 0;
    LastMethod[0] = '\0';
    StateAfterStopFeeding = -1;
    StateAfterNextGetState = -1;
    StateAfterClearTrack = -1;
    ShutDownReported = 1;
    StateInsteadOfNextShutDown = -1;
    ShutDownLeftUnderWay = 0;
    FinishShutDownAtNextGetState = 0;
    ServiceWindow = NULL;
    RelativeFileText[0] = '\0';
    TestDriverArmBlock();
}
/* Lets the blocking export of this variant return (now, or at once when it is called later). */
TEST_API void TestDriver_Release(void) {
    TestDriverReleaseBlock();
}
TEST_API void TestDriver_SetMsgWindowResult(int32_t result) {
    SetMsgWindowResult = result;
}
TEST_API void TestDriver_SetState(int32_t state, int32_t status) {
    TransportState = state;
    StateStatus = status;
}
TEST_API void TestDriver_SetImageByteCount(int32_t count) {
    ImageByteCount = count;
}
TEST_API int32_t TestDriver_ImageBufferSize(void) {
    return ImageBufferSize;
}
TEST_API int32_t TestDriver_ImageCalls(void) {
    return ImageCalls;
}
TEST_API int32_t TestDriver_InfoCalls(void) {
    return InfoCalls;
}
TEST_API int32_t TestDriver_InfoSize(int32_t call) {
    return call >= 0 && call < 8 ? InfoSizes[call] : -1;
}
TEST_API void TestDriver_SetInfoLength(int32_t length) {
    InfoLength = length;
}
TEST_API int32_t TestDriver_ShutDownCalls(void) {
    return ShutDownCalls;
}
TEST_API int32_t TestDriver_DllShutDownCalls(void) {
    return DllShutDownCalls;
}
TEST_API int32_t TestDriver_DllStartUpCalls(void) {
    return DllStartUpCalls;
}
TEST_API int32_t TestDriver_StopFeedingCalls(void) {
    return StopFeedingCalls;
}
TEST_API int32_t TestDriver_ClearTrackCalls(void) {
    return ClearTrackCalls;
}
TEST_API int32_t TestDriver_GetStateCalls(void) {
    return GetStateCalls;
}
TEST_API const char* TestDriver_LastMethod(void) {
    return LastMethod;
}
TEST_API int TestDriver_LastCallerIs(uint32_t thread) {
    return LastCaller == thread;
}
/* After StopFeeding the driver changes to this state and reports it (a new-state event). */
TEST_API void TestDriver_SetStateAfterStopFeeding(int32_t state) {
    StateAfterStopFeeding = state;
}
/* The next GetState answers the current state; just after it, the driver changes to this
   state on its own and reports it at once (a feed ending as the service looks). */
TEST_API void TestDriver_SetStateAfterNextGetState(int32_t state) {
    StateAfterNextGetState = state;
}
/* After ClearTrack the driver changes to this state and reports it. */
TEST_API void TestDriver_SetStateAfterClearTrack(int32_t state) {
    StateAfterClearTrack = state;
}
/* Whether ShutDown reports the shutdown with events, as a driver does (the default): new state
   7, shutting down, new state 0, shut down. */
TEST_API void TestDriver_SetShutDownReported(int reported) {
    ShutDownReported = reported;
}
/* The next ShutDown is refused: just before it, the driver changed to this state and reports
   it (a request of the client that was under way, such as a start of feeding). */
TEST_API void TestDriver_SetStateInsteadOfNextShutDown(int32_t state) {
    StateInsteadOfNextShutDown = state;
}
/* ShutDown reports only its beginning (new state 7, shutting down) and stays in state 7. */
TEST_API void TestDriver_SetShutDownLeftUnderWay(int underWay) {
    ShutDownLeftUnderWay = underWay;
}
/* The next GetState finds the shutdown under way done: it answers state 0, whose reports (new
   state 0, shut down) the driver's own thread posts 200 ms later. */
TEST_API void TestDriver_FinishShutDownAtNextGetState(void) {
    FinishShutDownAtNextGetState = 1;
}
/* Waits for that thread. */
TEST_API void TestDriver_JoinReporter(void) {
    TestDriverJoinLater();
}

/* Posts an event to the window, as the driver's own threads do. */
static void Report(int32_t code, int32_t argument) {
    if (ServiceWindow == NULL) return;
    PostEvent((uintptr_t)code, (intptr_t)(uint32_t)argument);
}
/* Changes the state and reports the new one (the previous state in the high half). */
static void ChangeState(int32_t state) {
    const int32_t previous = TransportState;
    TransportState = state;
    Report(TAVRIX_EVENT_NEW_STATE, (int32_t)(((uint32_t)previous << 16) | (uint32_t)state));
}

static void ReportShutDownDone(void) {
    Report(TAVRIX_EVENT_NEW_STATE,
           (int32_t)(((uint32_t)TAVRIX_STATE_SHUTTING_DOWN << 16) | TAVRIX_STATE_SHUT_DOWN));
    Report(TAVRIX_EVENT_SHUT_DOWN, 0);
}

/* What Tavrix_DLLShutDown answers: 0, its shutdown is complete; anything else, it is not. */
TEST_API void TestDriver_SetDllShutDownStatus(int32_t status) {
    DllShutDownStatus = status;
}

/* Sends (posts) any message to the service's window from the calling thread, as another
   program or the library may: through the system's window, or the window structure. */
TEST_API intptr_t TestDriver_SendToWindow(uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (ServiceWindow == NULL) return -1;
#if defined(_WIN32)
    return TestDriverSendToSystemWindow(ServiceWindow, message, wparam, lparam);
#else
    return ServiceWindow->send_message(ServiceWindow->context, message, wparam, lparam);
#endif
}
TEST_API int TestDriver_PostToWindow(uint32_t message, uintptr_t wparam, intptr_t lparam) {
    if (ServiceWindow == NULL) return -1;
#if defined(_WIN32)
    return TestDriverPostToSystemWindow(ServiceWindow, message, wparam, lparam);
#else
    return ServiceWindow->post_message(ServiceWindow->context, message, wparam, lparam);
#endif
}

/* Posts this event to the window, as the driver's own threads do. */
TEST_API void TestDriver_PostEvent(int32_t code, int32_t argument) {
    Report(code, argument);
}

TEST_API TavrixWindowHandle TestDriver_Window(void) {
    return ServiceWindow;
}

#if defined(TEST_DRIVER_OWN_WINDOW)
/* The library's own hidden window, made on the thread that starts the library (the service's
   driver thread), as a vendor's library makes one for its other threads to send to. StartUp
   hands work to a thread of the library that asks that window and then reports an event, both
   with sends that the driver thread must serve. With TEST_DRIVER_OWN_TIMER the window also has a
   timer, from whose ticks the library raises events; a tick never runs inside another. */
enum { kAskOwnWindow = 0x8100, kOwnWindowAnswer = 42, kTimerId = 1, kTimerPeriod = 10 };
static void* OwnWindow;
static uint32_t OwnWindowThread;
static volatile int32_t OwnWindowAnswer;
static volatile int32_t AnsweredOnOwnThread;
static volatile int32_t TickReports;
static volatile int32_t Ticks;
static volatile int32_t NestedTicks;
static int InTick;

TEST_API int32_t TestDriver_HasOwnWindow(void) {
    return OwnWindow != NULL;
}
TEST_API int32_t TestDriver_OwnWindowAnswer(void) {
    return OwnWindowAnswer;
}
TEST_API int32_t TestDriver_AnsweredOnOwnThread(void) {
    return AnsweredOnOwnThread;
}
/* The next `count` ticks each report an event (TransportStartingUp). */
TEST_API void TestDriver_ReportFromNextTicks(int32_t count) {
    TickReports = count;
}
TEST_API int32_t TestDriver_Ticks(void) {
    return Ticks;
}
TEST_API int32_t TestDriver_NestedTicks(void) {
    return NestedTicks;
}

static void Tick(void) {
    if (InTick) {
        ++NestedTicks;
        return;
    }
    InTick = 1;
    ++Ticks;
    if (TickReports > 0 && ServiceWindow != NULL) {
        --TickReports;
        SendEvent(TAVRIX_EVENT_STARTING_UP, 0);
    }
    InTick = 0;
}

static intptr_t OwnWindowProcedure(void* window, uint32_t message, uintptr_t wparam,
                                   intptr_t lparam) {
    (void)window;
    (void)lparam;
    if (message == kAskOwnWindow) {
        AnsweredOnOwnThread = TestDriverCurrentThread() == OwnWindowThread;
        return kOwnWindowAnswer;
    }
    if (message == TestDriverTimerMessage() && wparam == kTimerId) Tick();
    return 0;
}

/* The library's worker: asks the hidden window, then reports (a send from its own thread). */
static void AskOwnWindowThenReport(void) {
    OwnWindowAnswer = (int32_t)TestDriverSendToSystemWindow(OwnWindow, kAskOwnWindow, 0, 0);
    SendEvent(TAVRIX_EVENT_STARTING_UP, 0);
}

static void MakeOwnWindow(void) {
    OwnWindowThread = TestDriverCurrentThread();
    OwnWindow = TestDriverCreateOwnWindow(OwnWindowProcedure);
#if defined(TEST_DRIVER_OWN_TIMER)
    TestDriverStartTimer(OwnWindow, kTimerId, kTimerPeriod);
#endif
}
static void EndOwnWindow(void) {
#if defined(TEST_DRIVER_OWN_TIMER)
    TestDriverStopTimer(OwnWindow, kTimerId);
#endif
    TestDriverDestroyOwnWindow(OwnWindow);
    OwnWindow = NULL;
}
static void StartOwnWork(void) {
    if (OwnWindow == NULL) return;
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
    ServiceWindow = window;
    EventMessage = message;
    return SetMsgWindowResult;
}
DRIVER_EXPORT int32_t TAVRIX_CALL Tavrix_GetState(int32_t* state) {
    Record();
    ++GetStateCalls;
    if (FinishShutDownAtNextGetState) {
        FinishShutDownAtNextGetState = 0;
        TransportState = TAVRIX_STATE_SHUT_DOWN;
        TestDriverRunLater(ReportShutDownDone, 200);
    }
    *state = TransportState;
    if (StateAfterNextGetState >= 0 && ServiceWindow != NULL) {
        const int32_t previous = TransportState;
        TransportState = StateAfterNextGetState;
        StateAfterNextGetState = -1;
        const intptr_t argument = (intptr_t)(((uint32_t)previous << 16) | (uint32_t)TransportState);
        SendEvent(TAVRIX_EVENT_NEW_STATE, argument);
    }
    return StateStatus;
}
DRIVER_EXPORT int32_t TAVRIX_CALL Tavrix_GetInfo(const char* section, const char* key, char* buffer,
                                                 int32_t size) {
    (void)section;
    (void)key;
    Record();
    if (InfoCalls < 8) InfoSizes[InfoCalls] = size;
    ++InfoCalls;
    if (size <= InfoLength) return TAVRIX_STATUS_BUFFER_TOO_SMALL;
    memset(buffer, 'i', (size_t)InfoLength);
    buffer[InfoLength] = '\0';
    return 0;
}
DRIVER_EXPORT int32_t TAVRIX_CALL Tavrix_DLLShutDown(void) {
#ifdef TEST_DRIVER_BLOCKS_IN_DLL_SHUT_DOWN
    TestDriverBlockUntilReleased();
#endif
    ++DllShutDownCalls;
    EndOwnWindow();
    return DllShutDownStatus;
}
/* A driver that opens its option file by a relative name, as the current directory gives it. */
static void ReadRelativeFile(void) {
#if defined(TEST_DRIVER_RELATIVE_FILE)
    FILE* file = fopen(TEST_DRIVER_RELATIVE_FILE, "r");
    RelativeFileText[0] = '\0';
    if (file == NULL) return;
    if (fgets(RelativeFileText, sizeof RelativeFileText, file) == NULL)
        RelativeFileText[0] = '\0';
    fclose(file);
#endif
}
TEST_API const char* TestDriver_RelativeFileText(void) {
    return RelativeFileText;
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
    ++DllStartUpCalls;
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
    ++ShutDownCalls;
    if (StateInsteadOfNextShutDown >= 0) {
        ChangeState(StateInsteadOfNextShutDown);
        StateInsteadOfNextShutDown = -1;
        return 2; /* any status but 0: refused */
    }
    if (!ShutDownReported) {
        TransportState = TAVRIX_STATE_SHUT_DOWN;
        return 0;
    }
    ChangeState(TAVRIX_STATE_SHUTTING_DOWN);
    Report(TAVRIX_EVENT_SHUTTING_DOWN, 0);
    if (ShutDownLeftUnderWay) return 0;
    ChangeState(TAVRIX_STATE_SHUT_DOWN);
    Report(TAVRIX_EVENT_SHUT_DOWN, 0);
    return 0;
}
DRIVER_EXPORT int32_t TAVRIX_CALL Tavrix_StopFeeding(void) {
    Record();
    ++StopFeedingCalls;
    if (StateAfterStopFeeding >= 0 && ServiceWindow != NULL) ChangeState(StateAfterStopFeeding);
    return 0;
}
#ifndef TEST_DRIVER_WITHOUT_CLEAR_TRACK
DRIVER_EXPORT int32_t TAVRIX_CALL Tavrix_ClearTrack(void) {
    Record();
    ++ClearTrackCalls;
    if (StateAfterClearTrack >= 0 && ServiceWindow != NULL) ChangeState(StateAfterClearTrack);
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
    *byte_count = ImageByteCount;
    return 0;
}
DRIVER_EXPORT int32_t TAVRIX_CALL Tavrix_GetImageBase64(int32_t side, int32_t color_type,
                                                        char* buffer, int32_t size) {
    (void)side;
    (void)color_type;
    Record();
    ++ImageCalls;
    ImageBufferSize = size;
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
    strncpy(LastMethod, method, sizeof LastMethod - 1);
    LastMethod[sizeof LastMethod - 1] = '\0';
    strncpy(buffer, method, (size_t)size - 1);
    return 0;
}
DRIVER_EXPORT int32_t TAVRIX_CALL Tavrix_SetEndorseText(int32_t side, int32_t line,
                                                        const char* text) {
    Record();
    return (side == 1 && line == 2 && strcmp(text, "PAID") == 0) ? 0 : 8;
}
