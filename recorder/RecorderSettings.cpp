/*
 * Builds the recorder's settings in one pass: finds the ini file in the library's folder, reads
 * driver, session folder and secrets from it, and resolves relative paths against that same
 * folder. Problems don't throw; they come back as text in the result's error. A missing ini file
 * ends the pass early, with driver and session folder still empty.
 */
#include "recorder/RecorderSettings.h"

#include "platform/Paths.h"
#include "support/IniFile.h"

namespace QNM::Recording {

namespace {

// A leading slash of either kind or a colon in second place is enough on every platform, so
// "D:rec" counts as absolute too.
bool IsAbsolute(const std::string& path) {
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
    return path.size() > 1 && path[1] == ':';
}

// An empty path stays empty: joined to the folder, a missing Driver= would name the library's
// folder and slip past the emptiness check below.
std::string BesideLibrary(const std::string& folder, const std::string& path) {
    if (path.empty() || IsAbsolute(path) || folder.empty()) return path;
    return folder + Platform::kPathSeparator + Platform::NativePath(path);
}

}  // namespace

RecorderSettings ReadRecorderSettings(const std::string& libraryPath) {
    RecorderSettings settings;
    const std::string folder = Platform::FolderOf(libraryPath);
    settings.settingsPath = folder.empty()
                                ? std::string(kRecorderSettingsFile)
                                : folder + Platform::kPathSeparator + kRecorderSettingsFile;
    if (!Platform::FileExists(settings.settingsPath)) {
        settings.error = "The recording library's settings file " + settings.settingsPath +
                         " is missing: create it with the real driver's path as Driver= in "
                         "section [Recorder]";
        return settings;
    }
    QNM::IniFile::IniFile file(settings.settingsPath);
    settings.driver = BesideLibrary(folder, file.GetString("Recorder", "Driver", ""));
    settings.sessionFolder =
        BesideLibrary(folder, file.GetString("Recorder", "SessionFolder", "Recordings"));
    // Only the values matter here; the keys merely tell them apart.
    for (const std::string& key : file.GetKeyNames("Secrets")) {
        std::string value = file.GetString("Secrets", key, "");
        if (!value.empty()) settings.secrets.push_back(std::move(value));
    }
    if (settings.driver.empty()) {
        settings.error = "Driver= in section [Recorder] of " + settings.settingsPath +
                         " is empty: set it to the real driver's file";
    } else if (!Platform::FileExists(settings.driver)) {
        settings.error = "The driver " + settings.driver +
                         " named by Driver= in section "
                         "[Recorder] of " +
                         settings.settingsPath + " does not exist";
    }
    return settings;
}

}  // namespace QNM::Recording
