// Test process set-up: before any test runs, the shared sections get a namespace of their own
// and the common data folder a fresh temporary folder, so no real ring or file is touched.
#include "LoggingTestSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/common/PrivateTestEnvironment.h"

extern char** environ;

namespace logtest {

namespace {

// The rings and folder of the test process; its times are written in UTC.
TavrixTest::PrivateTestEnvironment& TheEnvironment() {
    static TavrixTest::PrivateTestEnvironment environment = [] {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        return TavrixTest::PrivateTestEnvironment("tlog", "logtest");
    }();
    return environment;
}

// Set up during static initialisation, before main.
const bool g_Ready = (TheEnvironment(), true);

std::string HelperPath() {
    char buffer[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    std::string self(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    return self.substr(0, self.rfind('/')) + "/logging_test_helper";
}

}  // namespace

const std::string& DataFolder() {
    return TheEnvironment().Folder();
}

std::string UniqueName(const std::string& stem) {
    static int counter = 0;
    return stem + std::to_string(++counter);
}

int StartHelper(const std::vector<std::string>& args, const std::string& outputFile) {
    (void)g_Ready;
    const std::string path = HelperPath();
    std::vector<std::string> all{path};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outputFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int WaitHelper(int pid) {
    if (pid <= 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunHelper(const std::vector<std::string>& args, std::string* output) {
    const std::string file = DataFolder() + "/" + UniqueName("helper-out-");
    const int status = WaitHelper(StartHelper(args, file));
    if (output != nullptr) *output = ReadFile(file);
    return status;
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
