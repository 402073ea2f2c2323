/*
 * Derives the service's name from the running executable's path and uses it as the source of each
 * event log entry, whose kind follows from the line's prefix.
 */
#include "service/EventLog.h"

#include "platform/Platform.h"
#include "platform/ServiceManager.h"

namespace QNM::Service {

std::string ServiceName() {
    std::string name = Platform::ExecutablePath();
    const std::size_t folder = name.find_last_of("/\\");
    if (folder != std::string::npos) name.erase(0, folder + 1);
    const std::size_t suffix = name.rfind('.');
    // A name that only starts with a dot is kept whole, since cutting there would leave nothing.
    if (suffix != std::string::npos && suffix != 0) name.erase(suffix);
    return name.empty() ? std::string("TavrixRemoteService") : name;
}

void CopyToEventLog(const std::string& line) {
    Platform::EventKind kind = Platform::EventKind::Information;
    if (line.rfind("ERROR:", 0) == 0) kind = Platform::EventKind::Error;
    if (line.rfind("WARNING:", 0) == 0) kind = Platform::EventKind::Warning;
    static const std::string source = ServiceName();
    Platform::WriteEventLog(source, kind, line);
}

}  // namespace QNM::Service
