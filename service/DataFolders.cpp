/*
 * Makes the service's data folders and decides whether the service may start with the access they
 * have. CheckDataFoldersBeforeStart leads: with privileges it first has PrepareDataFolders make
 * the folders, then it asks DataAccessProblems what is still wrong. Both walk the paths that
 * WithFoldersAbove lists, from the top down. Failures to prepare are only warnings; the access
 * found afterwards decides.
 */
#include "service/DataFolders.h"

#include <algorithm>
#include <iostream>

#include "logging/LogKeys.h"
#include "logging/LogSettings.h"
#include "logging/LogWriter.h"
#include "logging/MemoryLogger.h"
#include "platform/FolderAccess.h"
#include "platform/Paths.h"
#include "service/EventLog.h"
#include "service/ServiceInfo.h"

namespace QNM::Service {

using QNM::Logging::ServiceLog;

namespace {

// The service's data folders: what each holds and where it is.
struct DataFolder {
    const char* holds;
    // A function, so the place is worked out when the folder is prepared and not while the
    // program's statics are set up.
    std::string (*path)();
};

const DataFolder kDataFolders[] = {
    {"settings", &CommonSettingsFolder},
    {"logging settings",
     [] {
         return Platform::FolderOf(
             QNM::Logging::LogSettingsPath(QNM::Logging::LogChannel::Service));
     }},
    {"log keys", [] { return Platform::FolderOf(QNM::Logging::LogKeyFilePath()); }},
    {"log dumps", &QNM::Logging::MemoryLogger::FixedDumpFolder},
};

// `path` and the folders above it below the common data folder, the topmost first; outside
// that folder, `path` and its own folder.
std::vector<std::string> WithFoldersAbove(const std::string& path) {
    // With base /var/lib, the path /var/lib/a/b gives /var/lib/a and /var/lib/a/b; the base itself
    // is left out. The separator test keeps /var/library/a from passing as a path below it, and
    // the length test comes first so that the index stays inside the path.
    const std::string base = Platform::CommonDataFolder();
    std::vector<std::string> chain;
    if (path.size() <= base.size() + 1 || path.compare(0, base.size(), base) != 0 ||
        path[base.size()] != Platform::kPathSeparator) {
        const std::string folder = Platform::FolderOf(path);
        if (!folder.empty()) chain.push_back(folder);
        chain.push_back(path);
        return chain;
    }
    for (std::size_t at = path.find(Platform::kPathSeparator, base.size() + 1);
         at != std::string::npos; at = path.find(Platform::kPathSeparator, at + 1)) {
        chain.push_back(path.substr(0, at));
    }
    chain.push_back(path);
    return chain;
}

// Who may change the data folders and their files, as the messages tell an administrator.
#if defined(_WIN32)
constexpr const char* kTrustedAccess =
    "SYSTEM and Administrators full control, Users read; /registerService makes the folders "
    "so";
#else
constexpr const char* kTrustedAccess =
    "owned by root or the service's user, not writable by group or others";
#endif

// Goes to the error stream, the service log and the event log, so the reason for a refused start
// can be found in each.
void Report(const std::string& line) {
    std::cerr << line << std::endl;
    ServiceLog().Write(line);
    CopyToEventLog(line);
}

}  // namespace

std::vector<std::string> PrepareDataFolders() {
    std::vector<std::string> failures;
    for (const DataFolder& folder : kDataFolders) {
        for (const std::string& step : WithFoldersAbove(folder.path())) {
            std::string error;
            // A failed step ends this folder's chain, since the steps below depend on it; the
            // remaining folders of the table still get their turn.
            if (!Platform::MakeProtectedFolder(step, true, error)) {
                failures.push_back(std::string("the ") + folder.holds + " folder: " + error);
                break;
            }
        }
    }
    return failures;
}

std::vector<std::string> DataAccessProblems() {
    // The files and the folder whose contents steer the service. The folders above them are
    // checked as well, because whoever can change a folder may be able to swap what lies in it.
    std::vector<std::string> steering = {
        GetOptionsFile(kServerSettingsFileName),
        QNM::Logging::LogSettingsPath(QNM::Logging::LogChannel::Service),
        QNM::Logging::LogSettingsPath(QNM::Logging::LogChannel::Library),
        QNM::Logging::LogKeyFilePath(),
        QNM::Logging::MemoryLogger::FixedDumpFolder(),
    };
    std::vector<std::string> checked;
    std::vector<std::string> problems;
    for (const std::string& file : steering) {
        for (const std::string& path : WithFoldersAbove(file)) {
            // These paths can share folders; each is examined once, so one problem gives one
            // message.
            if (std::find(checked.begin(), checked.end(), path) != checked.end()) continue;
            checked.push_back(path);
            if (const std::string problem = Platform::FolderOrFileAccessProblem(path);
                !problem.empty()) {
                problems.push_back(path + ": " + problem);
            }
        }
    }
    return problems;
}

// Preparing comes before checking, so that access just put right no longer counts as a problem.
// Either flag makes any remaining problem fatal: started by the service manager without
// privileges, nothing is prepared but the start is still refused. With neither flag the problems
// are reported as warnings and the result is true.
bool CheckDataFoldersBeforeStart(bool privileged, bool startedByServiceManager) {
    if (privileged) {
        for (const std::string& failure : PrepareDataFolders()) {
            Report("WARNING: " + failure + "; it keeps the access it has.");
        }
    }
    const bool refuse = privileged || startedByServiceManager;
    const std::vector<std::string> problems = DataAccessProblems();
    for (const std::string& problem : problems) {
        if (refuse) {
            Report("ERROR: " + problem +
                   ". Not starting: what someone other than the administrators and the service "
                   "may change there could make the service load another driver library "
                   "(PathForLoadingTavrix in TavrixServerConfig.ini) or use other settings. "
                   "Remove what you did not put there, or let only the administrators and the "
                   "service change it (" +
                   kTrustedAccess + "), then start again.");
        } else {
            Report("WARNING: " + problem +
                   ". Someone other than the administrators could change it; the service, "
                   "started by the service manager, would refuse to start.");
        }
    }
    return !refuse || problems.empty();
}

}  // namespace QNM::Service
