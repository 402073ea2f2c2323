/* The tiny driver library's calls into the system, made through the platform layer
 * (TestDriverSystem.cpp), so that the library's own source is the same on every system. */
#ifndef TAVRIX_TEST_DRIVER_SYSTEM_H
#define TAVRIX_TEST_DRIVER_SYSTEM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The system's id of the calling thread. */
uint32_t TestDriverCurrentThread(void);
/* Sends (or posts) a message to a window of the window system by its handle; 0 where the
 * system has no windows. */
intptr_t TestDriverSendToSystemWindow(void* window, uint32_t message, uintptr_t wparam,
                                      intptr_t lparam);
int TestDriverPostToSystemWindow(void* window, uint32_t message, uintptr_t wparam, intptr_t lparam);
/* The library's own hidden window on the calling thread (null where the system has no windows),
 * and a timer of it whose ticks reach the procedure as TestDriverTimerMessage(). */
typedef intptr_t (*TestDriverWindowProcedure)(void* window, uint32_t message, uintptr_t wparam,
                                              intptr_t lparam);
void* TestDriverCreateOwnWindow(TestDriverWindowProcedure procedure);
void TestDriverDestroyOwnWindow(void* window);
int TestDriverStartTimer(void* window, uintptr_t id, uint32_t milliseconds);
void TestDriverStopTimer(void* window, uintptr_t id);
uint32_t TestDriverTimerMessage(void);
/* Runs fn on a thread of its own after a delay, as a driver's own thread reports what it did
 * later; one at a time. 0 when the thread was started. */
int TestDriverRunLater(void (*fn)(void), uint32_t milliseconds);
/* Waits for the thread that TestDriverRunLater started, if any. */
void TestDriverJoinLater(void);
/* A call that hangs: TestDriverBlockUntilReleased returns only once TestDriverReleaseBlock has
 * been called (before or after); TestDriverArmBlock makes it hang again. */
void TestDriverBlockUntilReleased(void);
void TestDriverReleaseBlock(void);
void TestDriverArmBlock(void);

#ifdef __cplusplus
}
#endif

#endif
