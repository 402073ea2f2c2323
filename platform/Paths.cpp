// The parts of the paths unit that are the same on every system, built on the system's own.
#include "platform/Paths.h"

namespace platform {

std::string ExecutableFolder() {
    const std::string path = ExecutablePath();
    const std::size_t cut = path.rfind(kPathSeparator);
    if (cut == std::string::npos) return {};
    return path.substr(0, cut);
}

std::string ProgramFilesFolder() {
    const FolderQuery query = QueryProgramFilesFolder();
    return query.folder.empty() ? std::string(kProgramFilesFallback) : query.folder;
}

}  // namespace platform
