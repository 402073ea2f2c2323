// Windows paths: the shell's special folders, the executable's path, the current directory and
// file attributes, all through the wide calls (paths are UTF-8 in the service).
// $TAVRIX_COMMON_DATA_DIR and $TAVRIX_PROGRAM_FILES_DIR, when set and not empty, take the place
// of the shell's folders (tests and second instances use private folders).
#include "platform/Paths.h"

#include <windows.h>
// After windows.h:
#include <shlobj.h>

#include <cwchar>
#include <vector>

#include "platform/win/WideText.h"

namespace QNM::Platform {

namespace {

// The environment's folder, else the shell's (empty when the shell cannot say), with the
// shell's result code.
FolderQuery QueryShellFolder(const wchar_t* variable, int folder) {
    const std::string value = Win::EnvironmentUtf8(variable);
    if (!value.empty()) return FolderQuery{value, 0};
    wchar_t path[MAX_PATH] = {};
    const HRESULT result = ::SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path);
    if (result != S_OK || path[0] == L'\0') return FolderQuery{std::string(), result};
    std::string found = Win::Utf8FromWide(path, std::wcslen(path));
    while (found.size() > 3 && found.back() == kPathSeparator) found.pop_back();
    return FolderQuery{found, result};
}

// A module's file name (the executable's for null), grown until it fits: long paths ("\\?\"
// forms) reach 32767 characters.
std::string ModuleFileName(HMODULE module) {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n =
            ::GetModuleFileNameW(module, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return Win::Utf8FromWide(buffer.data(), n);
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

namespace Win {

std::string ModulePath(void* module) {
    return ModuleFileName(static_cast<HMODULE>(module));
}

}  // namespace Win

std::string ExecutablePath() {
    return ModuleFileName(nullptr);
}

std::string CommonDataFolder() {
    const FolderQuery query = QueryShellFolder(L"TAVRIX_COMMON_DATA_DIR", CSIDL_COMMON_APPDATA);
    return query.folder.empty() ? std::string("C:\\ProgramData") : query.folder;
}

FolderQuery QueryProgramFilesFolder() {
    return QueryShellFolder(L"TAVRIX_PROGRAM_FILES_DIR", CSIDL_PROGRAM_FILES);
}

bool IsAbsolutePath(const std::string& path) {
    const auto separator = [](char c) { return c == '\\' || c == '/'; };
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    // A drive letter, a colon and a separator ("C:x" is relative to the drive's current
    // folder), or a network path ("\\\\server\\share").
    if (path.size() >= 3 && letter(path[0]) && path[1] == ':' && separator(path[2])) return true;
    return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

std::string CurrentDirectory() {
    const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) return {};
    std::vector<wchar_t> buffer(needed + 1);
    const DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0 || n >= buffer.size()) return {};
    return Win::Utf8FromWide(buffer.data(), n);
}

bool ChangeCurrentDirectory(const std::string& path) {
    return ::SetCurrentDirectoryW(Win::WidePath(path).c_str()) != 0;
}

bool FileExists(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(Win::WidePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::filesystem::path FileSystemPath(const std::string& path) {
    return std::filesystem::path(Win::WidePath(path));
}

std::string Utf8Path(const std::filesystem::path& path) {
    return Win::Utf8FromWide(path.native());
}

}  // namespace QNM::Platform
