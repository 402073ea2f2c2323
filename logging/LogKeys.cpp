// The key file: parse, validate, and race-free creation (a complete private temporary file is
// hard-linked into place; the loser of a race reads the winner's file).
#include "logging/LogKeys.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <system_error>

#include "platform/File.h"
#include "platform/Paths.h"
#include "platform/ThreadSafety.h"

namespace QNM::Logging {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kKeyTextLength = 8;
constexpr const char* kSection = "[Keys]";
constexpr const char* kNames[4] = {"DefaultA", "DefaultB", "ChannelA", "ChannelB"};

// Texts deduces as const or non-const LogKeyTexts, so one function serves both reading and
// writing. The index follows the order of kNames; a value other than 0 to 2 gives channelB, so
// callers must stay within 0 to 3.
template <class Texts>
auto* Field(Texts& texts, int i) {
    switch (i) {
        case 0:
            return &texts.defaultA;
        case 1:
            return &texts.defaultB;
        case 2:
            return &texts.channelA;
        default:
            return &texts.channelB;
    }
}

std::string RandomText(std::mt19937_64& engine) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Both bounds are inclusive and sizeof counts the terminating NUL: 62 characters give sizeof
    // 63 and indices 0 to 61. With - 1 instead of - 2 a NUL could be picked, and Parse would then
    // refuse the text.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string text;
    for (std::size_t i = 0; i < kKeyTextLength; ++i) text += kAlphabet[pick(engine)];
    return text;
}

LogKeyTexts RandomTexts() {
    std::random_device device;
    // A single 32-bit seed value would limit the engine to 2^32 different sets of texts, hence
    // several.
    std::seed_seq seed{device(), device(), device(), device(),
                       device(), device(), device(), device()};
    std::mt19937_64 engine(seed);
    LogKeyTexts texts;
    for (int i = 0; i < 4; ++i) *Field(texts, i) = RandomText(engine);
    return texts;
}

std::string Serialise(const LogKeyTexts& texts) {
    // This line must stay free of '=', because Parse recognises entries by that character alone
    // and skips other lines.
    std::string out = "; Key texts of the enciphered log rings. Keep this file private.\n";
    out += kSection;
    out += '\n';
    for (int i = 0; i < 4; ++i) {
        out += kNames[i];
        out += '=';
        out += *Field(texts, i);
        out += '\n';
    }
    return out;
}

// Parses the file's text; false (with the reason) when any key is missing or not 8 characters.
bool Parse(const std::string& content, LogKeyTexts& texts, std::string& problem) {
    bool found[4] = {false, false, false, false};
    std::istringstream lines(content);
    std::string line;
    while (std::getline(lines, line)) {
        // ReadWhole opens the file in binary mode, so a file with CRLF line ends keeps its '\r'
        // here; left in place, it would make an 8-character text 9 long and the entry would be
        // refused.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        // Blanks are not trimmed, so "DefaultA =" matches no name. The first '=' splits the line,
        // so a text may itself contain '='.
        const std::string name = line.substr(0, equals);
        for (int i = 0; i < 4; ++i) {
            if (name == kNames[i]) {
                *Field(texts, i) = line.substr(equals + 1);
                // When a name occurs twice, the later line wins.
                found[i] = true;
            }
        }
    }
    for (int i = 0; i < 4; ++i) {
        const std::string& text = *Field(texts, i);
        if (!found[i]) {
            problem = std::string("key file lacks ") + kNames[i];
            return false;
        }
        if (text.size() != kKeyTextLength || text.find('\0') != std::string::npos) {
            // The message names the entry but leaves its text out, since it ends up in
            // LogKeys::problem, which must not hold a key text.
            problem = std::string("key file entry ") + kNames[i] + " is not 8 characters";
            return false;
        }
    }
    return true;
}

// An empty file still gives true with empty content; Parse then reports the first missing entry.
bool ReadWhole(const std::string& path, std::string& content) {
    std::ifstream in(Platform::FileSystemPath(path), std::ios::binary);
    if (!in.is_open()) return false;
    std::ostringstream all;
    all << in.rdbuf();
    content = all.str();
    return true;
}

}  // namespace

std::string LogKeyFilePath() {
    return Platform::CommonDataFolder() +
           Platform::NativePath("/Veltrana/Logging/TavrixLogKeys.ini");
}

// The key is as long as `a` up to its first NUL. Where `b` is shorter, its byte counts as 0 and
// the key byte becomes 1; extra characters of `b` are ignored. For example 'A' (0x41) with 'B'
// (0x42) gives 0x40, while 'A' with '0' (0x30) gives 0 and so 1.
std::vector<std::uint8_t> BuildKey(const std::string& a, const std::string& b) {
    std::vector<std::uint8_t> key;
    for (std::size_t i = 0; i < a.size() && a[i] != '\0'; ++i) {
        const auto left = static_cast<std::uint8_t>(a[i]);
        const auto right = i < b.size() ? static_cast<std::uint8_t>(b[i]) : std::uint8_t{0};
        const auto both = static_cast<std::uint8_t>(left & right);
        key.push_back(both == 0 ? std::uint8_t{1} : both);
    }
    return key;
}

LogKeys LoadOrCreateLogKeys(const std::string& path) {
    LogKeys keys;
    std::string content;
    std::error_code error;
    const fs::path file = Platform::FileSystemPath(path);
    if (!fs::exists(file, error)) {
        // Make a complete private file under a temporary name, then link it into place:
        // the link fails when another process got there first, and its file is read below.
        // The file is private from its creation on: its access is given in the call that
        // creates it, never opened up or narrowed afterwards.
        fs::create_directories(file.parent_path(), error);
        const LogKeyTexts fresh = RandomTexts();
        std::random_device device;
        // The random suffix keeps two processes that start together from writing the same
        // temporary file.
        const std::string temporary = path + ".new" + std::to_string(device());
        if (Platform::CreatePrivateFile(temporary, Serialise(fresh))) {
            const fs::path temporaryFile = Platform::FileSystemPath(temporary);
            // The error is not examined: whether the link was made, lost the race or could not be
            // made, the read below decides what happens next.
            fs::create_hard_link(temporaryFile, file, error);
            // This drops only the temporary name; after a successful link the content lives on
            // under the final one.
            fs::remove(temporaryFile, error);
        }
    }
    if (!ReadWhole(path, content)) {
        keys.texts = RandomTexts();
        keys.problem =
            "key file " + path + " cannot be read or made; this process uses keys of its own";
        return keys;
    }
    std::string problem;
    if (!Parse(content, keys.texts, problem)) {
        // Parse may have filled some of the texts already, so all four are replaced together. The
        // file itself is left as it is.
        keys.texts = RandomTexts();
        keys.problem = problem + " (" + path + "); this process uses keys of its own";
    }
    return keys;
}

LogKeys ReadLogKeys(const std::string& path) {
    LogKeys keys;
    std::error_code error;
    if (!fs::exists(path, error)) {
        keys.problem = "key file " + path +
                       " does not exist (it is made by the service that writes the logs; "
                       "TAVRIX_COMMON_DATA_DIR chooses its common data folder)";
        return keys;
    }
    std::string content;
    if (!ReadWhole(path, content)) {
        keys.problem = "key file " + path + " cannot be read (its owner only may read it)";
        return keys;
    }
    std::string problem;
    if (!Parse(content, keys.texts, problem)) {
        // Clears the entries Parse stored before it failed, so a caller never sees a partial set.
        keys.texts = LogKeyTexts{};
        keys.problem = problem + " (" + path + ")";
    }
    return keys;
}

namespace {

// Set before the first use of ProcessLogKeys, or never; read once by that first use. Both
// under PresetLock, which nothing else is taken under.
Platform::Mutex PresetLock{Platform::ListedLock::LogKeyPreset};
std::optional<LogKeys> PresetKeys TAVRIX_GUARDED_BY(PresetLock);
bool ProcessKeysFixed TAVRIX_GUARDED_BY(PresetLock) = false;

LogKeys FirstProcessLogKeys() TAVRIX_EXCLUDES(PresetLock) {
    Platform::MutexLock lock(PresetLock);
    // Set before the keys are chosen and under the same lock, so a preset arriving during the load
    // waits and is then refused.
    ProcessKeysFixed = true;
    if (PresetKeys) return *PresetKeys;
    return LoadOrCreateLogKeys(LogKeyFilePath());
}

}  // namespace

const LogKeys& ProcessLogKeys() {
    // The language runs this initialiser once, even when several threads arrive together; the
    // others wait for it. Later calls return the same object.
    static const LogKeys keys = FirstProcessLogKeys();
    return keys;
}

bool PresetProcessLogKeys(const LogKeys& keys) {
    Platform::MutexLock lock(PresetLock);
    if (ProcessKeysFixed) return false;
    // Until the first use, a further call replaces the earlier preset.
    PresetKeys = keys;
    return true;
}

}  // namespace QNM::Logging
