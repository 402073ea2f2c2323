#include "service/ServiceInfo.h"

#include <filesystem>
#include <system_error>

#include "TavrixPackageVersion.h"
#include "logging/LogWriter.h"
#include "platform/Platform.h"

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
    const std::string folder = platform::ExecutableFolder();
    if (!folder.empty()) {
        const std::string beside = folder + platform::kPathSeparator + fileName;
        if (platform::FileExists(beside)) return trace.Returned(beside);
    }
    return trace.Returned(CommonSettingsFolder() + platform::kPathSeparator + fileName);
}

std::string CommonSettingsFolder() {
    return platform::CommonDataFolder() + platform::NativePath(kSettingsFolder);
}

std::string SettingsFileShown(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_symlink(path, error)) return path;
    const std::filesystem::path target = std::filesystem::canonical(path, error);
    return error ? path : target.string();
}
