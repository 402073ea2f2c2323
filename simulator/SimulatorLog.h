// The simulator's own log: plain text lines in the shared ring "Tavrix",
// which a client reads through the service, and a copy of the last lines
// for Tavrix_SaveLogToFile.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace TavrixSimulator {

class SimulatorLog {
public:
    SimulatorLog();
    ~SimulatorLog();
    SimulatorLog(const SimulatorLog&) = delete;
    SimulatorLog& operator=(const SimulatorLog&) = delete;

    void SetEnabled(bool enabled) { m_Enabled.store(enabled); }
    bool Enabled() const { return m_Enabled.load(); }

    // Writes one line when logging is enabled (errors always).
    void Write(const std::string& line, bool error = false);
    // The kept lines, oldest first, one per line.
    std::string Text() const;

private:
    struct Ring;
    std::atomic<bool> m_Enabled{true};
    mutable std::mutex m_Mutex;       // guards m_Lines and m_Ring
    std::deque<std::string> m_Lines;  // the last kKeptLines lines
    std::unique_ptr<Ring> m_Ring;     // the shared ring, when it could be attached
    static constexpr std::size_t kKeptLines = 2000;
};

}  // namespace TavrixSimulator
