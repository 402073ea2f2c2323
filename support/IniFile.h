// Reader of INI settings files: sections, keys and values, names compared without regard to case.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QNM::IniFile {

// Keeps only the path: every lookup opens the file, scans it from the top and closes it, so a
// change on disk is seen by the next lookup. Used by one thread at a time.
class IniFile {
public:
    // Stores the path; a missing file is created empty.
    explicit IniFile(const std::string& path);
    virtual ~IniFile();
    IniFile(const IniFile&) = default;
    IniFile& operator=(const IniFile&) = default;

    // Stores the path; when it is not empty, creates the file empty if it is missing.
    virtual void SetFileName(const std::string& path);
    virtual std::string GetFileName() const;

    // The value of the key in the section, or `defaultValue` when it is not there.
    std::string GetString(const std::string& section, const std::string& key,
                          const std::string& defaultValue);

    // The value of the key read as a decimal number (leading digits only, 0 when there are
    // none, clamped to 32 bits), or *defaultValue when the key is not there (0 without one).
    std::int32_t GetInt(const std::string& section, const std::string& key,
                        const std::int32_t* defaultValue);

    // Names of all section headers in file order, duplicates included.
    std::vector<std::string> GetSectionNames();

    // Non-empty keys of the section in file order, duplicates included.
    std::vector<std::string> GetKeyNames(const std::string& section);

private:
    bool Lookup(const std::string& section, const std::string& key, std::string& value);

    std::string m_FileName;
};

}  // namespace QNM::IniFile
