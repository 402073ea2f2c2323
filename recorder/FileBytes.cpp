/*
 * Reads a file in binary mode into one string, 64 KiB at a time.
 */
#include "recorder/FileBytes.h"

#include <fstream>

namespace QNM::Recording {

std::optional<std::string> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes;
    char block[65536];
    // A short last block fails the read, yet gcount still holds its bytes.
    while (in.read(block, sizeof block) || in.gcount() > 0)
        bytes.append(block, static_cast<std::size_t>(in.gcount()));
    if (in.bad()) return std::nullopt;
    return bytes;
}

}  // namespace QNM::Recording
