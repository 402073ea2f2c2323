// Linux has neither the Windows service control manager nor its event log: systemd starts the
// service (Notify.h) and its standard error is the journal. Nothing here does anything.
#include "platform/ServiceManager.h"

namespace QNM::Platform {

std::uint32_t EventIdentifier(EventKind /*kind*/) {
    return 0;
}

bool WriteEventLog(const std::string& /*source*/, EventKind /*kind*/, const std::string& /*text*/) {
    return false;
}

bool RegisterEventLogSource(const std::string& /*source*/, const std::string& /*messageFile*/,
                            std::string& error) {
    error = "there is no Windows event log";
    return false;
}

bool RemoveEventLogSource(const std::string& /*source*/, std::string& error) {
    error = "there is no Windows event log";
    return false;
}

std::string FormatEventMessage(const std::string& /*messageFile*/, EventKind /*kind*/,
                               const std::string& /*text*/) {
    return {};
}

std::string EventLogSourceMessageFile(const std::string& /*source*/) {
    return {};
}

bool ConfigureServiceRecovery(const std::string& /*service*/, const ServiceRecovery& /*recovery*/,
                              std::vector<std::string>& /*notKept*/, std::string& error) {
    error = "there is no Windows service control manager";
    return false;
}

bool SetServiceStartsAutomatically(const std::string& /*service*/, bool /*automatic*/,
                                   std::string& error) {
    error = "there is no Windows service control manager";
    return false;
}

bool StopServiceAndWait(const std::string& /*service*/, std::chrono::milliseconds /*bound*/,
                        std::string& error) {
    error = "there is no Windows service control manager";
    return false;
}

std::optional<ServiceRecovery> ReadServiceRecovery(const std::string& /*service*/,
                                                   std::vector<std::string>& /*notKept*/,
                                                   std::string& error) {
    error = "there is no Windows service control manager";
    return std::nullopt;
}

bool RunUnderServiceManager(ServiceRun /*run*/, int& /*exitCode*/) {
    return false;
}

bool RunsUnderServiceManager() {
    return false;
}

void ReportServiceRunning() {}

void ReportStopProgress(std::chrono::milliseconds /*nextStep*/) {}

}  // namespace QNM::Platform
