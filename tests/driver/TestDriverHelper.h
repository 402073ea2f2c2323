/* A helper library that a tiny driver library imports from its own folder, as a vendor's driver
 * brings DLLs of its own. */
#ifndef TAVRIX_TEST_DRIVER_HELPER_H
#define TAVRIX_TEST_DRIVER_HELPER_H

#include <stdint.h>

#if defined(_WIN32) && defined(TEST_DRIVER_HELPER_BUILD)
#define TEST_HELPER_API __declspec(dllexport)
#elif defined(_WIN32)
#define TEST_HELPER_API __declspec(dllimport)
#else
#define TEST_HELPER_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The helper's fixed answer, TEST_DRIVER_HELPER_ANSWER. */
TEST_HELPER_API int32_t TestDriverHelperAnswer(void);

#ifdef __cplusplus
}
#endif

#define TEST_DRIVER_HELPER_ANSWER 4711

#endif
