/* The helper library beside a tiny driver library (see TestDriverHelper.h). */
#define TEST_DRIVER_HELPER_BUILD
#include "tests/driver/TestDriverHelper.h"

int32_t TestDriverHelperAnswer(void) {
    return TEST_DRIVER_HELPER_ANSWER;
}
