// What /registerService and /unregisterService leave with the Windows service control manager,
// read back through the manager's own calls: the recovery actions, the pre-shutdown timeout, the
// event source with the executable as its message file, and the executable's message table,
// which gives each kind of entry its text. A copy of the executable under a name of its own is
// registered (the service's name is the executable's base name), so that the end-to-end test of
// the real service's name can run beside it. On Linux systemd's unit does this (tests/package).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/Environment.h"
#include "platform/ServiceManager.h"
#include "service/DriverBounds.h"
#include "service/ServiceManagerSetup.h"
#include "tests/common/ChildProcess.h"

using QNM::Service::kDriverStopBudget;
using QNM::Service::kPreshutdownTimeout;
using QNM::Service::kStopAfterDriverBound;
using QNM::Service::ServiceRecoverySettings;
using QNM::Service::SettingsMistakeExitCodes;

namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
class ServiceRegistrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Folder = fs::temp_directory_path() /
                   ("tavrix-registration-" + std::to_string(QNM::Platform::CurrentProcessId()));
        fs::create_directories(m_Folder);
        // A name of each test's own: the tests run side by side, and the service manager's
        // names are the machine's.
        m_ServiceName = std::string("TavrixRegistration") +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name();
        m_Executable = (m_Folder / (m_ServiceName + ".exe")).string();
        fs::copy_file(TEST_SERVICE_EXECUTABLE, m_Executable, fs::copy_options::overwrite_existing);
        // A registration left by a run that ended half way.
        TavrixTest::RunProgram(m_Executable, {"/unregisterService"});
    }
    void TearDown() override {
        TavrixTest::RunProgram(m_Executable, {"/unregisterService"});
        std::error_code ignored;
        fs::remove_all(m_Folder, ignored);
    }

    fs::path m_Folder;
    std::string m_ServiceName;
    std::string m_Executable;
};

TEST_F(ServiceRegistrationTest,
       RegisteringSetsRecoveryPreshutdownAndEventSourceAndRemovingTakesThem) {
    std::string output;
    ASSERT_EQ(TavrixTest::RunProgram(m_Executable, {"/registerService"}, &output), 0) << output;
    EXPECT_NE(output.find("successfully registered as a service"), std::string::npos) << output;

    std::string error;
    std::vector<std::string> notKept;
    const auto recovery = QNM::Platform::ReadServiceRecovery(m_ServiceName, notKept, error);
    ASSERT_TRUE(recovery.has_value()) << error;
    EXPECT_EQ(recovery->preshutdownTimeout, kPreshutdownTimeout);
    const auto notKeptPart = [&](const char* part) {
        if (std::find(notKept.begin(), notKept.end(), part) == notKept.end()) return false;
        // A manager that does not keep a part (Wine's): the registration says so.
        EXPECT_NE(
            output.find(std::string("WARNING: this service control manager does not keep ") + part),
            std::string::npos)
            << output;
        return true;
    };
    if (!notKeptPart(QNM::Platform::kRecoveryActionsPart)) {
        EXPECT_EQ(recovery->restarts, 2);
        EXPECT_EQ(recovery->restartDelay, std::chrono::seconds(5));
        EXPECT_EQ(recovery->resetPeriod, std::chrono::hours(24));
    }
    if (!notKeptPart(QNM::Platform::kRecoveryFlagPart)) {
        // A stop with exit code 70 restarts; a settings mistake's stop carries no error code.
        EXPECT_TRUE(recovery->onErrorExit);
    }

    // The event source names the executable, whose message table has a text for every kind.
    const std::string messageFile = QNM::Platform::EventLogSourceMessageFile(m_ServiceName);
    EXPECT_TRUE(fs::equivalent(messageFile, m_Executable)) << messageFile;
    const struct {
        QNM::Platform::EventKind kind;
        const char* text;
    } kinds[] = {
        {QNM::Platform::EventKind::Information, "TavrixRemoteService: ready\r\n"},
        {QNM::Platform::EventKind::Warning, "TavrixRemoteService warns: ready\r\n"},
        {QNM::Platform::EventKind::Error, "TavrixRemoteService failed: ready\r\n"},
    };
    for (const auto& entry : kinds) {
        EXPECT_EQ(QNM::Platform::FormatEventMessage(messageFile, entry.kind, "ready"), entry.text);
    }

    ASSERT_EQ(TavrixTest::RunProgram(m_Executable, {"/unregisterService"}, &output), 0) << output;
    EXPECT_EQ(QNM::Platform::EventLogSourceMessageFile(m_ServiceName), "");
    EXPECT_FALSE(QNM::Platform::ReadServiceRecovery(m_ServiceName, notKept, error).has_value());
}

TEST_F(ServiceRegistrationTest, RemovingAnUnregisteredServiceFailsAndLeavesNoSource) {
    std::string output;
    EXPECT_NE(TavrixTest::RunProgram(m_Executable, {"/unregisterService"}, &output), 0) << output;
    EXPECT_EQ(QNM::Platform::EventLogSourceMessageFile(m_ServiceName), "");
}
#endif

// The settings that registration writes, as the Linux unit has them: a restart after a crash or
// an error exit, never after a settings mistake.
TEST(ServiceRecoverySettingsTest, SettingsMistakesAreNotRestarted) {
    const std::vector<int> mistakes = SettingsMistakeExitCodes();
    const struct {
        int exitCode;
        bool restarted;
    } cases[] = {{70, true}, {78, false}, {64, false}, {1, true}};
    for (const auto& entry : cases) {
        const bool restarted =
            std::find(mistakes.begin(), mistakes.end(), entry.exitCode) == mistakes.end();
        EXPECT_EQ(restarted, entry.restarted) << entry.exitCode;
    }
    // What registration asks of the manager (Wine's keeps only the pre-shutdown timeout of it).
    const QNM::Platform::ServiceRecovery recovery = ServiceRecoverySettings();
    EXPECT_EQ(recovery.restarts, 2);
    EXPECT_EQ(recovery.restartDelay, std::chrono::seconds(5));
    EXPECT_EQ(recovery.resetPeriod, std::chrono::hours(24));
    EXPECT_TRUE(recovery.onErrorExit);
    // The whole stop fits in the time the system waits at its shutdown.
    EXPECT_GT(recovery.preshutdownTimeout, kDriverStopBudget + kStopAfterDriverBound);
}

}  // namespace
