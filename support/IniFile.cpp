// INI reader: line classification and the scans behind each lookup.
#include "support/IniFile.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/File.h"
#include "support/StringHelpers.h"

namespace QNM::IniFile {

using Util::EqualsNoCase;
using Util::IsSpaceByte;
using Util::TrimLeft;
using Util::TrimRight;

namespace {

// Reads a file line by line; a line ends at a line feed, which is not part of it.
class LineReader {
public:
    // The file must outlive the reader. The reader reads ahead, so the file's own position is
    // usually past the current line: rewind only before the first Next, and read on with the same
    // reader.
    explicit LineReader(Platform::File& file) : m_File(file) {}

    // False only when no byte is left. A last line without a line feed still counts: "a" line feed
    // "b" gives two lines. A carriage return stays in the line.
    bool Next(std::string& line) {
        line.clear();
        bool any = false;
        for (;;) {
            if (m_Position == m_Filled) {
                if (!Refill()) return any;
            }
            const char* start = m_Buffer + m_Position;
            const std::size_t available = m_Filled - m_Position;
            const void* feed = std::memchr(start, '\n', available);
            any = true;
            if (feed != nullptr) {
                const std::size_t length =
                    static_cast<std::size_t>(static_cast<const char*>(feed) - start);
                line.append(start, length);
                m_Position += length + 1;
                return true;
            }
            line.append(start, available);
            m_Position = m_Filled;
        }
    }

private:
    // Called only when the buffer is used up, since it overwrites it. A read error ends the text
    // just as the end of the file does.
    bool Refill() {
        const std::ptrdiff_t n = m_File.Read(m_Buffer, sizeof m_Buffer);
        if (n <= 0) return false;
        m_Position = 0;
        m_Filled = static_cast<std::size_t>(n);
        return true;
    }

    Platform::File& m_File;
    char m_Buffer[64 * 1024];
    std::size_t m_Position = 0;
    std::size_t m_Filled = 0;
};

std::string Trimmed(std::string text) {
    TrimRight(text);
    TrimLeft(text);
    return text;
}

// The section name of a header line, or nothing when the line is not a header.
std::optional<std::string> HeaderName(const std::string& line) {
    const std::string text = Trimmed(line);
    // A header needs at least one character between the brackets, so "[]" is none; the loop below
    // also rules out names made only of blanks.
    if (text.size() < 3 || text.front() != '[' || text.back() != ']') return std::nullopt;
    std::string name = text.substr(1, text.size() - 2);
    for (char c : name) {
        if (!IsSpaceByte(c)) return name;
    }
    return std::nullopt;
}

bool IsComment(const std::string& line) {
    std::size_t first = 0;
    while (first < line.size() && IsSpaceByte(line[first])) ++first;
    // A blank line is not a comment; SplitKeyLine drops it for want of a "=".
    if (first == line.size()) return false;
    if (line[first] == ';' || line[first] == '#') return true;
    return line[first] == '/' && first + 1 < line.size() && line[first + 1] == '/';
}

// The key and value of a line: both empty for comments, blank lines and lines without "=";
// a line whose key is empty gives an empty value.
void SplitKeyLine(const std::string& line, std::string& key, std::string* value) {
    key.clear();
    if (value != nullptr) value->clear();
    if (IsComment(line)) return;
    // The first "=" divides the line, so "a=b=c" has the key "a" and the value "b=c".
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) return;
    key = Trimmed(line.substr(0, equals));
    if (value != nullptr && !key.empty()) *value = Trimmed(line.substr(equals + 1));
}

// Goes back to the first byte of the text: past a leading UTF-8 byte-order mark, as editors
// on Windows write one.
bool ToStartOfText(Platform::File& file) {
    if (!file.Rewind()) return false;
    char head[3];
    std::size_t got = 0;
    // A read may deliver fewer bytes than asked for, so it is repeated until three are there or
    // the file ends.
    while (got < sizeof head) {
        const std::ptrdiff_t n = file.Read(head + got, sizeof head - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    // With a mark the position is already right behind it; otherwise the bytes just read belong to
    // the text and the file is rewound again.
    if (got == 3 && std::memcmp(head, "\xEF\xBB\xBF", 3) == 0) return true;
    return file.Rewind();
}

bool OpenFile(Platform::File& file, const std::string& path, bool createIfMissing) {
    if (!file.OpenReadWrite(path, createIfMissing)) return false;
    return ToStartOfText(file);
}

// From the first byte, reads up to and including the header of `section` (nothing for the
// empty name). False when there is no such section.
bool SeekSection(Platform::File& file, LineReader& reader, const std::string& section) {
    // Moves the file under the reader, so the reader must be fresh, with nothing buffered.
    if (!ToStartOfText(file)) return false;
    if (section.empty()) return true;
    std::string line;
    while (reader.Next(line)) {
        const std::optional<std::string> name = HeaderName(line);
        if (name && EqualsNoCase(*name, section)) return true;
    }
    return false;
}

// Takes the leading number and ignores what follows: "12abc" gives 12 and "abc" gives 0. Numbers
// out of range are held at the limits, so "5000000000" gives 2147483647.
std::int32_t ToInt32(const std::string& value) {
    const long long number = std::strtoll(value.c_str(), nullptr, 10);
    if (number > INT32_MAX) return INT32_MAX;
    if (number < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(number);
}

}  // namespace

IniFile::IniFile(const std::string& path) {
    IniFile::SetFileName(path);
}

IniFile::~IniFile() = default;

void IniFile::SetFileName(const std::string& path) {
    m_FileName = path;
    if (m_FileName.empty()) return;
    Platform::File file;
    // Opened only for the side effect: a missing file is created now.
    OpenFile(file, m_FileName, true);
}

std::string IniFile::GetFileName() const {
    return m_FileName;
}

// Opens and scans the file anew on each call, so changes on disk are seen at once. The first
// matching key wins, and `value` is untouched when the result is false.
bool IniFile::Lookup(const std::string& section, const std::string& key, std::string& value) {
    if (section.find_first_of("[]") != std::string::npos) return false;
    const std::string wantedSection = Trimmed(section);
    const std::string wantedKey = Trimmed(key);
    Platform::File file;
    if (!OpenFile(file, m_FileName, true)) return false;
    LineReader reader(file);
    if (!SeekSection(file, reader, wantedSection)) return false;
    std::string line;
    std::string lineKey;
    while (reader.Next(line)) {
        // The next header ends the search, so a second section of the same name further down is
        // not looked at. For the empty section name, the lines before the first header are
        // searched.
        if (HeaderName(line)) return false;
        // The value is cut out only for the matching line, by the second call.
        SplitKeyLine(line, lineKey, nullptr);
        if (EqualsNoCase(lineKey, wantedKey)) {
            SplitKeyLine(line, lineKey, &value);
            return true;
        }
    }
    return false;
}

std::string IniFile::GetString(const std::string& section, const std::string& key,
                               const std::string& defaultValue) {
    std::string value;
    if (Lookup(section, key, value)) return value;
    return defaultValue;
}

std::int32_t IniFile::GetInt(const std::string& section, const std::string& key,
                             const std::int32_t* defaultValue) {
    std::string value;
    // The default applies only when the key is not found; a key whose value is no number gives 0.
    if (Lookup(section, key, value)) return ToInt32(value);
    return defaultValue != nullptr ? *defaultValue : 0;
}

std::vector<std::string> IniFile::GetSectionNames() {
    std::vector<std::string> names;
    Platform::File file;
    // Listing does not create a missing file, unlike Lookup; the list is then empty.
    if (!OpenFile(file, m_FileName, false)) return names;
    LineReader reader(file);
    std::string line;
    while (reader.Next(line)) {
        std::optional<std::string> name = HeaderName(line);
        // Names come in file order, and a repeated section is listed again.
        if (name) names.push_back(std::move(*name));
    }
    return names;
}

std::vector<std::string> IniFile::GetKeyNames(const std::string& section) {
    std::vector<std::string> keys;
    Platform::File file;
    if (!OpenFile(file, m_FileName, false)) return keys;
    LineReader reader(file);
    if (!SeekSection(file, reader, section)) return keys;
    std::string line;
    std::string key;
    while (reader.Next(line)) {
        if (HeaderName(line)) break;
        SplitKeyLine(line, key, nullptr);
        // Comments, blank lines and lines without "=" leave the key empty and are skipped;
        // repeated keys are all listed.
        if (!key.empty()) keys.push_back(key);
    }
    return keys;
}

}  // namespace QNM::IniFile
