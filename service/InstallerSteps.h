// The steps that the Windows installer package runs with the service's own executable, so that
// what the service manager's tables of the package cannot say is done by the code the service
// itself uses: checking and writing the installer's properties into the settings file, the
// recovery actions, pre-shutdown timeout, event source and data folders of a registration, and
// their removal. Each step is the executable's first argument; the rest are its arguments.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace QNM::Service {

// Runs the step that `arguments[1]` names ("/checkInstallProperties", "/applyInstallProperties",
// "/completeRegistration", "/completeRemoval", "/removeData"; also with "--") and gives its exit
// code; nothing when it names none. The properties are "NAME=VALUE" arguments: those of
// /checkInstallProperties and /applyInstallProperties, and STARTMODE of /completeRegistration
// (the recovery actions, pre-shutdown timeout, event source and data folders of the service that
// the installer registered, then its start-up mode) (the service's own options then follow). Each
// step says what it did, or what failed, on the console and in the event log.
std::optional<int> RunInstallerStep(const std::vector<std::string>& arguments);

}  // namespace QNM::Service
