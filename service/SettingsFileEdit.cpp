/*
 * Changes one INI value purely in memory: the text is split into lines, one line is replaced or
 * added, and the lines are joined again with the line end found at the first one. Reading and
 * writing the file is left to the caller.
 */
#include "service/SettingsFileEdit.h"

#include <optional>
#include <vector>

#include "support/StringHelpers.h"

namespace QNM::Service {

using Util::EqualsNoCase;

namespace {

struct TextLine {
    std::string content;  // without its line end
    // False only for a last line without a line end; Joined then adds none.
    bool ended = false;   // a line end followed it
};

// "a\nb" gives "a" ended and "b" not ended. A text that ends in a line feed gets no extra empty
// line, so joining does not add one.
std::vector<TextLine> SplitLines(const std::string& text, bool crlf) {
    std::vector<TextLine> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t feed = text.find('\n', start);
        if (feed == std::string::npos) {
            lines.push_back({text.substr(start), false});
            break;
        }
        std::size_t end = feed;
        // In a text with "\n" line ends a stray "\r" stays in the content and is written back.
        if (crlf && end > start && text[end - 1] == '\r') --end;
        lines.push_back({text.substr(start, end - start), true});
        start = feed + 1;
    }
    return lines;
}

std::string StrippedLine(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// "[ Server ]" gives "Server"; "[]" is too short to be a header.
std::optional<std::string> SectionOf(const std::string& line) {
    const std::string text = StrippedLine(line);
    if (text.size() < 3 || text.front() != '[' || text.back() != ']') return std::nullopt;
    return StrippedLine(text.substr(1, text.size() - 2));
}

// Blank lines count as comments, so they do not move the place where a new key goes.
bool IsComment(const std::string& line) {
    const std::string text = StrippedLine(line);
    return text.empty() || text.front() == ';' || text.front() == '#' || text.rfind("//", 0) == 0;
}

std::optional<std::string> KeyOf(const std::string& line) {
    if (IsComment(line)) return std::nullopt;
    // Split at the first equals sign, as a value may contain more of them.
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) return std::nullopt;
    return StrippedLine(line.substr(0, equals));
}

std::string Joined(const std::vector<TextLine>& lines, const std::string& lineEnd) {
    std::string text;
    for (const TextLine& line : lines) text += line.content + (line.ended ? lineEnd : "");
    return text;
}

}  // namespace

std::string WithIniValue(const std::string& text, const std::string& section,
                         const std::string& key, const std::string& value) {
    const std::size_t firstFeed = text.find('\n');
#if defined(_WIN32)
    const bool crlf =
        firstFeed == std::string::npos || (firstFeed > 0 && text[firstFeed - 1] == '\r');
#else
    const bool crlf =
        firstFeed != std::string::npos && firstFeed > 0 && text[firstFeed - 1] == '\r';
#endif
    const std::string lineEnd = crlf ? "\r\n" : "\n";
    std::vector<TextLine> lines = SplitLines(text, crlf);
    const std::string entry = key + "=" + value;

    bool inSection = false;
    std::optional<std::size_t> sectionHeader;
    std::optional<std::size_t> lastKeyInSection;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (const auto name = SectionOf(lines[i].content)) {
            // Every header decides anew, so a section that occurs twice is searched in both
            // places.
            inSection = EqualsNoCase(*name, section);
            if (inSection && !sectionHeader) sectionHeader = i;
            continue;
        }
        if (!inSection) continue;
        const auto name = KeyOf(lines[i].content);
        if (!name) continue;
        if (EqualsNoCase(*name, key)) {
            // The whole line gives way, with its spacing and the spelling of its key; whether it
            // had a line end stays. Later lines of the same key are not touched.
            lines[i].content = entry;
            return Joined(lines, lineEnd);
        }
        if (sectionHeader) lastKeyInSection = i;
    }
    // Without this, adding "b=2" after an unended "a=1" would give "a=1b=2".
    if (!lines.empty() && !lines.back().ended) lines.back().ended = true;
    if (sectionHeader) {
        // In "[A]", "x=1", blank, "[B]" a new key of A goes to index 2, before the blank line. A
        // section without keys gets it right below its header.
        const std::size_t after = lastKeyInSection.value_or(*sectionHeader);
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(after) + 1, TextLine{entry, true});
    } else {
        lines.push_back({"[" + section + "]", true});
        lines.push_back({entry, true});
    }
    return Joined(lines, lineEnd);
}

}  // namespace QNM::Service
