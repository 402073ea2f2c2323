// Fuzz target: the INI reader on arbitrary file contents. The input is written to a settings
// file; every section the reader lists, and every key it lists in it, is then looked up as a
// string and as a number, as the service's readers of settings and option files do.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/IniFile.h"
#include "tests/common/PrivateTestEnvironment.h"

namespace {

TavrixTest::PrivateTestEnvironment environment("tavrix-fuzz-ini-", "fuzz-ini");

constexpr std::size_t kMostSections = 32;
constexpr std::size_t kMostKeys = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = environment.Folder() + "/fuzz.ini";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) std::abort();
    if (size != 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);

    QNM::IniFile::IniFile ini(path);
    std::vector<std::string> sections = ini.GetSectionNames();
    if (sections.size() > kMostSections) sections.resize(kMostSections);
    sections.emplace_back();  // the lines before the first header
    const std::int32_t fallback = -7;
    for (const std::string& section : sections) {
        std::vector<std::string> keys = ini.GetKeyNames(section);
        if (keys.size() > kMostKeys) keys.resize(kMostKeys);
        for (const std::string& key : keys) {
            if (key.empty()) std::abort();  // listed keys are never empty
            ini.GetString(section, key, "\x01missing");
            ini.GetInt(section, key, &fallback);
        }
        ini.GetString(" " + section + " ", "[" + section + "]", "");
        ini.GetInt(section, "", nullptr);
    }
    return 0;
}
