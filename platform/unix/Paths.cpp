// Linux paths: /proc/self/exe, environment overrides for the shared folders, getcwd/chdir.
#include "platform/Paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace QNM::Platform {

namespace {

// A variable set to an empty string counts as unset, so the fallback applies.
std::string FolderFromEnvironment(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') return fallback;
    return value;
}

}  // namespace

std::string ExecutablePath() {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return {};
        // readlink cuts a long target without an error and adds no NUL. A result that fills the
        // buffer may therefore be cut: 256 bytes in a 256-byte buffer leads to another try with
        // 512.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(n));
        }
        // Growth ends at 1 MiB; a target that still fills the buffer gives an empty string, as an
        // error does.
        if (buffer.size() >= (1u << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::string CommonDataFolder() {
    return FolderFromEnvironment("TAVRIX_COMMON_DATA_DIR", "/var/lib");
}

FolderQuery QueryProgramFilesFolder() {
    return FolderQuery{FolderFromEnvironment("TAVRIX_PROGRAM_FILES_DIR", kProgramFilesFallback), 0};
}

bool IsAbsolutePath(const std::string& path) {
    return !path.empty() && path[0] == kPathSeparator;
}

std::string CurrentDirectory() {
    std::vector<char> buffer(256);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
        // ERANGE alone means the buffer was too small; another error, such as a removed directory,
        // would not go away with more room.
        if (errno != ERANGE || buffer.size() >= (1u << 20)) return {};
        buffer.resize(buffer.size() * 2);
    }
}

// The working directory belongs to the whole process, so relative paths in other threads change
// meaning too.
bool ChangeCurrentDirectory(const std::string& path) {
    return ::chdir(path.c_str()) == 0;
}

// True for anything but a folder, devices and sockets included. stat follows links, so a dangling
// link counts as missing.
bool FileExists(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return false;
    return !S_ISDIR(info.st_mode);
}

std::filesystem::path FileSystemPath(const std::string& path) {
    return std::filesystem::path(path);
}

std::string Utf8Path(const std::filesystem::path& path) {
    return path.native();
}

}  // namespace QNM::Platform
