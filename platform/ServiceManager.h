// The Windows service control manager and event log as the service meets them: running under the
// manager with a control handler of our own (stop, pre-shutdown and shutdown answered with
// STOP_PENDING and a rising checkpoint), the recovery and pre-shutdown settings and the event
// source written at registration, and the entries of the Windows event log. On Linux the service
// manager is systemd (Notify.h) and standard error goes to the journal: nothing here does
// anything there.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace QNM::Platform {

// The kinds of event log entries; each has its own message in the executable's message table
// (platform/win/EventMessages.mc).
enum class EventKind { Information, Warning, Error };

// The event identifier of each kind in the message table (with its severity bits, as
// ReportEvent takes it); 0 on Linux.
std::uint32_t EventIdentifier(EventKind kind);

// Writes one entry to the Windows event log under the event source `source` (the service's
// name): `text` is the entry's one insertion string. Never throws; false when the entry could not
// be written (always false on Linux, which has no such log).
bool WriteEventLog(const std::string& source, EventKind kind, const std::string& text);

// The event source's registration (the Application log's key of `source`): `messageFile` is the
// file with the message table (the executable). Registering replaces an earlier registration.
// False with `error` set when the registry refused; removing a source that is not there succeeds.
bool RegisterEventLogSource(const std::string& source, const std::string& messageFile,
                            std::string& error);
bool RemoveEventLogSource(const std::string& source, std::string& error);
// The text Event Viewer shows for an entry of `kind` with `text`, from the message table in
// `messageFile`; empty when the file has no message for it (always empty on Linux).
std::string FormatEventMessage(const std::string& messageFile, EventKind kind,
                               const std::string& text);
// The registered message file of `source`; empty when it is not registered.
std::string EventLogSourceMessageFile(const std::string& source);

// What the service manager does when the service fails, and how long it waits for the service at
// the system's shutdown.
struct ServiceRecovery {
    // Restarts after `restartDelay`, `restarts` times, then nothing.
    std::chrono::milliseconds restartDelay{0};
    int restarts = 0;
    // The failure count starts again after this long without a failure.
    std::chrono::seconds resetPeriod{0};
    // Whether a stop with an exit code other than 0 counts as a failure too (not only a process
    // that ends without reporting its stop).
    bool onErrorExit = false;
    // How long the manager waits at the system's shutdown once it has sent the pre-shutdown
    // notification.
    std::chrono::milliseconds preshutdownTimeout{0};
};

// The parts of the recovery settings that a service manager may not know (Wine's keeps neither):
// the actions themselves, and whether an exit code counts as a failure.
inline constexpr const char* kRecoveryActionsPart = "the recovery actions";
inline constexpr const char* kRecoveryFlagPart = "whether a stop with an exit code is a failure";

// Writes `recovery` to the registered service `service`. False with `error` set when the
// manager refused (always false on Linux). A part that the manager refuses as unknown is named
// in `notKept` instead.
bool ConfigureServiceRecovery(const std::string& service, const ServiceRecovery& recovery,
                              std::vector<std::string>& notKept, std::string& error);
// Sets the start-up mode of the registered service `service`: started with the system
// (`automatic`) or on demand. False with `error` set when the manager refused (always false on
// Linux).
bool SetServiceStartsAutomatically(const std::string& service, bool automatic, std::string& error);
// Stops the registered service `service` when it runs (unless its stop is under way already) and
// waits, at most `bound`, until its process has ended, so that its files can be removed or
// replaced. True at once when it is not registered or not running; false with `error` set when
// the process has not ended within `bound` or the manager refused (always false on Linux).
bool StopServiceAndWait(const std::string& service, std::chrono::milliseconds bound,
                        std::string& error);
// Reads the recovery settings back from the manager; empty with `error` set when it cannot. A
// part that the manager does not know is named in `notKept` and left at its default.
std::optional<ServiceRecovery> ReadServiceRecovery(const std::string& service,
                                                   std::vector<std::string>& notKept,
                                                   std::string& error);

// ---------------------------------------------------------------------------------------------
// Running under the service manager

struct ServiceRun {
    // The service's work, on the manager's service thread, with its start arguments. Returns
    // the exit code, reported with the stop.
    std::function<int(const std::vector<std::string>& arguments)> main;
    // Called on the manager's control thread when a stop, a pre-shutdown or a shutdown comes;
    // only once.
    std::function<void()> stopRequested;
    // How long the start may take until the service serves (ReportServiceRunning): the wait
    // hint reported while it starts. Asked only once the manager runs the service (it may read
    // the settings, which a console run such as --version must leave untouched).
    std::function<std::chrono::milliseconds()> startBound;
    // How long the first step of a stop may take before the next progress report
    // (ReportStopProgress): the wait hint reported with the request.
    std::chrono::milliseconds firstStopStep{0};
    // Exit codes that must not start the recovery actions (a settings mistake, which no restart
    // mends): the stop is then reported without an error code, the reason being in the event
    // log already.
    std::vector<int> exitCodesWithoutRecovery;
};

// When the service manager started this process (Windows, without a console): runs `run` as the
// service, returns once it has stopped, with `exitCode` set, and true. False at once otherwise
// (a console, or Linux).
bool RunUnderServiceManager(ServiceRun run, int& exitCode);

// While running under the manager: the service serves now (RUNNING, accepting stop,
// pre-shutdown and shutdown). Nothing otherwise.
void ReportServiceRunning();

// While running under the manager and stopping: one more step of the stop is done; the next one
// takes at most `nextStep` (reported as STOP_PENDING with the next checkpoint and that wait
// hint). Nothing otherwise.
void ReportStopProgress(std::chrono::milliseconds nextStep);

// Whether the process runs under the service manager (RunUnderServiceManager is running).
bool RunsUnderServiceManager();

}  // namespace QNM::Platform
