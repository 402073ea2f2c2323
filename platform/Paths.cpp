// The parts of the paths unit that are the same on every system, built on the system's own.
#include "platform/Paths.h"

namespace QNM::Platform {

std::string ExecutableFolder() {
    const std::string path = ExecutablePath();
    const std::size_t cut = path.rfind(kPathSeparator);
    if (cut == std::string::npos) return {};
    return path.substr(0, cut);
}

std::string FolderOf(const std::string& path) {
#if defined(_WIN32)
    const std::size_t cut = path.find_last_of("\\/");
#else
    const std::size_t cut = path.rfind('/');
#endif
    if (cut == std::string::npos) return {};
    std::string folder = path.substr(0, cut);
    // The root keeps its separator: "/" and "C:\\", not "" and "C:" (a drive's current folder).
    if (folder.empty() || folder.back() == ':') folder += path[cut];
    return folder;
}

std::string ProgramFilesFolder() {
    const FolderQuery query = QueryProgramFilesFolder();
    return query.folder.empty() ? std::string(kProgramFilesFallback) : query.folder;
}

}  // namespace QNM::Platform
