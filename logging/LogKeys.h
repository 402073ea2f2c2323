// The two pairs of key texts of the enciphered rings: a deployment setting kept in one key file
// beside the logging settings, readable by its owner only, made with random texts on first use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QNM::Logging {

// Each text is 8 characters; every writer and reader of the same rings uses the same four.
struct LogKeyTexts {
    std::string defaultA;
    std::string defaultB;
    std::string channelA;
    std::string channelB;
};

struct LogKeys {
    LogKeyTexts texts;
    // Empty when the texts come from the key file; otherwise why they are this process's own
    // random texts (the file could not be read or made). Never holds a key text.
    std::string problem;
};

// <common data folder>/Veltrana/Logging/TavrixLogKeys.ini
std::string LogKeyFilePath();

// Reads the key file at `path`; when it is missing, creates it (mode 0600) with random texts.
// Two processes doing this at once end up with the same texts. Never throws.
LogKeys LoadOrCreateLogKeys(const std::string& path);

// The process's keys, loaded once from LogKeyFilePath() on first use.
const LogKeys& ProcessLogKeys();

// The 8-byte key of two key texts: byte i is A[i] AND B[i], or 1 where that is 0.
std::vector<std::uint8_t> BuildKey(const std::string& a, const std::string& b);

}  // namespace QNM::Logging
