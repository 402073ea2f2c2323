// Folders, executable path, current directory and file existence of the platform layer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/Platform.h"

namespace {

namespace fs = std::filesystem;

// Sets or removes an environment variable for one test and puts the old value back.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, std::optional<std::string> value) : m_Name(name) {
        if (const char* old = std::getenv(name)) m_Old = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        if (m_Old) {
            ::setenv(m_Name, m_Old->c_str(), 1);
        } else {
            ::unsetenv(m_Name);
        }
    }

private:
    const char* m_Name;
    std::optional<std::string> m_Old;
};

TEST(PathsTest, ExecutablePathNamesThisTestProgram) {
    const std::string path = platform::ExecutablePath();
    ASSERT_TRUE(platform::IsAbsolutePath(path)) << path;
    EXPECT_EQ(fs::path(path).filename(), "platform_system_test");
    EXPECT_TRUE(fs::equivalent(path, "/proc/self/exe"));
    EXPECT_EQ(platform::ExecutableFolder(), fs::path(path).parent_path().string());
    EXPECT_NE(platform::ExecutableFolder().back(), '/');
}

struct FolderCase {
    const char* variable;
    std::string (*query)();
    std::optional<std::string> value;
    std::string expected;
};

TEST(PathsTest, SharedFoldersFollowTheirEnvironmentOverrides) {
    const FolderCase cases[] = {
        {"TAVRIX_COMMON_DATA_DIR", &platform::CommonDataFolder, std::nullopt, "/var/lib"},
        {"TAVRIX_COMMON_DATA_DIR", &platform::CommonDataFolder, "", "/var/lib"},
        {"TAVRIX_COMMON_DATA_DIR", &platform::CommonDataFolder, "/tmp/data dir", "/tmp/data dir"},
        {"TAVRIX_PROGRAM_FILES_DIR", &platform::ProgramFilesFolder, std::nullopt, "/opt"},
        {"TAVRIX_PROGRAM_FILES_DIR", &platform::ProgramFilesFolder, "", "/opt"},
        {"TAVRIX_PROGRAM_FILES_DIR", &platform::ProgramFilesFolder, "/srv/programs",
         "/srv/programs"},
    };
    for (const FolderCase& c : cases) {
        ScopedEnvironment environment(c.variable, c.value);
        EXPECT_EQ(c.query(), c.expected) << c.variable << "=" << c.value.value_or("(unset)");
    }
}

TEST(PathsTest, IsAbsolutePath) {
    EXPECT_TRUE(platform::IsAbsolutePath("/"));
    EXPECT_TRUE(platform::IsAbsolutePath("/opt/x"));
    EXPECT_FALSE(platform::IsAbsolutePath(""));
    EXPECT_FALSE(platform::IsAbsolutePath("./x"));
    EXPECT_FALSE(platform::IsAbsolutePath("C:\\x"));
}

TEST(PathsTest, CurrentDirectoryCanBeChangedAndRestored) {
    const std::string before = platform::CurrentDirectory();
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before, fs::current_path().string());
    const fs::path temporary = fs::temp_directory_path();
    ASSERT_TRUE(platform::ChangeCurrentDirectory(temporary.string()));
    EXPECT_TRUE(fs::equivalent(platform::CurrentDirectory(), temporary));
    EXPECT_FALSE(platform::ChangeCurrentDirectory("/no/such/folder/anywhere"));
    EXPECT_TRUE(fs::equivalent(platform::CurrentDirectory(), temporary));
    ASSERT_TRUE(platform::ChangeCurrentDirectory(before));
    EXPECT_EQ(platform::CurrentDirectory(), before);
}

TEST(PathsTest, FileExistsOnlyForEntriesThatAreNotFolders) {
    const fs::path folder =
        fs::temp_directory_path() / ("tavrix-paths-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::ofstream(folder / "present.ini") << "x";
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    EXPECT_TRUE(platform::FileExists((folder / "present.ini").string()));
    EXPECT_TRUE(platform::FileExists((folder / "pipe").string()));
    EXPECT_FALSE(platform::FileExists((folder / "missing.ini").string()));
    EXPECT_FALSE(platform::FileExists(folder.string()));
    EXPECT_FALSE(platform::FileExists(""));
    fs::remove_all(folder);
}

}  // namespace
