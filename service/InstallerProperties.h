// The Windows installer's public properties that set the service up at install time
// (LISTENINGPORTS, ALLOWEDORIGINS, DRIVERPATH, STARTMODE): what each accepts and which setting of
// the server settings file it goes to.
#pragma once

#include <string>
#include <vector>

namespace QNM::Service {

// One property as the installer hands it to the executable: "NAME=VALUE".
struct InstallerProperty {
    std::string name;
    std::string value;  // without blanks around it; empty: not given, the setting stays
};

// The "NAME=VALUE" arguments taken apart; an argument without "=" gets an empty value and a name
// that InstallerPropertyProblems reports.
std::vector<InstallerProperty> ParseInstallerProperties(const std::vector<std::string>& arguments);

// One line for each property that is unknown or whose value the service could not use, naming
// the property, its value and what it accepts. Empty when all can be applied.
std::vector<std::string> InstallerPropertyProblems(
    const std::vector<InstallerProperty>& properties);

// The settings file's text with each given property's setting set ([Server Connection]
// ListeningPorts and AllowedOrigins, [Tavrix Options] PathForLoadingTavrix); STARTMODE is the
// service's start-up mode, which the installer gives the service control manager, and is not
// written. Properties must have passed InstallerPropertyProblems.
std::string WithInstallerProperties(const std::string& settingsText,
                                    const std::vector<InstallerProperty>& properties);

}  // namespace QNM::Service
