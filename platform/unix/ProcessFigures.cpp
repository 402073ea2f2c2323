// Linux: /proc/self (statm for the resident pages, fd for the open descriptors, status for the
// threads).
#include "platform/ProcessFigures.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace QNM::Platform {

namespace {

std::optional<std::uint64_t> ResidentBytes() {
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr) return std::nullopt;
    unsigned long long size = 0;
    unsigned long long resident = 0;
    // The second field is the resident set in pages; the first is read only to get past it. With
    // 4096-byte pages, 2500 resident pages give 10240000 bytes.
    const int read = std::fscanf(file, "%llu %llu", &size, &resident);
    std::fclose(file);
    const long page = sysconf(_SC_PAGESIZE);
    if (read != 2 || page <= 0) return std::nullopt;
    return resident * static_cast<std::uint64_t>(page);
}

std::optional<std::uint64_t> OpenDescriptors() {
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) return std::nullopt;
    std::uint64_t count = 0;
    while (const dirent* entry = readdir(folder)) {
        // Skips "." and ".."; the other entries are named by descriptor number. With 0, 1 and 2
        // open and the listing on 3, four are counted and 3 returned.
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(folder);
    return count > 0 ? count - 1 : 0;  // less the one this listing holds open
}

std::optional<std::uint64_t> Threads() {
    std::FILE* file = std::fopen("/proc/self/status", "r");
    if (file == nullptr) return std::nullopt;
    char line[256];
    // Stays empty when no line matches, so a missing count is not reported as 0.
    std::optional<std::uint64_t> threads;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        unsigned long long count = 0;
        if (std::sscanf(line, "Threads: %llu", &count) == 1) {
            threads = count;
            break;
        }
    }
    std::fclose(file);
    return threads;
}

}  // namespace

ProcessFigures ReadProcessFigures() {
    // Braces evaluate from left to right, and ResidentBytes closes its file before the descriptors
    // are counted. Each figure can be absent without affecting the others.
    return ProcessFigures{ResidentBytes(), OpenDescriptors(), Threads()};
}

const char* PlatformName() {
    return "linux";
}

}  // namespace QNM::Platform
