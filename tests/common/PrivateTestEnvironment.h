// A test program's private surroundings: a shared-memory namespace of its own for the log
// rings, and a fresh temporary folder as the common data folder (and, below it, the program
// files folder), so that no real ring or settings file is touched. A test program makes one at
// namespace scope, which sets the environment before any test runs and removes the folder at
// exit.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace TavrixTest {

class PrivateTestEnvironment {
public:
    // The rings' namespace is `ringPrefix` followed by the process id; the folder is
    // /tmp/tavrix-<folderName>-XXXXXX (/tmp itself if it cannot be made, and then kept).
    PrivateTestEnvironment(const std::string& ringPrefix, const std::string& folderName) {
        const std::string space = ringPrefix + std::to_string(::getpid());
        ::setenv("TAVRIX_SHM_NAMESPACE", space.c_str(), 1);
        std::string pattern = "/tmp/tavrix-" + folderName + "-XXXXXX";
        const char* made = ::mkdtemp(pattern.data());
        m_Folder = made != nullptr ? made : "/tmp";
        ::setenv("TAVRIX_COMMON_DATA_DIR", m_Folder.c_str(), 1);
        ::setenv("TAVRIX_PROGRAM_FILES_DIR", (m_Folder + "/programs").c_str(), 1);
    }
    ~PrivateTestEnvironment() {
        std::error_code error;
        if (m_Folder != "/tmp") std::filesystem::remove_all(m_Folder, error);
    }
    PrivateTestEnvironment(const PrivateTestEnvironment&) = delete;
    PrivateTestEnvironment& operator=(const PrivateTestEnvironment&) = delete;

    const std::string& Folder() const { return m_Folder; }

private:
    std::string m_Folder;
};

}  // namespace TavrixTest
