/*
 * Puts lines into the ring and reads them back as one text, both under one mutex; if the ring did
 * not open, lines are dropped and the text is empty.
 */
#include "simulator/SimulatorLog.h"

#include <sstream>

namespace QNM::Simulator {

SimulatorLog::SimulatorLog() {
    m_Open = m_Ring.Open(QNM::Logging::kDriverRingName, kRecords, kRecordLength);
}

void SimulatorLog::Write(const std::string& line, bool error) {
    if (!m_Open || (!error && !Enabled())) return;
    std::lock_guard lock(m_Mutex);
    m_Ring.WriteLine(error ? "ERROR: " + line : line);
}

std::string SimulatorLog::Text() {
    std::ostringstream text;
    std::lock_guard lock(m_Mutex);
    if (m_Open) m_Ring.Logger().WriteAll(text);
    return text.str();
}

}  // namespace QNM::Simulator
