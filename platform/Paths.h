// Well-known folders, the executable's own path, the current directory and file existence.
#pragma once

#include <string>

namespace platform {

// The separator between folder names in a path.
inline constexpr char kPathSeparator = '/';

// File name of the scanner driver library that the service loads.
inline constexpr const char* kDriverLibraryFileName = "libTavrix.so";

// Full path of the running executable; empty when it cannot be read.
std::string ExecutablePath();

// The executable's path cut before its last separator; empty when there is none
// or the path cannot be read.
std::string ExecutableFolder();

// Folder for data shared by all users, without a trailing separator:
// $TAVRIX_COMMON_DATA_DIR when set and not empty, else /var/lib.
std::string CommonDataFolder();

// Folder under which programs are installed, without a trailing separator:
// $TAVRIX_PROGRAM_FILES_DIR when set and not empty, else /opt.
std::string ProgramFilesFolder();

// Whether a path is absolute (begins with the separator).
bool IsAbsolutePath(const std::string& path);

// The process's current directory; empty when it cannot be read.
std::string CurrentDirectory();

// Makes `path` the process's current directory; false when that fails.
bool ChangeCurrentDirectory(const std::string& path);

// Whether `path` names an existing entry that is not a folder.
bool FileExists(const std::string& path);

}  // namespace platform
