// The simulator's own log: plain text lines in the shared ring "Tavrix",
// which a client reads through the service's "GetTavrixLogging".
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "logging/LogReading.h"

namespace QNM::Simulator {

class SimulatorLog {
public:
    // Opens (or creates) the ring.
    SimulatorLog();
    SimulatorLog(const SimulatorLog&) = delete;
    SimulatorLog& operator=(const SimulatorLog&) = delete;

    void SetEnabled(bool enabled) { m_Enabled.store(enabled); }
    bool Enabled() const { return m_Enabled.load(); }

    // Writes one line when logging is enabled; error lines ("ERROR: ...") always.
    void Write(const std::string& line, bool error = false);
    // The ring's lines, oldest first.
    std::string Text();

    static constexpr std::int32_t kRecords = 2000;
    static constexpr std::int32_t kRecordLength = 256;

private:
    std::atomic<bool> m_Enabled{true};
    std::mutex m_Mutex;                    // guards m_Ring
    QNM::Logging::PlainRingWriter m_Ring;  // m_Mutex
    bool m_Open = false;                   // set by the constructor
};

}  // namespace QNM::Simulator
