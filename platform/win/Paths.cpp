// Windows paths: the shell's special folders, GetModuleFileNameA, the current directory and file
// attributes. $TAVRIX_COMMON_DATA_DIR and $TAVRIX_PROGRAM_FILES_DIR, when set and not empty,
// take the place of the shell's folders (tests and second instances use private folders).
#include "platform/Paths.h"

#include <windows.h>
// After windows.h:
#include <shlobj.h>

#include <cctype>
#include <cstdlib>
#include <vector>

namespace platform {

namespace {

// The environment's folder, else the shell's (empty when the shell cannot say), with the
// shell's result code.
FolderQuery QueryShellFolder(const char* variable, int folder) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return FolderQuery{value, 0};
    char path[MAX_PATH] = {};
    const HRESULT result = ::SHGetFolderPathA(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path);
    if (result != S_OK || path[0] == '\0') return FolderQuery{std::string(), result};
    std::string found(path);
    while (found.size() > 3 && found.back() == kPathSeparator) found.pop_back();
    return FolderQuery{found, result};
}

}  // namespace

std::string ExecutablePath() {
    // Long paths ("\\?\" forms) reach 32767 characters; grow the buffer until the name fits.
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
        const DWORD n =
            ::GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return std::string(buffer.data(), n);
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::string CommonDataFolder() {
    const FolderQuery query = QueryShellFolder("TAVRIX_COMMON_DATA_DIR", CSIDL_COMMON_APPDATA);
    return query.folder.empty() ? std::string("C:\\ProgramData") : query.folder;
}

FolderQuery QueryProgramFilesFolder() {
    return QueryShellFolder("TAVRIX_PROGRAM_FILES_DIR", CSIDL_PROGRAM_FILES);
}

bool IsAbsolutePath(const std::string& path) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    // A drive letter, a colon and a separator ("C:x" is relative to the drive's current
    // folder), or a network path ("\\\\server\\share").
    if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) != 0 &&
        path[1] == ':' && separator(path[2])) {
        return true;
    }
    return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

std::string CurrentDirectory() {
    const DWORD needed = ::GetCurrentDirectoryA(0, nullptr);
    if (needed == 0) return {};
    std::vector<char> buffer(needed + 1);
    const DWORD n = ::GetCurrentDirectoryA(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0 || n >= buffer.size()) return {};
    return std::string(buffer.data(), n);
}

bool ChangeCurrentDirectory(const std::string& path) {
    return ::SetCurrentDirectoryA(path.c_str()) != 0;
}

bool FileExists(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace platform
