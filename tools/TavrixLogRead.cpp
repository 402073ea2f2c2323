// tavrix-logread: prints the records of a log ring (plain or enciphered), follows a ring as
// new records arrive, and decodes dump files and the Base64 server-log answer into lines.
#include <rapidjson/document.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "TavrixPackageVersion.h"
#include "logging/EncryptedMemoryLogger.h"
#include "logging/LogKeys.h"
#include "logging/LogReading.h"
#include "logging/SharedMemory.h"
#include "platform/DynamicLoader.h"
#include "platform/Paths.h"
#include "tools/CleanText.h"
#include "tools/RingRecordJson.h"

namespace QNM::Tools {

namespace {

using namespace QNM::Logging;

// The exit codes, as --help lists them.
constexpr int kExitRead = 0;
constexpr int kExitError = 1;  // a missing ring, file or key file, or input that is no log
constexpr int kExitUsage = 2;
constexpr int kExitNotDeciphered = 3;  // most records do not decipher with the key used

// Automatic lets the ring's name decide between plain and enciphered; where the data is enciphered
// anyway, it ends at the channel key.
enum class KeyChoice { Automatic, Plain, Channel, Default };

// The parsed command line. `session`, `follow`, `json` and `interval` (in seconds) are used by the
// ring command alone.
struct Options {
    std::string command;
    std::string target;
    KeyChoice key = KeyChoice::Automatic;
    bool session = false;
    bool follow = false;
    bool json = false;
    double interval = 0.2;
};

// Goes to standard error, for --help as well. The key file's path is worked out at the time of the
// call, so the text shows the path this environment leads to.
void Usage() {
    std::cerr
        << "usage:\n"
           "  tavrix-logread ring NAME [--plain|--channel-key|--default-key] [--session]\n"
           "                            [--follow [--interval SECONDS]] [--json]\n"
           "      print the ring's records oldest first; TXMemVw and UMemVw are enciphered\n"
           "      with the channel key, other rings (Tavrix) are plain unless told otherwise;\n"
           "      --json prints one JSON object a line (time, entry, thread, depth, text, ring,\n"
           "      and error when a record cannot be read) for journald, Fluent Bit or Vector\n"
           "  tavrix-logread dump FILE [--plain|--channel-key|--default-key]\n"
           "      decode a dump file (enciphered frames; --plain prints a plain dump as is)\n"
           "  tavrix-logread base64 FILE|- [--channel-key|--default-key]\n"
           "      decode the answer of GetTavrixServerLogging: the whole saved JSON-RPC answer,\n"
           "      its result string, or the bare Base64 text\n"
           "  tavrix-logread --version\n"
           "      print the version\n"
           "environment:\n"
           "  TAVRIX_COMMON_DATA_DIR  the common data folder; the key file of the enciphered\n"
           "                          records is <folder>/Veltrana/Logging/TavrixLogKeys.ini\n"
           "                          (read only, never made here), now "
        << LogKeyFilePath()
        << "\n"
           "  TAVRIX_SHM_NAMESPACE    the rings' namespace of a service started with it\n"
           "exit status:\n"
           "  0 read, 1 error (no such ring or file, no key file, no log), 2 usage,\n"
           "  3 most records do not decipher with the key used (wrong key file or key)\n";
}

// Control characters other than tab become '?', so a line deciphered with the wrong key
// cannot drive the terminal.
std::string Printable(const std::string& line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        // The callers end each line themselves, so the final line feed is dropped. One inside the
        // text becomes "?": "a\nb\n" gives "a?b", which keeps one record on one output line.
        if (c == '\n' && i + 1 == line.size()) break;
        // Bytes from 0x80 up pass unchanged, so UTF-8 letters stay readable.
        out.push_back((c < 0x20 && c != '\t') || c == 0x7F ? '?' : static_cast<char>(c));
    }
    return out;
}

// A key option on the command line outweighs the name; the two names listed here count only under
// Automatic.
bool Enciphered(const Options& options, const std::string& name) {
    switch (options.key) {
        case KeyChoice::Plain:
            return false;
        case KeyChoice::Channel:
        case KeyChoice::Default:
            return true;
        case KeyChoice::Automatic:
            break;
    }
    return name == "TXMemVw" || name == "UMemVw";
}

// Chooses the key for a logger that is already known to need one, so everything but Default means
// the channel key. PrintFrames relies on this for Automatic, where no ring name helps to decide.
void ApplyKey(const Options& options, EncryptedMemoryLogger& logger) {
    if (options.key == KeyChoice::Default) {
        logger.UseDefaultKey();
    } else {
        logger.UseChannelKey();
    }
}

// Whether a deciphered line reads as text: valid UTF-8 without control characters other than
// tab and the final line feed. A line deciphered with the wrong key almost never does.
bool ReadsAsText(const std::string& line) {
    // CleanTextFault reports a line feed as a control character, so the one that ends a record is
    // cut off first. Only one is cut: "a\n\n" still counts as garbled. The view points into `line`
    // and copies nothing.
    const std::string_view text = !line.empty() && line.back() == '\n'
                                      ? std::string_view(line).substr(0, line.size() - 1)
                                      : std::string_view(line);
    return CleanTextFault(text).empty();
}

// Counts the deciphered lines that do not read as text; says once when most do not.
class KeyCheck {
public:
    // Takes the line as it was deciphered. Of 5 lines, 3 garbled ones make the whole unreadable (6
    // > 5); of 4 lines, 2 do not (4 > 4 is false).
    void Count(const std::string& line) {
        ++m_Lines;
        if (!ReadsAsText(line)) ++m_Garbled;
    }
    // Most records do not read as text (a record deciphered with the wrong key can, rarely,
    // read as a short text, so "all" would miss some wrong keys).
    bool Unreadable() const { return m_Lines != 0 && m_Garbled * 2 > m_Lines; }
    // Can be called after each batch of records: the totals keep growing while a ring is followed,
    // so the message may come later than the first batch, but it comes once.
    void SayOnce(const Options& options) {
        if (m_Said || !Unreadable()) return;
        m_Said = true;
        std::cerr << "tavrix-logread: " << m_Garbled << " of " << m_Lines
                  << " records do not decipher to text: they were enciphered with other keys "
                     "than the "
                  << (options.key == KeyChoice::Default ? "default" : "channel")
                  << " key of the key file used, " << LogKeyFilePath()
                  << ". Read them with the service's key file (the same common data folder, "
                     "$TAVRIX_COMMON_DATA_DIR), or try "
                  << (options.key == KeyChoice::Default ? "--channel-key" : "--default-key")
                  << ".\n";
    }

private:
    // Totals since the program began to read, not of the last batch. With no line counted,
    // Unreadable is false, so an empty log is no key error.
    std::size_t m_Lines = 0;
    std::size_t m_Garbled = 0;
    bool m_Said = false;
};

// Takes the keys from the key file, which the reader never makes: without it nothing
// enciphered can be read, and a key file made here would hold keys no writer used. False, with
// the reason on standard error, when the file is missing or no key file.
bool UseTheKeyFile() {
    // Both callers run this before they make an EncryptedMemoryLogger and choose its key, so the
    // keys from the file are in place by then. Keep that order.
    const LogKeys keys = ReadLogKeys(LogKeyFilePath());
    if (!keys.problem.empty()) {
        std::cerr << "tavrix-logread: " << keys.problem << "\n";
        return false;
    }
    PresetProcessLogKeys(keys);
    return true;
}

// Prints the records of slots after `from` up to `to` (slot order, wrapping); counts the
// deciphered texts when `check` is given.
void PrintSlots(const MemoryLogger& logger, std::uint32_t from, std::uint32_t to, KeyCheck* check,
                const Options& options) {
    // This branch leaves `check` uncounted, so SayOnce stays silent for JSON output.
    if (options.json) {
        // Each record says itself when it cannot be read; nothing else goes to standard error.
        for (const std::string& line : RingJsonLinesAfter(logger, from, to, options.target)) {
            std::cout << line << "\n";
        }
        std::cout.flush();
        return;
    }
    for (const std::string& line : RingLinesAfter(logger, from, to)) {
        // Counted before Printable, which would turn the control characters that give a wrong key
        // away into "?".
        if (check != nullptr) check->Count(line);
        std::cout << Printable(line) << "\n";
    }
    // Standard output to a pipe or file is buffered; without the flush a follower's reader would
    // get new records late.
    std::cout.flush();
}

// Builds the message for a ring that does not exist. It names the file looked for and the
// namespace in force, because a reader started with another namespace than the service looks in
// the wrong place.
std::string RingNotFound(const Options& options, const std::string& sectionName,
                         const std::string& error) {
    const char* space = std::getenv("TAVRIX_SHM_NAMESPACE");
    std::string text = "tavrix-logread: " + error + ": looked for the shared-memory file " +
                       SharedMemory::ObjectFile(sectionName) + "; TAVRIX_SHM_NAMESPACE is ";
    // A variable that is set but empty is reported as not set.
    if (space != nullptr && *space != '\0') {
        text.append(1, '"').append(space).append(1, '"');
    } else {
        text += "not set";
    }
    text +=
        " (a service started with TAVRIX_SHM_NAMESPACE keeps its rings under that name: set "
        "the same value here";
    if (!options.session) text += "; --session reads a ring of this user's session instead";
    text += ")";
    return text;
}

// Opens the ring, chooses a logger that can read it, prints what it holds and, with --follow, goes
// on with what arrives. The steps depend on each other: the section must be mapped before Attach,
// and the keys must be loaded before the enciphered logger is made.
int ReadRing(const Options& options) {
    // Without --session the global prefix is put before the name; with it the name is used as
    // given.
    const std::string sectionName = (options.session ? "" : kGlobalPrefix) + options.target;
    auto section = std::make_unique<SharedMemory>(sectionName, 0, SharedMemory::Leftovers::Keep,
                                                  SharedMemory::Creation::OpenExisting);
    if (section->Payload() == nullptr) {
        // Tells a ring that is not there, where hints on the namespace help, from one that is
        // there but could not be opened, where only the section's own error does.
        if (!SharedMemory::Exists(sectionName)) {
            std::cerr << RingNotFound(options, sectionName, section->Error()) << "\n";
        } else {
            std::cerr << "tavrix-logread: " << section->Error() << "\n";
        }
        return kExitError;
    }
    // Declared after `section`, so it is destroyed first: the logger is attached to the section's
    // memory and must not outlive it.
    std::unique_ptr<MemoryLogger> logger;
    const bool enciphered = Enciphered(options, options.target);
    KeyCheck check;
    if (enciphered) {
        if (!UseTheKeyFile()) return kExitError;
        auto cipherLogger = std::make_unique<EncryptedMemoryLogger>();
        ApplyKey(options, *cipherLogger);
        logger = std::move(cipherLogger);
    } else {
        logger = std::make_unique<MemoryLogger>();
    }
    if (!logger->Attach(section->Payload(), section->PayloadSize(), nullptr)) {
        std::cerr << "tavrix-logread: " << options.target << ": " << logger->AttachError() << "\n";
        return kExitError;
    }
    // Taken before printing, so a record written while the first batch is printed lies after
    // `last` and is found by the next pass.
    std::uint32_t last = logger->LastSlot();
    // The same slot at both ends asks for the whole ring: the walk starts after the newest slot,
    // where the oldest records are, and wraps round to it.
    PrintSlots(*logger, last, last, enciphered ? &check : nullptr, options);
    check.SayOnce(options);
    if (!options.follow) return check.Unreadable() ? kExitNotDeciphered : kExitRead;
    // 0.2 seconds become 200 ms. The lower limit set in RunLogRead, 0.01, keeps this at 10 ms, so
    // the loop below does not spin.
    const auto pause = std::chrono::milliseconds(static_cast<long>(options.interval * 1000));
    // Has no way out of its own: following ends when the process is stopped, so no exit code is
    // returned from here.
    for (;;) {
        std::this_thread::sleep_for(pause);
        const std::uint32_t now = logger->LastSlot();
        // Equal slots mean nothing new. Without this test PrintSlots would get the same slot twice
        // and print the whole ring again in each pass.
        if (now != last) {
            PrintSlots(*logger, last, now, enciphered ? &check : nullptr, options);
            check.SayOnce(options);
            // Set to the slot that was printed up to, not to a fresh LastSlot(), which could skip
            // records written during the printing.
            last = now;
        }
    }
}

// The common end of the dump and base64 commands: deciphers the frames in `data` and prints their
// lines. Whatever was decoded is printed before any trouble is reported.
int PrintFrames(const Options& options, const std::vector<unsigned char>& data) {
    if (!UseTheKeyFile()) return kExitError;
    // Is attached to no ring; it only supplies the cipher, set up with the chosen key.
    EncryptedMemoryLogger keyHolder;
    ApplyKey(options, keyHolder);
    const DecodedFrames frames = DecodeFrames(keyHolder.Cipher(), data.data(), data.size());
    KeyCheck check;
    for (const std::string& line : frames.lines) {
        check.Count(line);
        std::cout << Printable(line) << "\n";
    }
    std::cout.flush();
    check.SayOnce(options);
    // Frames with a bad length are reported but do not change the exit code.
    if (frames.unreadableFrames != 0) {
        std::cerr << "tavrix-logread: " << frames.unreadableFrames
                  << " frame(s) with a bad length\n";
    }
    // A stop comes before the key check in the exit code: a run that stopped early returns 1 even
    // when most of its lines were garbled.
    if (!frames.stopReason.empty()) {
        std::cerr << "tavrix-logread: stopped: " << frames.stopReason << "\n";
        return kExitError;
    }
    return check.Unreadable() ? kExitNotDeciphered : kExitRead;
}

// Reads the whole input into memory; "-" means standard input. False means that the file could not
// be opened, and `content` is then untouched. An empty file gives true and an empty text.
bool ReadInput(const std::string& path, std::string& content) {
    std::ostringstream all;
    if (path == "-") {
        all << std::cin.rdbuf();
    } else {
        // Binary mode matters on Windows, where text mode would change line ends and so damage
        // enciphered bytes.
        std::ifstream in(Platform::FileSystemPath(path), std::ios::binary);
        if (!in.is_open()) return false;
        all << in.rdbuf();
    }
    content = all.str();
    return true;
}

int ReadDump(const Options& options) {
    std::string content;
    if (!ReadInput(options.target, content)) {
        std::cerr << "tavrix-logread: cannot read " << options.target << "\n";
        return kExitError;
    }
    // Decided before PrintFrames, so a plain dump can be read without a key file.
    if (options.key == KeyChoice::Plain) {
        std::cout << content;
        return kExitRead;
    }
    return PrintFrames(options, std::vector<unsigned char>(content.begin(), content.end()));
}

int ReadBase64(const Options& options) {
    std::string content;
    if (!ReadInput(options.target, content)) {
        std::cerr << "tavrix-logread: cannot read " << options.target << "\n";
        return kExitError;
    }
    // A whole saved answer of GetTavrixServerLogging: its result is the Base64 text.
    std::size_t first = content.find_first_not_of(" \t\r\n");
    // "{" is not in the Base64 alphabet, so this first character tells a JSON answer from bare
    // Base64 text.
    if (first != std::string::npos && content[first] == '{') {
        rapidjson::Document answer;
        answer.Parse(content.c_str() + first, content.size() - first);
        // Text that starts with "{" but does not parse stays as it is and goes on to
        // DecodeServerLogAnswer.
        if (!answer.HasParseError() && answer.IsObject()) {
            // A text result is looked for first. An answer with a null "result" beside an "error"
            // fails this test and is reported as an error answer. HasMember comes first because
            // RapidJSON asserts when operator[] finds no such member.
            if (answer.HasMember("result") && answer["result"].IsString()) {
                // Parse, unlike ParseInsitu, copies the strings into the document, so `content`
                // can be overwritten while `answer` is read. The explicit length keeps the text
                // whole even with a null character in it.
                content.assign(answer["result"].GetString(), answer["result"].GetStringLength());
            } else if (answer.HasMember("error")) {
                std::cerr << "tavrix-logread: " << options.target
                          << " is an error answer, not a log: it has no \"result\"\n";
                return kExitError;
            } else {
                std::cerr << "tavrix-logread: " << options.target
                          << " is a JSON object without a \"result\" text\n";
                return kExitError;
            }
        }
    }
    std::vector<unsigned char> bytes;
    if (!DecodeServerLogAnswer(content, bytes)) {
        std::cerr << "tavrix-logread: " << options.target << " is not Base64\n";
        return kExitError;
    }
    return PrintFrames(options, bytes);
}

}  // namespace

// Sets the library search order before anything else, then parses the options in any position
// among the arguments and hands over to one command. A failure to set the order is a warning and
// does not stop the reading.
int RunLogRead(int argc, char** argv) {
    // No library is ever taken from the current directory or PATH by its bare name.
    if (std::string error; !Platform::UseSafeLibrarySearchOrder(error))
        std::cerr << "tavrix-logread: WARNING: the safe library search order is not set: " << error
                  << "\n";
    Options options;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--plain") {
            options.key = KeyChoice::Plain;
        } else if (arg == "--channel-key") {
            options.key = KeyChoice::Channel;
        } else if (arg == "--default-key") {
            options.key = KeyChoice::Default;
        } else if (arg == "--session") {
            options.session = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--follow" || arg == "-f") {
            options.follow = true;
        } else if (arg == "--interval" && i + 1 < argc) {
            // atof gives 0 for text that is no number, which the limit on the next line raises to
            // 0.01.
            options.interval = std::atof(argv[++i]);
            if (options.interval < 0.01) options.interval = 0.01;
        } else if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        } else if (arg == "--version") {
            std::cout << "tavrix-logread " << kPackageVersion << std::endl;
            return 0;
        } else {
            // Takes unknown options too, and --interval without a value: "ring NAME --interval"
            // leaves three entries here and ends in the usage text.
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) {
        Usage();
        return kExitUsage;
    }
    options.command = positional[0];
    options.target = positional[1];
    if (options.command == "ring") return ReadRing(options);
    if (options.command == "dump") return ReadDump(options);
    if (options.command == "base64") return ReadBase64(options);
    // Reached with two arguments whose first is none of the three commands.
    Usage();
    return kExitUsage;
}

}  // namespace QNM::Tools

int main(int argc, char** argv) {
    return QNM::Tools::RunLogRead(argc, argv);
}
