// What the service asks of the Windows service control manager beyond the framework's own
// registration (name, display name, description, start-up mode): the recovery actions, the
// pre-shutdown timeout and the event log's source, added by /registerService and taken away by
// /unregisterService; and the bounds it reports while it starts and stops under the manager.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/ServiceManager.h"

namespace QNM::Service {

// Restart after 5 s, twice, then nothing; the count starts again after a day without a failure.
// A stop with an exit code counts as a failure (the start failures of exit code 70 are what a
// restart may mend), except the exit codes of SettingsMistakeExitCodes, which the service reports
// as a stop without an error code. The pre-shutdown timeout is kPreshutdownTimeout.
Platform::ServiceRecovery ServiceRecoverySettings();

// The exit codes that mean a settings or command line mistake (78 and 64): no restart mends
// them, so they never start the recovery actions (as the Linux unit's RestartPreventExitStatus).
std::vector<int> SettingsMistakeExitCodes();

// After the framework registered the service `name` for `executable`: sets the recovery actions
// and the pre-shutdown timeout and registers the event source. Says what it did, or what failed
// (then the exit code is 70), on the console.
int CompleteServiceRegistration(const std::string& name, const std::string& executable);

// After the framework removed the service `name`: removes its event source. 0, or 70 when the
// source could not be removed.
int CompleteServiceRemoval(const std::string& name);

// The wait hints of the service's start under the manager: the driver start's bound from the
// settings file at `settingsPath`, and room for the rest of the start.
std::chrono::milliseconds ServiceStartBound(const std::string& settingsPath);

}  // namespace QNM::Service
