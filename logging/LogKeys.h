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

// Reads the key file at `path` and never creates it: a reader of logs must not make keys the
// writers never used. `problem` says why there are no texts (the file is missing, cannot be
// read or is not a key file), naming `path`; the texts are then empty. Never throws.
LogKeys ReadLogKeys(const std::string& path);

// The process's keys, loaded once from LogKeyFilePath() on first use (made when missing),
// unless a reader gave its own with PresetProcessLogKeys before.
const LogKeys& ProcessLogKeys();

// For a process that only reads logs: the keys ProcessLogKeys gives from now on, so that no
// key file is ever made. Call before anything enciphers or deciphers (the first use of
// ProcessLogKeys fixes its keys); false when that has already happened.
bool PresetProcessLogKeys(const LogKeys& keys);

// The 8-byte key of two key texts: byte i is A[i] AND B[i], or 1 where that is 0.
std::vector<std::uint8_t> BuildKey(const std::string& a, const std::string& b);

}  // namespace QNM::Logging
