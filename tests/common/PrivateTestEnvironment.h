// A test program's private surroundings: a shared-memory namespace of its own for the log
// rings, and a fresh temporary folder as the common data folder (and, below it, the program
// files folder), so that no real ring or settings file is touched. A test program makes one at
// namespace scope, which sets the environment before any test runs and removes the folder at
// exit.
#pragma once

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <system_error>

#include "platform/Environment.h"
#include "platform/Paths.h"

namespace TavrixTest {

class PrivateTestEnvironment {
public:
    // The rings' namespace is `ringPrefix` followed by the process id; the folder is
    // tavrix-<folderName>-<process id>-<random> in the system's temporary folder (that folder
    // itself if none can be made there, and then kept).
    PrivateTestEnvironment(const std::string& ringPrefix, const std::string& folderName) {
        const std::string process = std::to_string(QNM::Platform::CurrentProcessId());
        QNM::Platform::SetEnvironmentValue("TAVRIX_SHM_NAMESPACE", ringPrefix + process);
        std::error_code error;
        const std::filesystem::path temporary = std::filesystem::temp_directory_path(error);
        std::mt19937 pick(std::random_device{}());
        for (int attempt = 0; attempt < 100 && m_Folder.empty(); ++attempt) {
            const std::filesystem::path candidate =
                temporary / ("tavrix-" + folderName + "-" + process + "-" + std::to_string(pick()));
            if (std::filesystem::create_directory(candidate, error)) m_Folder = candidate.string();
        }
        if (m_Folder.empty()) {
            m_Folder = temporary.string();
            m_Keep = true;
        }
        QNM::Platform::SetEnvironmentValue("TAVRIX_COMMON_DATA_DIR", m_Folder);
        QNM::Platform::SetEnvironmentValue("TAVRIX_PROGRAM_FILES_DIR",
                                           m_Folder + QNM::Platform::kPathSeparator + "programs");
    }
    ~PrivateTestEnvironment() {
        std::error_code error;
        if (!m_Keep) std::filesystem::remove_all(m_Folder, error);
    }
    PrivateTestEnvironment(const PrivateTestEnvironment&) = delete;
    PrivateTestEnvironment& operator=(const PrivateTestEnvironment&) = delete;

    const std::string& Folder() const { return m_Folder; }

private:
    std::string m_Folder;
    bool m_Keep = false;
};

// Sets or removes an environment variable for one test and puts the old value back.
class ScopedEnvironmentValue {
public:
    ScopedEnvironmentValue(std::string name, const std::optional<std::string>& value)
        : m_Name(std::move(name)), m_Old(QNM::Platform::EnvironmentValue(m_Name)) {
        Apply(value);
    }
    ~ScopedEnvironmentValue() { Apply(m_Old); }
    ScopedEnvironmentValue(const ScopedEnvironmentValue&) = delete;
    ScopedEnvironmentValue& operator=(const ScopedEnvironmentValue&) = delete;

private:
    void Apply(const std::optional<std::string>& value) const {
        if (value) {
            QNM::Platform::SetEnvironmentValue(m_Name, *value);
        } else {
            QNM::Platform::ClearEnvironmentValue(m_Name);
        }
    }

    std::string m_Name;
    std::optional<std::string> m_Old;
};

}  // namespace TavrixTest
