// Error texts with their code, and the form for codes the system does not know.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/SystemErrorText.h"

namespace {

TEST(SystemErrorTextTest, KnownAndUnknownCodes) {
    struct Case {
        std::uint32_t code;
        const char* expected;
    } const cases[] = {
        {ENOENT, "No such file or directory (2)"},
        {EACCES, "Permission denied (13)"},
        {4000, "FormatMessage Didn't Populate for Error Code: [4000]"},
        {0x80000000u, "FormatMessage Didn't Populate for Error Code: [2147483648]"},
        {0xFFFFFFFFu, "FormatMessage Didn't Populate for Error Code: [4294967295]"},
    };
    for (const Case& c : cases) EXPECT_EQ(SystemErrorText(c.code), c.expected) << c.code;
}

}  // namespace
