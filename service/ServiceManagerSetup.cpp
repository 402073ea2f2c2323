/*
 * Completes the service's registration after the service manager has it, and cleans up after its
 * removal. Registration writes the recovery settings, reads them back to see what was kept, then
 * registers the event log source. Parts that were not kept only cause warnings, while a failed
 * call or a wrong pre-shutdown timeout ends it with an error code. The file also computes how long
 * a service start may take.
 */
#include "service/ServiceManagerSetup.h"

#include <Poco/Util/Application.h>

#include <algorithm>
#include <iostream>

#include "service/DriverBounds.h"
#include "service/EventLog.h"

namespace QNM::Service {

namespace {

constexpr std::chrono::seconds kRestartDelay{5};
constexpr int kRestarts = 2;
constexpr std::chrono::seconds kFailureCountReset{24 * 60 * 60};
// The start beyond the driver's: the settings, the TLS check, the embedded server.
constexpr std::chrono::seconds kStartBeyondDriver{30};

// Reports to the console and the event log and returns the exit code, so a caller can end with
// "return Failed(...)".
int Failed(const std::string& what) {
    const std::string line = "ERROR: " + what + ". Run the command again as an administrator.";
    std::cerr << line << std::endl;
    CopyToEventLog(line);
    return Poco::Util::Application::EXIT_SOFTWARE;
}

}  // namespace

Platform::ServiceRecovery ServiceRecoverySettings() {
    Platform::ServiceRecovery recovery;
    recovery.restartDelay = kRestartDelay;
    recovery.restarts = kRestarts;
    recovery.resetPeriod = kFailureCountReset;
    recovery.onErrorExit = true;
    recovery.preshutdownTimeout = kPreshutdownTimeout;
    return recovery;
}

std::vector<int> SettingsMistakeExitCodes() {
    return {Poco::Util::Application::EXIT_CONFIG, Poco::Util::Application::EXIT_USAGE};
}

// A failure does not undo the registration: the service stays registered, as the messages say, and
// the command can be run again.
int CompleteServiceRegistration(const std::string& name, const std::string& executable) {
    std::string error;
    std::vector<std::string> notKept;
    if (!Platform::ConfigureServiceRecovery(name, ServiceRecoverySettings(), notKept, error)) {
        return Failed("the service " + name + " is registered, but " + error);
    }
    // What the manager took is read back: one may accept a part and keep nothing of it.
    const Platform::ServiceRecovery wanted = ServiceRecoverySettings();
    std::vector<std::string> notRead;
    const auto kept = Platform::ReadServiceRecovery(name, notRead, error);
    if (!kept) return Failed("the service " + name + " is registered, but " + error);
    // Merges without duplicates, so a part that was neither kept nor readable gets one warning.
    for (const std::string& part : notRead) {
        if (std::find(notKept.begin(), notKept.end(), part) == notKept.end()) {
            notKept.push_back(part);
        }
    }
    // The values are compared only while the actions part is not yet listed; otherwise it would be
    // added a second time.
    if (std::find(notKept.begin(), notKept.end(), Platform::kRecoveryActionsPart) ==
            notKept.end() &&
        (kept->restarts != wanted.restarts || kept->restartDelay != wanted.restartDelay ||
         kept->resetPeriod != wanted.resetPeriod)) {
        notKept.push_back(Platform::kRecoveryActionsPart);
    }
    // Unlike the recovery actions, a different timeout is an error and stops before the event log
    // source is registered.
    if (kept->preshutdownTimeout != wanted.preshutdownTimeout) {
        return Failed("the service " + name + " is registered, but its pre-shutdown timeout is " +
                      std::to_string(kept->preshutdownTimeout.count()) + " ms");
    }
    for (const std::string& part : notKept) {
        const std::string line = "WARNING: this service control manager does not keep " + part +
                                 " of the service " + name +
                                 "; set them in the Services "
                                 "console (Recovery) if the service is to restart after a failure.";
        std::cerr << line << std::endl;
        CopyToEventLog(line);
    }
    if (!Platform::RegisterEventLogSource(name, executable, error)) {
        return Failed("the service " + name + " is registered, but " + error);
    }
    std::cout << "Recovery: restart after " << kRestartDelay.count() << " s, " << kRestarts
              << " times, then none (not after a settings mistake, exit code 78); the count "
                 "starts again after a day. Pre-shutdown timeout: "
              << kPreshutdownTimeout.count() << " s. Event log source: " << name << "."
              << std::endl;
    return Poco::Util::Application::EXIT_OK;
}

int CompleteServiceRemoval(const std::string& name) {
    std::string error;
    if (!Platform::RemoveEventLogSource(name, error)) {
        return Failed("the service " + name + " is removed, but " + error);
    }
    return Poco::Util::Application::EXIT_OK;
}

std::chrono::milliseconds ServiceStartBound(const std::string& settingsPath) {
    // Seconds convert to milliseconds without loss: a driver bound of 60000 ms gives 90000 ms.
    return ReadDriverStartTimeout(settingsPath).bound + kStartBeyondDriver;
}

}  // namespace QNM::Service
