// Well-known folders, the executable's own path, the current directory and file existence.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace QNM::Platform {

#if defined(_WIN32)
// The separator between folder names in a path.
inline constexpr char kPathSeparator = '\\';
// File name of the scanner driver library that the service loads.
inline constexpr const char* kDriverLibraryFileName = "Tavrix.dll";
// The Program Files folder when the shell cannot say (where the 32-bit programs go).
inline constexpr const char* kProgramFilesFallback = "C:\\Program Files (x86)";
#else
// The separator between folder names in a path.
inline constexpr char kPathSeparator = '/';
// File name of the scanner driver library that the service loads.
inline constexpr const char* kDriverLibraryFileName = "libTavrix.so";
// The programs folder when nothing says otherwise.
inline constexpr const char* kProgramFilesFallback = "/opt";
#endif

// `path` with every '/' turned into the separator (unchanged on Linux): for the fixed folder
// names, which the code writes with '/'.
inline std::string NativePath(std::string path) {
    for (char& c : path) {
        if (c == '/') c = kPathSeparator;
    }
    return path;
}

// The folder part of a file's path, without a trailing separator except for a root folder
// ("/", "C:\\"); empty when the path names no folder. Either separator counts on Windows.
std::string FolderOf(const std::string& path);

// Full path of the running executable; empty when it cannot be read.
std::string ExecutablePath();

// The executable's path cut before its last separator; empty when there is none
// or the path cannot be read.
std::string ExecutableFolder();

// Folder for data shared by all users, without a trailing separator:
// $TAVRIX_COMMON_DATA_DIR when set and not empty, else /var/lib (on Windows the shell's
// common application data folder).
std::string CommonDataFolder();

// What the system said when asked for the programs folder.
struct FolderQuery {
    std::string folder;   // without a trailing separator; empty when the query failed
    std::int32_t result;  // the system's result code: 0 (S_OK) when it answered
};

// Asks for the folder under which programs are installed: $TAVRIX_PROGRAM_FILES_DIR when set
// and not empty (result 0); otherwise on Windows the shell's Program Files folder
// (SHGetFolderPath, special folder 38, with its result code), on Linux /opt (result 0).
FolderQuery QueryProgramFilesFolder();

// Folder under which programs are installed, without a trailing separator: the answer of
// QueryProgramFilesFolder, or kProgramFilesFallback when it failed.
std::string ProgramFilesFolder();

// Whether a path is absolute (begins with the separator; on Windows: a drive letter, a colon and
// a separator, or a network path beginning with two separators).
bool IsAbsolutePath(const std::string& path);

// The process's current directory; empty when it cannot be read.
std::string CurrentDirectory();

// Makes `path` the process's current directory; false when that fails.
bool ChangeCurrentDirectory(const std::string& path);

// Whether `path` names an existing entry that is not a folder.
bool FileExists(const std::string& path);

// Paths are UTF-8 texts everywhere in the service. For the C++ library's file streams and
// std::filesystem, a path is handed over as this: on Windows built from its UTF-16 form (a
// narrow text would be read in the ANSI code page, and a folder named with letters outside it
// could not be opened), on Linux the text as it is. A text that is no valid UTF-8 is read in the
// ANSI code page on Windows.
std::filesystem::path FileSystemPath(const std::string& path);

// The UTF-8 text of such a path.
std::string Utf8Path(const std::filesystem::path& path);

}  // namespace QNM::Platform
