/*
 * Gives the version text and finds the settings files, preferring a copy beside the executable to
 * the common data folder.
 */
#include "service/ServiceInfo.h"

#include <filesystem>
#include <system_error>

#include "TavrixPackageVersion.h"
#include "logging/LogWriter.h"
#include "platform/Platform.h"

namespace QNM::Service {

using QNM::Logging::FunctionTrace;
using QNM::Logging::ServiceLog;

namespace {
constexpr const char* kSettingsFolder = "/Veltrana/Tavrix/Tavrix Remote";
}  // namespace

std::string webserver_version() {
    FunctionTrace trace(ServiceLog(), true, "webserver_version");
    return trace.Returned(std::string(kPackageVersion));
}

std::string GetOptionsFile(const std::string& fileName) {
    FunctionTrace trace(ServiceLog(), true, "GetOptionsFile", fileName);
    const std::string folder = Platform::ExecutableFolder();
    // Without this check an empty folder would make the path start at the root.
    if (!folder.empty()) {
        const std::string beside = folder + Platform::kPathSeparator + fileName;
        if (Platform::FileExists(beside)) return trace.Returned(beside);
    }
    // Returned without a check that the file exists, so callers must cope with a missing one.
    return trace.Returned(CommonSettingsFolder() + Platform::kPathSeparator + fileName);
}

std::string CommonSettingsFolder() {
    return Platform::CommonDataFolder() + Platform::NativePath(kSettingsFolder);
}

std::string SettingsFileShown(const std::string& path) {
    std::error_code error;
    // The error_code overloads do not throw; a failed query counts as "no link" and returns the
    // path unchanged.
    if (!std::filesystem::is_symlink(path, error)) return path;
    const std::filesystem::path target = std::filesystem::canonical(path, error);
    return error ? path : target.string();
}

}  // namespace QNM::Service
