// Notifications to the service manager, received on a real datagram socket as the service
// manager receives them; and what happens without one.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "tests/common/PrivateTestEnvironment.h"
#if !defined(_WIN32)
#include <unistd.h>

#include "tests/platform/NotifyReceiver.h"
#endif

namespace {

#if defined(_WIN32)

// Windows' service manager hears from the service framework, not from this protocol: whatever
// the environment says, nothing is sent and the caller is told so.
TEST(NotifyTest, NothingIsSentWhereTheSystemHasNoSuchProtocol) {
    // Both variables are filled in, so the refusals below cannot come from an empty environment.
    const TavrixTest::ScopedEnvironmentValue socket("NOTIFY_SOCKET", std::string("@notify"));
    const TavrixTest::ScopedEnvironmentValue usec("WATCHDOG_USEC", std::string("30000000"));
    EXPECT_FALSE(QNM::Platform::ServiceManagerListens());
    std::string error;
    EXPECT_FALSE(QNM::Platform::NotifyServiceManager("READY=1", &error));
    EXPECT_NE(error.find("no service manager"), std::string::npos) << error;
    EXPECT_EQ(QNM::Platform::WatchdogInterval().count(), 0);
}

#else

using tavrix_test::Receiver;
using tavrix_test::ScopedVariable;

// An upper limit only: Next returns as soon as a datagram is there.
constexpr std::chrono::milliseconds kWait{2000};

TEST(NotifyTest, EachNotificationArrivesAsOneDatagramAtPathsAndAbstractNames) {
    const std::vector<std::string> messages = {
        "READY=1\nSTATUS=No client connected; transport state 0 (ShutDown)",
        "WATCHDOG=1",
        "STATUS=Client connected; transport state 4 (ReadyToFeed)",
        "STOPPING=1\nSTATUS=Stopping: bringing the scanner to rest",
    };
    for (const bool abstract : {false, true}) {
        SCOPED_TRACE(abstract ? "abstract name" : "path");
        Receiver receiver(abstract);
        ASSERT_TRUE(receiver.Bound());
        // Declared after the receiver, so the variable is put back before the socket it names is
        // closed.
        ScopedVariable socket("NOTIFY_SOCKET", receiver.Address().c_str());
        EXPECT_TRUE(QNM::Platform::ServiceManagerListens());
        // All messages are sent before the first is read; they wait in the socket. Reading them
        // back one by one shows that each is a datagram of its own, with its inner line breaks
        // kept, and that the order holds.
        for (const std::string& message : messages) {
            std::string error;
            EXPECT_TRUE(QNM::Platform::NotifyServiceManager(message, &error)) << error;
        }
        for (const std::string& message : messages) {
            EXPECT_EQ(receiver.Next(kWait), message);
        }
        // A short silence shows that nothing was sent twice or split into further datagrams.
        EXPECT_EQ(receiver.Next(std::chrono::milliseconds(50)), std::nullopt);
    }
}

TEST(NotifyTest, WithoutNotifySocketNothingIsSentAndTheCallerIsTold) {
    // A working socket whose address is not put in the environment, so anything sent regardless
    // could be noticed at the end.
    Receiver receiver(false);
    ASSERT_TRUE(receiver.Bound());
    // Null leaves the variable unset and "" sets it to nothing; both must count as no service
    // manager. The cast gives the two list entries one common type.
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        ScopedVariable socket("NOTIFY_SOCKET", value);
        EXPECT_FALSE(QNM::Platform::ServiceManagerListens());
        std::string error;
        EXPECT_FALSE(QNM::Platform::NotifyServiceManager("READY=1", &error));
        EXPECT_NE(error.find("NOTIFY_SOCKET"), std::string::npos) << error;
        // The error text is optional: leaving the pointer out must give the same refusal.
        EXPECT_FALSE(QNM::Platform::NotifyServiceManager("WATCHDOG=1"));
    }
    EXPECT_EQ(receiver.Next(std::chrono::milliseconds(50)), std::nullopt);
}

TEST(NotifyTest, UnusableAddressesAndGoneSocketsFailWithAReason) {
    struct Case {
        std::string address;
        const char* reason;
    } const cases[] = {
        {"relative/socket", "unusable notification socket address"},
        {"@", "unusable notification socket address"},
        {"vsock:2:1234", "unusable notification socket address"},
        {"/" + std::string(200, 'x'), "unusable notification socket address"},
        {"/tmp/tavrix-notify-test-no-such-socket", "No such file or directory (2)"},
    };
    // The first four addresses are refused for their form: no leading '/' or '@', nothing after
    // the '@', or a path of 201 characters, too long for a Unix socket address. The last is well
    // formed and fails only when used, so its reason is the system's own error.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        ScopedVariable socket("NOTIFY_SOCKET", c.address.c_str());
        std::string error;
        EXPECT_FALSE(QNM::Platform::NotifyServiceManager("READY=1", &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

TEST(NotifyTest, NothingToSendIsRefused) {
    // A listening receiver makes the empty text the only possible ground for refusal.
    Receiver receiver(true);
    ASSERT_TRUE(receiver.Bound());
    ScopedVariable socket("NOTIFY_SOCKET", receiver.Address().c_str());
    EXPECT_FALSE(QNM::Platform::NotifyServiceManager(""));
    EXPECT_EQ(receiver.Next(std::chrono::milliseconds(50)), std::nullopt);
}

TEST(NotifyTest, WatchdogIntervalComesFromTheEnvironmentForThisProcessOnly) {
    const std::string self = std::to_string(::getpid());
    // It need not belong to a running process; it only has to differ from this one's id.
    const std::string other = std::to_string(::getpid() + 1);
    struct Case {
        const char* usec;
        const char* pid;
        // In microseconds, the same unit as WATCHDOG_USEC; 0 means that no watchdog is expected.
        long long expected;
    } const cases[] = {
        {nullptr, nullptr, 0},
        {"30000000", nullptr, 30000000},
        {"30000000", "", 30000000},
        {"30000000", self.c_str(), 30000000},
        {"30000000", other.c_str(), 0},
        {"30000000", "12x", 0},
        {"0", nullptr, 0},
        {"", nullptr, 0},
        {"-5", nullptr, 0},
        {"5s", nullptr, 0},
        {"99999999999999999999999", nullptr, 0},
    };
    // An interval counts only if it is a whole positive number that fits, and the process id is
    // absent, empty or this process's own. So 30000000 with the neighbouring id, or with "12x",
    // gives 0, as do "5s" and the 23-digit number.
    for (const Case& c : cases) {
        // A std::string cannot be built from a null pointer, so unset values are spelled out for
        // the trace.
        SCOPED_TRACE(std::string(c.usec ? c.usec : "(unset)") + " / " +
                     (c.pid ? c.pid : "(unset)"));
        // Both are set in every round, null meaning unset, so values from the environment the
        // tests run in cannot leak into a case.
        ScopedVariable usec("WATCHDOG_USEC", c.usec);
        ScopedVariable pid("WATCHDOG_PID", c.pid);
        EXPECT_EQ(QNM::Platform::WatchdogInterval().count(), c.expected);
    }
}

#endif

}  // namespace
