// Before any test runs, the shared rings get a namespace of their own and the common data
// folder a fresh temporary folder, so no real ring or settings file is touched.
#include "tests/driver/DriverTestEnvironment.h"

#include "logging/EncryptedMemoryLogger.h"
#include "logging/LogReading.h"
#include "tests/common/PrivateTestEnvironment.h"

namespace {

const TavrixTest::PrivateTestEnvironment theEnvironment("tdrv", "drivertest");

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
