// Reading a whole file for the recordings: the session file, option files, images.
#pragma once

#include <optional>
#include <string>

namespace QNM::Recording {

// The file's bytes; nullopt when it cannot be read.
std::optional<std::string> ReadFileBytes(const std::string& path);

}  // namespace QNM::Recording
