// Placeholder backend: lines are dropped until the shared rings are attached.
#include "logging/LogWriter.h"

#include <limits>

namespace QNM::Logging {

LogWriter::LogWriter() = default;
LogWriter::~LogWriter() = default;

bool LogWriter::WriteLine(std::string /*text*/) { return false; }

std::size_t LogWriter::TextCapacity() const { return 255; }

void LogWriter::Attach(LogWriterBackend* backend) { m_Logger = backend; }

LogWriter& ServiceLog() {
    static LogWriter writer;
    return writer;
}

LogWriter& LibraryLog() {
    static LogWriter writer;
    return writer;
}

std::int32_t& TraceDepth() {
    thread_local std::int32_t depth = 0;
    return depth;
}

}  // namespace QNM::Logging
