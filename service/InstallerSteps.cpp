#include "service/InstallerSteps.h"

#include <Poco/Util/Application.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>

#include "logging/LogKeys.h"
#include "logging/LogSettings.h"
#include "platform/Paths.h"
#include "platform/ServiceManager.h"
#include "service/DataFolders.h"
#include "service/DriverBounds.h"
#include "service/EventLog.h"
#include "service/InstallerProperties.h"
#include "service/ServiceInfo.h"
#include "service/ServiceManagerSetup.h"
#include "support/StringHelpers.h"

namespace QNM::Service {

using Util::EqualsNoCase;

namespace {

void Say(const std::string& line) {
    (line.rfind("ERROR:", 0) == 0 || line.rfind("WARNING:", 0) == 0 ? std::cerr : std::cout)
        << line << std::endl;
    CopyToEventLog(line);
}

// 0 when every property can be applied; else 78 with one line per property.
int CheckProperties(const std::vector<InstallerProperty>& properties) {
    const std::vector<std::string> problems = InstallerPropertyProblems(properties);
    for (const std::string& problem : problems) {
        Say("ERROR: " + problem + "; the installation stops before it changes anything.");
    }
    return problems.empty() ? Poco::Util::Application::EXIT_OK
                            : Poco::Util::Application::EXIT_CONFIG;
}

void PrepareFolders() {
    for (const std::string& failure : PrepareDataFolders()) Say("WARNING: " + failure);
}

int ApplyProperties(const std::vector<InstallerProperty>& properties) {
    if (const int checked = CheckProperties(properties); checked != 0) return checked;
    PrepareFolders();
    const std::string path =
        CommonSettingsFolder() + Platform::kPathSeparator + kServerSettingsFileName;
    const std::filesystem::path file = Platform::FileSystemPath(path);
    // An existing file that cannot be read whole is left as it is: writing the properties alone
    // would lose the rest of it.
    std::string text;
    std::error_code error;
    if (std::filesystem::exists(file, error) || error) {
        const std::uintmax_t size = std::filesystem::file_size(file, error);
        std::ifstream in{file, std::ios::binary};
        if (!error && in) {
            text.resize(static_cast<std::size_t>(size));
            in.read(text.data(), static_cast<std::streamsize>(text.size()));
        }
        if (error || !in || static_cast<std::uintmax_t>(in.gcount()) != size) {
            Say("ERROR: the settings file " + path + " cannot be read" +
                (error ? ": " + error.message() : std::string()) + "; it is left as it is.");
            return Poco::Util::Application::EXIT_IOERR;
        }
    }
    const std::string changed = WithInstallerProperties(text, properties);
    if (changed == text) {
        Say("Settings: " + path + " kept as it is.");
        return Poco::Util::Application::EXIT_OK;
    }
    // Written beside it and then put in its place: a failed write leaves the old file whole.
    std::filesystem::path written = file;
    written += ".new";
    {
        std::ofstream out{written, std::ios::binary | std::ios::trunc};
        out << changed;
        out.close();
        if (!out) {
            Say("ERROR: the settings file " + path + " could not be written.");
            return Poco::Util::Application::EXIT_CANTCREAT;
        }
    }
    std::filesystem::rename(written, file, error);
    if (error) {
        std::error_code ignored;
        std::filesystem::remove(written, ignored);
        Say("ERROR: the settings file " + path + " could not be replaced: " + error.message());
        return Poco::Util::Application::EXIT_CANTCREAT;
    }
    std::string set;
    for (const InstallerProperty& property : properties) {
        if (!property.value.empty()) set += " " + property.name + "=" + property.value;
    }
    Say("Settings: " + path + " written with the installer's properties:" + set + ".");
    return Poco::Util::Application::EXIT_OK;
}

// The registration's rest; STARTMODE, when given, sets the start-up mode that the installer's
// table registered (automatic) to the one asked for.
int CompleteRegistration(const std::vector<InstallerProperty>& properties) {
    if (const int checked = CheckProperties(properties); checked != 0) return checked;
    PrepareFolders();
    const int registered = CompleteServiceRegistration(ServiceName(), Platform::ExecutablePath());
    if (registered != Poco::Util::Application::EXIT_OK) return registered;
    for (const InstallerProperty& property : properties) {
        if (property.name != "STARTMODE" || property.value.empty()) continue;
        const bool automatic = EqualsNoCase(property.value, "automatic");
        std::string error;
        if (!Platform::SetServiceStartsAutomatically(ServiceName(), automatic, error)) {
            Say("ERROR: the service " + ServiceName() + " is registered, but " + error + ".");
            return Poco::Util::Application::EXIT_SOFTWARE;
        }
        Say(std::string("Start-up mode: ") + (automatic ? "automatic" : "manual") + ".");
    }
    return Poco::Util::Application::EXIT_OK;
}

// Before the installer stops and deletes the service and its files: the service is stopped and
// its process waited for (the installer's own stop waits for the stopped state at most, and the
// process may still hold the executable then), then its event source goes.
int CompleteRemoval() {
    std::string error;
    if (!Platform::StopServiceAndWait(ServiceName(), kPreshutdownTimeout + kStopAfterDriverBound,
                                      error)) {
        Say("WARNING: " + error + ".");
    }
    return CompleteServiceRemoval(ServiceName());
}

// Removes the service's settings, its logging settings and the log key file, then the folders
// above them below the common data folder that are left empty. The log dumps stay.
int RemoveData() {
    const std::string base = Platform::CommonDataFolder();
    const std::string removed[] = {
        CommonSettingsFolder(),
        Platform::FolderOf(QNM::Logging::LogSettingsPath(QNM::Logging::LogChannel::Service)),
        QNM::Logging::LogKeyFilePath(),
    };
    int result = Poco::Util::Application::EXIT_OK;
    for (const std::string& path : removed) {
        std::error_code error;
        std::filesystem::remove_all(Platform::FileSystemPath(path), error);
        if (error) {
            Say("WARNING: " + path + " could not be removed: " + error.message());
            result = Poco::Util::Application::EXIT_CANTCREAT;
            continue;
        }
        for (std::string folder = Platform::FolderOf(path);
             folder.size() > base.size() && folder.compare(0, base.size(), base) == 0;
             folder = Platform::FolderOf(folder)) {
            // Only an empty folder goes; the first that is not ends the walk up.
            if (!std::filesystem::remove(Platform::FileSystemPath(folder), error) || error) break;
        }
        Say("Removed " + path + ".");
    }
    return result;
}

}  // namespace

std::optional<int> RunInstallerStep(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2) return std::nullopt;
    std::string step = arguments[1];
    if (step.rfind("--", 0) == 0) {
        step.erase(0, 2);
    } else if (step.rfind('/', 0) == 0) {
        step.erase(0, 1);
    } else {
        return std::nullopt;
    }
    const std::vector<std::string> rest(arguments.begin() + 2, arguments.end());
    if (step == "checkInstallProperties") return CheckProperties(ParseInstallerProperties(rest));
    if (step == "applyInstallProperties") return ApplyProperties(ParseInstallerProperties(rest));
    if (step == "completeRegistration") {
        return CompleteRegistration(ParseInstallerProperties(rest));
    }
    if (step == "completeRemoval" || step == "removeData") {
        if (!rest.empty()) {
            Say("ERROR: /" + step + " takes no arguments.");
            return Poco::Util::Application::EXIT_USAGE;
        }
        if (step == "completeRemoval") return CompleteRemoval();
        return RemoveData();
    }
    return std::nullopt;
}

}  // namespace QNM::Service
