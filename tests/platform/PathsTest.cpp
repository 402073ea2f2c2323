// Folders, executable path, current directory and file existence of the platform layer.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/Platform.h"
#include "tests/common/PrivateTestEnvironment.h"

namespace {

namespace fs = std::filesystem;

// What the system gives without overrides, and a path form of each system.
#if defined(_WIN32)
constexpr const char* kProgramName = "platform_system_test.exe";
// Used for both the unset and the empty variable. The tests compare texts, so the drive letter,
// the case and the missing last separator all count.
constexpr const char* kCommonDataDefault = "C:\\ProgramData";
constexpr const char* kProgramFilesDefault = "C:\\Program Files";
#else
// The comparison is with the whole file name, so this must change together with the name of the
// built test program. Linux has no extension to add.
constexpr const char* kProgramName = "platform_system_test";
constexpr const char* kCommonDataDefault = "/var/lib";
constexpr const char* kProgramFilesDefault = "/opt";
#endif

// Checks the path in three ways: its form, its last part, and that a regular file really is there.
// The folder is then checked against the same path.
TEST(PathsTest, ExecutablePathNamesThisTestProgram) {
    const std::string path = QNM::Platform::ExecutablePath();
    // Stops here on failure, because a relative path would make the file checks below depend on
    // the current directory.
    ASSERT_TRUE(QNM::Platform::IsAbsolutePath(path)) << path;
    EXPECT_EQ(fs::path(path).filename(), kProgramName);
    EXPECT_TRUE(fs::is_regular_file(path));
#if !defined(_WIN32) && !defined(TAVRIX_TEST_EMULATOR)
    // (Under an emulator the system's /proc/self/exe is the emulator; only the emulated
    // reading of the link, which the service uses, names the program.)
    EXPECT_TRUE(fs::equivalent(path, "/proc/self/exe"));
#endif
    // Compared as text, so the folder must be the path cut before its last separator:
    // "/build/platform_system_test" gives "/build".
    EXPECT_EQ(QNM::Platform::ExecutableFolder(), fs::path(path).parent_path().string());
    // Callers can append a separator and a name. This holds because the test program lies below a
    // root folder; a root's own path would end in the separator.
    EXPECT_NE(QNM::Platform::ExecutableFolder().back(), QNM::Platform::kPathSeparator);
}

// One row of the override table. The plain function pointer lets one loop query both folders.
struct FolderCase {
    const char* variable;
    std::string (*query)();
    // No value means the variable is unset, which is a different case from a variable set to an
    // empty text.
    std::optional<std::string> value;
    std::string expected;
};

// An empty override counts as none, so the default comes back. Any other value is returned as it
// stands, blank included, and the folder need not exist: nothing here creates "/srv/programs".
TEST(PathsTest, SharedFoldersFollowTheirEnvironmentOverrides) {
    const FolderCase cases[] = {
        {"TAVRIX_COMMON_DATA_DIR", &QNM::Platform::CommonDataFolder, std::nullopt,
         kCommonDataDefault},
        {"TAVRIX_COMMON_DATA_DIR", &QNM::Platform::CommonDataFolder, "", kCommonDataDefault},
        {"TAVRIX_COMMON_DATA_DIR", &QNM::Platform::CommonDataFolder, "/tmp/data dir",
         "/tmp/data dir"},
        {"TAVRIX_PROGRAM_FILES_DIR", &QNM::Platform::ProgramFilesFolder, std::nullopt,
         kProgramFilesDefault},
        {"TAVRIX_PROGRAM_FILES_DIR", &QNM::Platform::ProgramFilesFolder, "", kProgramFilesDefault},
        {"TAVRIX_PROGRAM_FILES_DIR", &QNM::Platform::ProgramFilesFolder, "/srv/programs",
         "/srv/programs"},
    };
    for (const FolderCase& c : cases) {
        // Lives for one pass of the loop, so the query has to run before the closing brace. The
        // rows ask the same function with different values in one process, so a folder remembered
        // from the first call would fail the later rows.
        TavrixTest::ScopedEnvironmentValue environment(c.variable, c.value);
        EXPECT_EQ(c.query(), c.expected) << c.variable << "=" << c.value.value_or("(unset)");
    }
}

// The answer comes from the form of the text and depends on the system. On Windows "C:x" is
// relative to the drive's current folder and "\x" to the current drive, so neither is absolute. On
// Linux a drive letter means nothing, so "C:\x" is relative.
TEST(PathsTest, IsAbsolutePath) {
    struct Case {
        const char* path;
        bool absolute;
    } const cases[] = {
        {"", false},
        {"./x", false},
        {"x", false},
#if defined(_WIN32)
        {"C:\\x", true},
        {"c:/x", true},
        {"C:x", false},
        {"\\x", false},
        {"\\\\server\\share", true},
#else
        {"/", true},
        {"/opt/x", true},
        {"C:\\x", false},
#endif
    };
    for (const Case& c : cases)
        EXPECT_EQ(QNM::Platform::IsAbsolutePath(c.path), c.absolute) << c.path;
}

// The folder is the text before the last separator, unchanged otherwise, and empty if there is no
// separator. A root keeps its separator: cutting "/libTavrix.so" at position 0 would give "",
// which already means that no folder was named. On Windows both slashes separate, even mixed in
// one path.
TEST(PathsTest, FolderOfAFile) {
    struct Case {
        const char* path;
        const char* folder;
    } const cases[] = {
        {"", ""},
        {"Tavrix.dll", ""},
#if defined(_WIN32)
        {"C:\\Drivers\\Tavrix.dll", "C:\\Drivers"},
        {"C:/Drivers/Tavrix.dll", "C:/Drivers"},
        {"C:\\Drivers/sub\\Tavrix.dll", "C:\\Drivers/sub"},
        {"C:\\Tavrix.dll", "C:\\"},  // the drive's root, not its current folder ("C:")
        {"\\\\server\\share\\Tavrix.dll", "\\\\server\\share"},
#else
        {"/opt/Veltrana/Tavrix/libTavrix.so", "/opt/Veltrana/Tavrix"},
        {"/libTavrix.so", "/"},
        {"sub/libTavrix.so", "sub"},
        {"C:\\x\\libTavrix.so", ""},  // '\\' separates nothing on Linux
#endif
    };
    for (const Case& c : cases) EXPECT_EQ(QNM::Platform::FolderOf(c.path), c.folder) << c.path;
}

// The same folder, whatever the spelling (trailing separators, links).
bool SameFolder(const fs::path& a, const fs::path& b) {
    // Brings both paths to one spelling before the texts are compared.
    const auto normal = [](const fs::path& p) {
        // Resolves links and dots; unlike fs::canonical, it also takes a path whose last parts do
        // not exist.
        std::string text = fs::weakly_canonical(p).string();
        while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
        // "/tmp/" has become "/tmp" here, while "/" stays whole because the loop stops at one
        // character.
        return text;
    };
    return normal(a) == normal(b);
}

// The current directory belongs to the whole process, so the change made here would reach later
// tests if it were not undone.
TEST(PathsTest, CurrentDirectoryCanBeChangedAndRestored) {
    const std::string before = QNM::Platform::CurrentDirectory();
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before, fs::current_path().string());
    const fs::path temporary = fs::temp_directory_path();
    // Without this change the checks below would look at the old folder, so a failure ends the
    // test.
    ASSERT_TRUE(QNM::Platform::ChangeCurrentDirectory(temporary.string()));
    // Compared as folders, not as texts: the temporary path may be a link or end in a separator,
    // and the system may report it in another spelling.
    EXPECT_TRUE(SameFolder(QNM::Platform::CurrentDirectory(), temporary))
        << QNM::Platform::CurrentDirectory();
    // A refused change must report false and also leave the current directory where it was, which
    // the next check confirms.
    EXPECT_FALSE(QNM::Platform::ChangeCurrentDirectory("/no/such/folder/anywhere"));
    EXPECT_TRUE(SameFolder(QNM::Platform::CurrentDirectory(), temporary))
        << QNM::Platform::CurrentDirectory();
    ASSERT_TRUE(QNM::Platform::ChangeCurrentDirectory(before));
    EXPECT_EQ(QNM::Platform::CurrentDirectory(), before);
}

// Whatever is not a folder counts as an existing file, a named pipe included. A missing entry, a
// folder and an empty path do not.
TEST(PathsTest, FileExistsOnlyForEntriesThatAreNotFolders) {
    // The process id keeps test runs at the same time out of each other's folder.
    const fs::path folder = fs::temp_directory_path() /
                            ("tavrix-paths-" + std::to_string(QNM::Platform::CurrentProcessId()));
    fs::create_directories(folder);
    // The unnamed stream is closed at the end of this statement, so the file is complete before it
    // is looked for.
    std::ofstream(folder / "present.ini") << "x";
    EXPECT_TRUE(QNM::Platform::FileExists((folder / "present.ini").string()));
#if !defined(_WIN32)
    ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0);
    // The check has to ask for the entry's type without opening it: opening a pipe to read waits
    // for a writer, and the test would hang.
    EXPECT_TRUE(QNM::Platform::FileExists((folder / "pipe").string()));
#endif
    EXPECT_FALSE(QNM::Platform::FileExists((folder / "missing.ini").string()));
    EXPECT_FALSE(QNM::Platform::FileExists(folder.string()));
    EXPECT_FALSE(QNM::Platform::FileExists(""));
    fs::remove_all(folder);
}

// Paths are UTF-8 texts: a folder named with letters that no single ANSI code page holds
// ("é", "ø", "ж", "字") is made, found, entered and left through the platform's calls. (Under
// Wine the ANSI code page is 1252 here; Wine stores the names on the host in UTF-8, so the
// test needs a UTF-8 host locale, as the tests' default C.UTF-8 is.)
TEST(PathsTest, FoldersNamedBeyondAsciiWorkThroughEveryCall) {
    // Trailing separators go, so that exactly one is put between this folder and the name added
    // below.
    std::string base = QNM::Platform::Utf8Path(fs::temp_directory_path());
    while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.pop_back();
    const std::string folder = base + QNM::Platform::kPathSeparator + "tavrix-données ø ж 字 " +
                               std::to_string(QNM::Platform::CurrentProcessId());
    const std::string file = folder + QNM::Platform::kPathSeparator + "réglages.ini";
    // The way to a file system path and back must not change a byte. On Windows a path built
    // straight from a narrow text would be read in the ANSI code page instead.
    EXPECT_EQ(QNM::Platform::Utf8Path(QNM::Platform::FileSystemPath(file)), file);
    fs::create_directories(QNM::Platform::FileSystemPath(folder));
    std::ofstream(QNM::Platform::FileSystemPath(file)) << "[Server Connection]\n";
    EXPECT_TRUE(QNM::Platform::FileExists(file));
    EXPECT_FALSE(QNM::Platform::FileExists(folder));
    const std::string before = QNM::Platform::CurrentDirectory();
    ASSERT_TRUE(QNM::Platform::ChangeCurrentDirectory(folder));
    EXPECT_EQ(QNM::Platform::CurrentDirectory(), folder);
    // The folder must be left before it is removed, since Windows does not delete a process's
    // current directory.
    ASSERT_TRUE(QNM::Platform::ChangeCurrentDirectory(before));
    fs::remove_all(QNM::Platform::FileSystemPath(folder));
    EXPECT_FALSE(QNM::Platform::FileExists(file));
}

}  // namespace
