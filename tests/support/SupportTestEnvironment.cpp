// Before any test runs, the shared rings get a namespace of their own and the common data
// folder a fresh temporary folder, so no real ring or settings file is touched.
#include "tests/support/SupportTestEnvironment.h"

#include <atomic>

#include "logging/EncryptedMemoryLogger.h"
#include "logging/LogWriter.h"
#include "logging/SharedMemoryLogger.h"
#include "platform/Environment.h"
#include "tests/common/PrivateTestEnvironment.h"

namespace {

const TavrixTest::PrivateTestEnvironment theEnvironment("tsup", "supporttest");

std::atomic<int> MarkersWritten{0};

}  // namespace

std::string MarkLibraryLog() {
    const std::string marker = "support test marker " +
                               std::to_string(QNM::Platform::CurrentProcessId()) + "-" +
                               std::to_string(++MarkersWritten);
    QNM::Logging::LibraryLog().Write(marker);
    return marker;
}

std::vector<LoggedLine> LibraryLogLinesAfter(const std::string& marker) {
    std::vector<LoggedLine> lines;
    auto* backend = QNM::Logging::LibraryLog().Backend();
    if (backend == nullptr) return lines;
    const QNM::Logging::MemoryLogger& ring = backend->Logger();
    bool found = false;
    for (std::uint32_t i = 0; i < ring.RecordCount(); ++i) {
        if (!ring.IsUsed(i)) continue;
        std::string line = ring.PlainLine(ring.RecordAt(i));
        while (!line.empty() && line.back() == '\n') line.pop_back();
        // "<local time> <entry id, 10 digits> 0x<thread id, 8 hex digits> <indentation><text>"
        const std::size_t id = line.find(" 0x");
        if (id == std::string::npos || line.size() < id + 12) continue;
        LoggedLine logged;
        logged.threadId =
            static_cast<std::uint32_t>(std::stoul(line.substr(id + 3, 8), nullptr, 16));
        std::size_t text = id + 12;
        while (text < line.size() && line[text] == ' ') ++text;
        logged.text = line.substr(text);
        if (!found) {
            found = logged.text == marker;
            continue;
        }
        lines.push_back(std::move(logged));
    }
    return lines;
}
