// Error texts with their code, and the form for codes the system does not know.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/ErrorText.h"
#include "support/SystemErrorText.h"

using QNM::Util::SystemErrorText;

namespace {

#if defined(_WIN32)
// The system's message table (its wording differs between versions and languages).
std::string Known(std::uint32_t code) {
    std::string text;
    EXPECT_TRUE(QNM::Platform::SystemMessageText(code, text)) << code;
    return text + " (" + std::to_string(code) + ")";
}
#endif

TEST(SystemErrorTextTest, KnownAndUnknownCodes) {
    struct Case {
        std::uint32_t code;
        std::string expected;
    } const cases[] = {
#if defined(_WIN32)
        {2, Known(2)},
        {5, Known(5)},
        {0x3FFFFFFFu, "FormatMessage Didn't Populate for Error Code: [1073741823]"},
        {0x7FFFFFFFu, "FormatMessage Didn't Populate for Error Code: [2147483647]"},
#else
        {ENOENT, "No such file or directory (2)"},
        {EACCES, "Permission denied (13)"},
        {4000, "FormatMessage Didn't Populate for Error Code: [4000]"},
        {0x80000000u, "FormatMessage Didn't Populate for Error Code: [2147483648]"},
#endif
        {0xFFFFFFFFu, "FormatMessage Didn't Populate for Error Code: [4294967295]"},
    };
    for (const Case& c : cases) EXPECT_EQ(SystemErrorText(c.code), c.expected) << c.code;
}

}  // namespace
