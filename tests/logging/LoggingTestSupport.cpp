// Test process set-up: before any test runs, the shared sections get a namespace of their own
// and the common data folder a fresh temporary folder, so no real ring or file is touched.
#include "LoggingTestSupport.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/Environment.h"
#include "tests/common/PrivateTestEnvironment.h"

namespace logtest {

namespace {

// The rings and folder of the test process; its times are written in UTC.
TavrixTest::PrivateTestEnvironment& TheEnvironment() {
    static TavrixTest::PrivateTestEnvironment environment = [] {
        QNM::Platform::SetEnvironmentValue("TZ", "UTC0");
        QNM::Platform::ReloadTimeZone();
        return TavrixTest::PrivateTestEnvironment("tlog", "logtest");
    }();
    return environment;
}

// Set up during static initialisation, before main.
const bool kEnvironmentReady = (TheEnvironment(), true);

}  // namespace

const std::string& DataFolder() {
    return TheEnvironment().Folder();
}

std::string UniqueName(const std::string& stem) {
    static int counter = 0;
    return stem + std::to_string(++counter);
}

TavrixTest::ChildProcess StartHelper(const std::vector<std::string>& args) {
    (void)kEnvironmentReady;
    return TavrixTest::ChildProcess(TavrixTest::ProgramBeside("logging_test_helper"), args);
}

int RunHelper(const std::vector<std::string>& args, std::string* output) {
    (void)kEnvironmentReady;
    return TavrixTest::RunProgram(TavrixTest::ProgramBeside("logging_test_helper"), args, output);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::string RandomKeyText() {
    static std::mt19937 engine(std::random_device{}());
    std::uniform_int_distribution<int> pick('!', '~');
    std::string text;
    for (int i = 0; i < 8; ++i) text += static_cast<char>(pick(engine));
    return text;
}

}  // namespace logtest
