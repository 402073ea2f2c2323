// Error texts, thread ids, the clock and local time of the platform layer.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>

#include "platform/Platform.h"
#include "tests/common/PrivateTestEnvironment.h"

namespace {

#if defined(_WIN32)
// The system's message table (its wording differs between versions and languages): a text
// without the line end the table stores, told apart from the other codes' texts.
TEST(ErrorTextTest, KnownCodesGiveTheSystemText) {
    const std::uint32_t codes[] = {2 /* file not found */, 5 /* access denied */,
                                   87 /* invalid parameter */};
    std::string previous;
    for (std::uint32_t code : codes) {
        std::string text = "unchanged";
        ASSERT_TRUE(QNM::Platform::SystemMessageText(code, text)) << code;
        EXPECT_NE(text, "unchanged");
        EXPECT_NE(text, previous);
        ASSERT_FALSE(text.empty());
        EXPECT_NE(text.back(), '\n');
        EXPECT_NE(text.back(), '\r');
        EXPECT_NE(text.back(), ' ');
        previous = text;
    }
}
constexpr std::uint32_t kUnknownCodes[] = {0x3FFFFFFFu, 0x7FFFFFFFu, 0xFFFFFFFFu};
#else
TEST(ErrorTextTest, KnownCodesGiveTheSystemText) {
    struct Case {
        std::uint32_t code;
        const char* text;
    } const cases[] = {
        {ENOENT, "No such file or directory"},
        {EACCES, "Permission denied"},
        {EISDIR, "Is a directory"},
    };
    for (const Case& c : cases) {
        std::string text = "unchanged";
        ASSERT_TRUE(QNM::Platform::SystemMessageText(c.code, text)) << c.code;
        EXPECT_EQ(text, c.text);
    }
}
constexpr std::uint32_t kUnknownCodes[] = {4000u, 100000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
#endif

TEST(ErrorTextTest, UnknownCodesGiveNoTextAndLeaveTheOutputAlone) {
    for (std::uint32_t code : kUnknownCodes) {
        std::string text = "unchanged";
        EXPECT_FALSE(QNM::Platform::SystemMessageText(code, text)) << code;
        EXPECT_EQ(text, "unchanged");
    }
}

TEST(ErrorTextTest, LastErrorCodeIsPerThread) {
    // Each thread sets its code while the other holds its own; the two are read with no system
    // call in between (starting and joining a thread may set the caller's code on Windows).
    std::atomic<int> stage{0};
    std::uint32_t seenByOther = 1;
    std::thread other([&] {
        QNM::Platform::SetLastErrorCode(EACCES);
        stage = 1;
        while (stage.load() != 2) {
        }
        seenByOther = QNM::Platform::LastErrorCode();
    });
    while (stage.load() != 1) {
    }
    QNM::Platform::SetLastErrorCode(ENOENT);
    const std::uint32_t seenHere = QNM::Platform::LastErrorCode();
    stage = 2;
    other.join();
    EXPECT_EQ(seenHere, static_cast<std::uint32_t>(ENOENT));
    EXPECT_EQ(seenByOther, static_cast<std::uint32_t>(EACCES));
}

TEST(ThreadIdTest, IsTheKernelThreadIdOfTheCaller) {
#if defined(_WIN32)
    // No second way to ask for the id here: it is stable within a thread and differs between
    // threads.
    const auto gettid = [] { return QNM::Platform::CurrentThreadId(); };
#else
    using ::gettid;
#endif
    EXPECT_EQ(QNM::Platform::CurrentThreadId(), static_cast<std::uint32_t>(gettid()));
    std::uint32_t other = 0;
    std::uint32_t otherKernel = 0;
    std::thread worker([&] {
        other = QNM::Platform::CurrentThreadId();
        otherKernel = static_cast<std::uint32_t>(gettid());
    });
    worker.join();
    EXPECT_EQ(other, otherKernel);
    EXPECT_NE(other, QNM::Platform::CurrentThreadId());
}

TEST(ClockTest, SystemTimeCountsHundredsOfNanosecondsSince1970) {
    using namespace std::chrono;
    const auto before =
        duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
    const std::int64_t now = QNM::Platform::SystemTime100ns();
    const auto after =
        duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count() / 100;
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

TEST(ClockTest, LocalTimeBreaksDownTheMoment) {
    // The C library's own forms of the zones: Windows' has no zone database.
#if defined(_WIN32)
    const std::string utc = "UTC0", berlin = "CET-1CEST";
#else
    const std::string utc = "UTC", berlin = "Europe/Berlin";
#endif
    std::optional<TavrixTest::ScopedEnvironmentValue> zone(std::in_place, "TZ", utc);
    QNM::Platform::ReloadTimeZone();
    struct Case {
        std::int64_t time;
        QNM::Platform::LocalTime expected;
    } const cases[] = {
        {0, {1970, 1, 1, 0, 0, 0, 0}},
        {1234567890123, {1970, 1, 2, 10, 17, 36, 789}},
        {-1, {1969, 12, 31, 23, 59, 59, 999}},
    };
    for (const Case& c : cases) {
        QNM::Platform::LocalTime t;
        ASSERT_TRUE(QNM::Platform::ToLocalTime(c.time, t)) << c.time;
        EXPECT_EQ(t.year, c.expected.year) << c.time;
        EXPECT_EQ(t.month, c.expected.month) << c.time;
        EXPECT_EQ(t.day, c.expected.day) << c.time;
        EXPECT_EQ(t.hour, c.expected.hour) << c.time;
        EXPECT_EQ(t.minute, c.expected.minute) << c.time;
        EXPECT_EQ(t.second, c.expected.second) << c.time;
        EXPECT_EQ(t.millisecond, c.expected.millisecond) << c.time;
    }
    {
        const TavrixTest::ScopedEnvironmentValue summerZone("TZ", berlin);
        QNM::Platform::ReloadTimeZone();
        QNM::Platform::LocalTime summer;
        // 2024-07-01 00:00:00 UTC is 02:00 in Berlin (daylight saving time).
        ASSERT_TRUE(QNM::Platform::ToLocalTime(17197920000000000, summer));
        EXPECT_EQ(summer.hour, 2);
    }
    zone.reset();
    QNM::Platform::ReloadTimeZone();
}

}  // namespace
