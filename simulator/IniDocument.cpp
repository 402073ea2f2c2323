/*
 * Reads INI text into an ordered list of sections, looks up and changes entries, and writes the
 * list back as text. Parse drops comments, blank lines and lines it cannot use, so a load followed
 * by a save does not keep them. Sections that share a name stay separate in the list, but Get and
 * Set search them together, and the first matching key wins. The IsSafe checks mirror what Parse
 * treats as special, so that names accepted by them read back unchanged.
 */
#include "simulator/IniDocument.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Paths.h"

namespace QNM::Simulator {

namespace {

std::string_view Trim(std::string_view text) {
    // The cast matters because isspace is undefined for negative char values, which bytes above
    // 127 can be.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

bool HasLineBreakOrNul(std::string_view text) {
    // The length 3 is given explicitly; without it the view would end before the NUL and not
    // search for it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool IsTrueText(std::string_view text) {
    // Surrounding blanks are ignored, so " TRUE " counts, while "1" and "yes" do not.
    return EqualsNoCase(Trim(text), "true");
}

IniDocument IniDocument::Parse(std::string_view text) {
    IniDocument doc;
    Section* current = nullptr;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Trimming also removes the carriage return that a CRLF file leaves at the end of each
        // line.
        line = Trim(line);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            // A missing bracket is tolerated: both "[Main]" and "[Main" give the name Main. Text
            // after the closing bracket is ignored.
            std::size_t close = line.find(']');
            std::string_view name =
                Trim(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
            doc.m_Sections.push_back(Section{std::string(name), {}});
            // Taken anew after each push_back, which may move the sections in memory.
            current = &doc.m_Sections.back();
            continue;
        }
        std::size_t eq = line.find('=');
        // Keys before the first section header have no section to go to and are dropped, as are
        // lines without an equals sign.
        if (eq == std::string_view::npos || current == nullptr) continue;
        std::string_view key = Trim(line.substr(0, eq));
        if (key.empty()) continue;
        // Only the first equals sign splits the line, so "a=b=c" gives key a and value "b=c". A
        // semicolon after the value stays part of it.
        current->entries.emplace_back(std::string(key), std::string(Trim(line.substr(eq + 1))));
    }
    return doc;
}

std::optional<IniDocument> IniDocument::Load(const std::string& path) {
    std::ifstream in(Platform::FileSystemPath(path), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    // The views Parse works on end with this temporary string; the document holds its own copies.
    return Parse(text.str());
}

std::string IniDocument::Text() const {
    std::string text;
    for (const Section& section : m_Sections) {
        // Puts a blank line between sections but none before the first.
        if (!text.empty()) text += '\n';
        text += '[' + section.name + "]\n";
        for (const auto& [key, value] : section.entries) text += key + '=' + value + '\n';
    }
    return text;
}

bool IniDocument::Save(const std::string& path) const {
    // Until the rename, the file at path keeps its old content, so a failed write does not damage
    // it. The inner block closes the stream first, because Windows may refuse to rename an open
    // file.
    const std::string temp = path + ".tmp";
    {
        std::ofstream out(Platform::FileSystemPath(temp), std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << Text();
        if (!out.flush()) return false;
    }
    // The file system's rename replaces an existing file on every system (the C library's
    // does not on Windows).
    std::error_code error;
    std::filesystem::rename(Platform::FileSystemPath(temp), Platform::FileSystemPath(path), error);
    if (error) {
        std::filesystem::remove(Platform::FileSystemPath(temp), error);
        return false;
    }
    return true;
}

// Gives the first section of that name only. The pointer may dangle once Set adds a section.
const IniDocument::Section* IniDocument::FindSection(std::string_view section) const {
    for (const Section& s : m_Sections)
        if (EqualsNoCase(s.name, section)) return &s;
    return nullptr;
}

std::optional<std::string> IniDocument::Get(std::string_view section, std::string_view key) const {
    for (const Section& s : m_Sections) {
        if (!EqualsNoCase(s.name, section)) continue;
        for (const auto& [k, v] : s.entries)
            if (EqualsNoCase(k, key)) return v;
    }
    return std::nullopt;
}

std::string IniDocument::GetOr(std::string_view section, std::string_view key,
                               std::string fallback) const {
    std::optional<std::string> value = Get(section, key);
    return value ? *value : std::move(fallback);
}

// Looks through every section of that name before adding anything. With x in a first [A] and y in
// a second, setting y changes the second section, while a new key z goes to the end of the first.
void IniDocument::Set(std::string_view section, std::string_view key, std::string_view value) {
    Section* target = nullptr;
    for (Section& s : m_Sections) {
        if (!EqualsNoCase(s.name, section)) continue;
        if (target == nullptr) target = &s;
        for (auto& [k, v] : s.entries) {
            if (EqualsNoCase(k, key)) {
                v = std::string(value);
                return;
            }
        }
    }
    if (target == nullptr) {
        m_Sections.push_back(Section{std::string(section), {}});
        target = &m_Sections.back();
    }
    target->entries.emplace_back(std::string(key), std::string(value));
}

void IniDocument::SetDefault(std::string_view section, std::string_view key,
                             std::string_view value) {
    // A key that is present with an empty value counts as set and is left alone.
    if (!Get(section, key)) Set(section, key, value);
}

bool IniDocument::IsSafeSectionName(std::string_view name) {
    // Blanks at either end are refused because Parse would trim them and the name would come back
    // different.
    return !Trim(name).empty() && Trim(name).size() == name.size() && !HasLineBreakOrNul(name) &&
           name.find(']') == std::string_view::npos;
}

bool IniDocument::IsSafeKeyName(std::string_view name) {
    // A leading bracket, semicolon or hash would make Parse read the line as a header or a
    // comment.
    return !Trim(name).empty() && Trim(name).size() == name.size() && !HasLineBreakOrNul(name) &&
           name.find('=') == std::string_view::npos && name.front() != '[' && name.front() != ';' &&
           name.front() != '#';
}

bool IniDocument::IsSafeValue(std::string_view value) {
    return !HasLineBreakOrNul(value);
}

}  // namespace QNM::Simulator
