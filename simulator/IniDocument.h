// An INI file held in memory: sections and keys in file order, names compared
// without regard to case, values taken as written; read from and written to disk.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace QNM::Simulator {

class IniDocument {
public:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;  // key, value
    };

    // Parses INI text ("[Section]", "Key=Value", ";" and "#" comments).
    static IniDocument Parse(std::string_view text);
    // Reads a file; nullopt when it cannot be read.
    static std::optional<IniDocument> Load(const std::string& path);

    std::string Text() const;
    // Writes the text to a temporary file beside path and renames it over path.
    bool Save(const std::string& path) const;

    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    std::string GetOr(std::string_view section, std::string_view key, std::string fallback) const;
    // Adds the section and key when missing.
    void Set(std::string_view section, std::string_view key, std::string_view value);
    // Sets the value only when the key is missing.
    void SetDefault(std::string_view section, std::string_view key, std::string_view value);

    const Section* FindSection(std::string_view section) const;
    const std::vector<Section>& Sections() const { return m_Sections; }

    // True for names and values that keep the file's structure intact: no line
    // breaks or NUL; section names without "]", key names without "=", not empty.
    static bool IsSafeSectionName(std::string_view name);
    static bool IsSafeKeyName(std::string_view name);
    static bool IsSafeValue(std::string_view value);

private:
    std::vector<Section> m_Sections;  // owned by whoever holds the document
};

bool EqualsNoCase(std::string_view a, std::string_view b);
// "true" in any case.
bool IsTrueText(std::string_view text);

}  // namespace QNM::Simulator
