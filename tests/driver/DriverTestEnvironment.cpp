// Before any test runs, the shared rings get a namespace of their own and the common data
// folder a fresh temporary folder, so no real ring or settings file is touched.
#include "tests/driver/DriverTestEnvironment.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "logging/EncryptedMemoryLogger.h"
#include "logging/LogReading.h"

namespace {

struct Environment {
    std::string folder;
    Environment() {
        const std::string space = "tdrv" + std::to_string(::getpid());
        ::setenv("TAVRIX_SHM_NAMESPACE", space.c_str(), 1);
        char pattern[] = "/tmp/tavrix-drivertest-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        folder = made ? made : "/tmp";
        ::setenv("TAVRIX_COMMON_DATA_DIR", folder.c_str(), 1);
        ::setenv("TAVRIX_PROGRAM_FILES_DIR", (folder + "/programs").c_str(), 1);
    }
    ~Environment() {
        std::error_code error;
        if (folder != "/tmp") std::filesystem::remove_all(folder, error);
    }
};

const Environment theEnvironment;

}  // namespace

std::vector<std::string> ServiceLogLines() {
    const std::string bytes = QNM::Logging::ReadServiceRingFrames();
    QNM::Logging::EncryptedMemoryLogger channel;
    channel.UseChannelKey();
    const auto decoded = QNM::Logging::DecodeFrames(
        channel.Cipher(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::vector<std::string> lines;
    for (std::string line : decoded.lines) {
        while (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<std::string> ServiceLogLinesSince(std::size_t before) {
    std::vector<std::string> lines = ServiceLogLines();
    if (before >= lines.size()) return {};
    return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before),
                                    lines.end());
}

bool AnyLineContains(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}
