// Closing the console of a service run by hand (Windows): the system runs the console handlers
// with CTRL_CLOSE_EVENT and ends the process as soon as they return, or after 5 s. The service's
// handler holds the close until the scanner is at rest and the driver library shut down, and that
// fits in the console's time. The close is delivered as the system delivers it (a thread of the
// service's process runs the handlers), then the process is ended as the system ends it. Linux has
// no console close: its termination signals are tested end to end (tests/e2e).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/Paths.h"
#include "platform/TerminationSignals.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/PrivateTestEnvironment.h"

namespace {

namespace fs = std::filesystem;

TavrixTest::PrivateTestEnvironment consoleCloseEnvironment("ConsoleClose", "console-close");

#if defined(_WIN32)
constexpr const char* kReadyLine = "TavrixRemoteService ready: ";
constexpr const char* kShutDownLine =
    "The console closes: the driver library is at rest and shut down; the process ends.";
#endif

TEST(ConsoleCloseTest, TheCloseWaitsUntilTheDriverIsShutDownWithinTheConsolesTime) {
#if !defined(_WIN32)
    GTEST_SKIP() << "Linux has no console close";
#else
    // A port of the system's choice, the simulated scanner beside the executable.
    const fs::path settings = fs::path(QNM::Platform::CommonDataFolder()) / "Veltrana" / "Tavrix" /
                              "Tavrix Remote" / "TavrixServerConfig.ini";
    fs::create_directories(settings.parent_path());
    std::ofstream(settings) << "[Server Connection]\nListeningPorts=127.0.0.1:0\n";

    TavrixTest::ChildProcess service(TEST_SERVICE_EXECUTABLE, {});
    ASSERT_TRUE(service.Started());
    // The ready line comes once the driver library is loaded and the server listens; the
    // service's end first means it could not start.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    while (service.Output().find(kReadyLine) == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << service.Output();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(service.Output().find("(the simulated scanner)"), std::string::npos)
        << service.Output();

    std::string error;
    const auto took = QNM::Platform::CloseConsoleOf(service.ProcessId(), error);
    ASSERT_TRUE(took.has_value()) << error;
    service.Wait();
    const std::string output = service.Output();
    // The handler returned by itself, before the system would have ended the process, and only
    // once the driver was shut down.
    EXPECT_LT(*took, QNM::Platform::kConsoleCloseGrace) << output;
    EXPECT_NE(output.find(kShutDownLine), std::string::npos) << output;
#endif
}

}  // namespace
