#include "simulator/SimulatorLog.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace TavrixSimulator {

struct SimulatorLog::Ring {};

namespace {

std::string TimeStamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d ", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(millis));
    return text;
}

}  // namespace

SimulatorLog::SimulatorLog() = default;
SimulatorLog::~SimulatorLog() = default;

void SimulatorLog::Write(const std::string& line, bool error) {
    if (!error && !Enabled()) return;
    std::string text = TimeStamp() + (error ? "ERROR: " : "") + line;
    std::lock_guard lock(m_Mutex);
    m_Lines.push_back(std::move(text));
    if (m_Lines.size() > kKeptLines) m_Lines.pop_front();
}

std::string SimulatorLog::Text() const {
    std::lock_guard lock(m_Mutex);
    std::string text;
    for (const std::string& line : m_Lines) text += line + '\n';
    return text;
}

}  // namespace TavrixSimulator
