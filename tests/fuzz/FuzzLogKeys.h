// The log key file of the fuzz targets' private folder: fixed texts, so that the kept ring
// images, dump files and server-log answers (made by a service run with this same key file)
// decipher, and the fuzzer reaches what lies behind a deciphered line.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

namespace TavrixFuzz {

inline const char* const kLogKeyFile =
    "; Key texts of the enciphered log rings. Keep this file private.\n"
    "[Keys]\n"
    "DefaultA=FuzzDefA\n"
    "DefaultB=FuzzDefB\n"
    "ChannelA=FuzzChnA\n"
    "ChannelB=FuzzChnB\n";

// Writes <folder>/Veltrana/Logging/TavrixLogKeys.ini (owner only); true when written.
inline bool WriteLogKeyFile(const std::string& folder) {
    const std::filesystem::path dir = std::filesystem::path(folder) / "Veltrana" / "Logging";
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    const std::filesystem::path file = dir / "TavrixLogKeys.ini";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << kLogKeyFile;
        if (!out.flush()) return false;
    }
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, error);
    return !error;
}

}  // namespace TavrixFuzz
