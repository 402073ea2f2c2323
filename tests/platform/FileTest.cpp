// Opening settings files: regular files only, creation never empties an existing file.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder of its own. Process id and test name are in the folder's name,
// so test programs running side by side do not touch each other's files.
class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Folder = fs::temp_directory_path() /
                   ("tavrix-file-" + std::to_string(QNM::Platform::CurrentProcessId()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left; a leftover a.ini
        // would spoil the checks for missing files.
        fs::remove_all(m_Folder);
        fs::create_directories(m_Folder);
    }
    void TearDown() override { fs::remove_all(m_Folder); }

    // Only builds the path and creates nothing, so it also serves for files that must not exist.
    std::string PathOf(const char* name) const { return (m_Folder / name).string(); }

    // Reads from the current position until Read gives 0 or a negative value. The 7-byte buffer
    // forces many calls even for short texts, so a Read that lost its place would show.
    static std::string ReadAll(QNM::Platform::File& file) {
        std::string text;
        char buffer[7];
        for (;;) {
            const std::ptrdiff_t n = file.Read(buffer, sizeof buffer);
            if (n <= 0) return text;
            // Appended by length, since the content may hold NUL bytes.
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }

    fs::path m_Folder;
};

TEST_F(FileTest, MissingFileIsCreatedEmptyOnlyWhenAsked) {
    QNM::Platform::File file;
    // Has to run before the creating open: it shows that a refused open leaves no file behind.
    EXPECT_FALSE(file.OpenReadWrite(PathOf("a.ini"), false));
    EXPECT_FALSE(fs::exists(PathOf("a.ini")));
    ASSERT_TRUE(file.OpenReadWrite(PathOf("a.ini"), true));
    EXPECT_TRUE(fs::is_regular_file(PathOf("a.ini")));
    EXPECT_EQ(fs::file_size(PathOf("a.ini")), 0u);
    EXPECT_EQ(ReadAll(file), "");
}

TEST_F(FileTest, ExistingContentIsReadWholeAndNeverTruncated) {
    // 19 bytes with CR LF and a NUL, then 100000 more: line ends must not be translated, and
    // neither the NUL nor the size may cut the text short.
    const std::string content =
        std::string("line one\r\nline\0two\n", 19) + std::string(100000, 'x');
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the file is opened below.
    std::ofstream(PathOf("b.ini"), std::ios::binary) << content;
    QNM::Platform::File file;
    // Asks for creation although the file exists, the case in which a truncating open would empty
    // it.
    ASSERT_TRUE(file.OpenReadWrite(PathOf("b.ini"), true));
    EXPECT_EQ(ReadAll(file), content);
    // The first ReadAll left the position at the end; without the rewind the second would return
    // nothing.
    ASSERT_TRUE(file.Rewind());
    EXPECT_EQ(ReadAll(file), content);
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    // A closed file reads as -1, not as 0, which would look like the end of a file.
    EXPECT_EQ(file.Read(nullptr, 0), -1);
    EXPECT_EQ(fs::file_size(PathOf("b.ini")), content.size());
}

TEST_F(FileTest, EntriesThatAreNotRegularFilesAreRefusedAtOnce) {
    fs::create_directories(PathOf("folder"));
#if defined(_WIN32)
    // NUL and CON are device names on Windows wherever they are used, and 40000 characters exceed
    // the longest path the system takes.
    const std::string refused[] = {
        PathOf("folder"), "NUL", "CON", "", PathOf("missing/below/a.ini"), std::string(40000, 'x')};
#else
    ASSERT_EQ(::mkfifo(PathOf("pipe").c_str(), 0600), 0);
    // /dev/zero never reaches an end, so a settings reader that accepted it would read forever; a
    // pipe can make its reader wait for a writer.
    const std::string refused[] = {PathOf("pipe"),
                                   PathOf("folder"),
                                   "/dev/null",
                                   "/dev/zero",
                                   "",
                                   PathOf("missing/below/a.ini"),
                                   "/proc/no-such.ini"};
#endif
    for (const std::string& path : refused) {
        // Both modes, because permission to create must not turn a refused entry into an accepted
        // one.
        for (bool create : {false, true}) {
            QNM::Platform::File file;
            EXPECT_FALSE(file.OpenReadWrite(path, create)) << path << " create=" << create;
            EXPECT_FALSE(file.IsOpen());
        }
    }
    // Opening with create makes the file at most, never the folders above it.
    EXPECT_FALSE(fs::exists(PathOf("missing")));
}

// Zero stands for both "usable" and "absent"; other values are the system's error code for an
// entry that exists but cannot be opened for reading and writing.
TEST_F(FileTest, ReadWriteOpenErrorNamesWhyAnExistingEntryIsUnusable) {
    std::ofstream(PathOf("usable.ini")) << "[Server Connection]\n";
    std::ofstream(PathOf("read-only.ini")) << "[Server Connection]\n";
    fs::permissions(PathOf("read-only.ini"),
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::create_directories(PathOf("folder"));
    struct Case {
        std::string path;
        std::uint32_t error;
    };
    std::vector<Case> cases = {
        {PathOf("usable.ini"), 0},
        {PathOf("missing.ini"), 0},  // absent: the reader creates it, nothing to report
        {"", 0},
    };
#if defined(_WIN32)
    // The system's own codes, which its error texts explain: ERROR_ACCESS_DENIED (5) for a
    // folder, as CreateFile says, and ERROR_INVALID_FUNCTION (1) for a device. A read-only file
    // is refused to every user, where the system keeps to that (Wine run by the superuser lets
    // it be written).
    cases.push_back({PathOf("folder"), 5});
    cases.push_back({"NUL", 1});
    // Tries the write itself, in append mode so that the content survives, and adds the case only
    // where the system refuses.
    if (!std::ofstream(PathOf("read-only.ini"), std::ios::app).is_open()) {
        cases.push_back({PathOf("read-only.ini"), 5});
    }
#else
    ASSERT_EQ(::mkfifo(PathOf("pipe").c_str(), 0600), 0);
    // The target is never created, so the link exists while the file it names does not. Together
    // with link.ini it shows that links are followed and the target decides the answer.
    fs::create_symlink(PathOf("gone.ini"), PathOf("dangling.ini"));
    fs::create_symlink(PathOf("usable.ini"), PathOf("link.ini"));
    cases.push_back({PathOf("link.ini"), 0});
    cases.push_back({PathOf("dangling.ini"), 0});  // absent as well
    cases.push_back({PathOf("folder"), EISDIR});
    // Opening a pipe may well succeed, so the refusal rests on its type and is reported as EINVAL.
    cases.push_back({PathOf("pipe"), EINVAL});
    // Root may open any file; only another user meets the file's mode.
    if (::geteuid() != 0) cases.push_back({PathOf("read-only.ini"), EACCES});
#endif
    for (const Case& c : cases) {
        EXPECT_EQ(QNM::Platform::ReadWriteOpenError(c.path), c.error) << c.path;
    }
    // Asking for the error must not create anything, neither the missing file nor, through the
    // dangling link, its target.
    EXPECT_FALSE(fs::exists(PathOf("missing.ini")));
    EXPECT_FALSE(fs::exists(PathOf("gone.ini")));
    // The folder can be removed again.
    fs::permissions(PathOf("read-only.ini"), fs::perms::owner_write, fs::perm_options::add);
}

TEST(DynamicLoaderTest, NullLibraryFindsNothingEvenForSymbolsOfTheProcess) {
#if !defined(_WIN32)
    // Shows that the process does have the symbol. With glibc RTLD_DEFAULT is itself a null
    // handle, so a null passed straight on to dlsym would find malloc; LookupSymbol has to catch
    // it first.
    ASSERT_NE(::dlsym(RTLD_DEFAULT, "malloc"), nullptr);
#endif
    EXPECT_EQ(QNM::Platform::LookupSymbol(nullptr, "malloc"), nullptr);
    std::string error;
    // Freeing a null handle counts as success and leaves the error text empty, so callers need no
    // check of their own.
    EXPECT_TRUE(QNM::Platform::FreeLibraryHandle(nullptr, error));
    EXPECT_EQ(error, "");
}

TEST(DynamicLoaderTest, FailedLoadGivesTheLoaderText) {
    std::string error;
#if defined(_WIN32)
    const std::string missing = "C:\\no\\such\\Nothing.dll";
    std::string systemText;
    // The expected text is asked from the system, as it depends on the language Windows runs in.
    ASSERT_TRUE(QNM::Platform::SystemMessageText(126 /* module not found */, systemText));
#else
    const std::string missing = "/no/such/libNothing.so";
    const std::string systemText = "No such file or directory";
#endif
    EXPECT_EQ(QNM::Platform::LoadLibraryFile(missing, error), nullptr);
    // The message must name both the file and the system's reason, since either alone would not
    // tell a user what to mend.
    EXPECT_NE(error.find(missing), std::string::npos) << error;
    EXPECT_NE(error.find(systemText), std::string::npos) << error;
}

}  // namespace
