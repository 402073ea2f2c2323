// Opening settings files: regular files only, creation never empties an existing file.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Platform.h"

namespace {

namespace fs = std::filesystem;

class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Folder = fs::temp_directory_path() /
                   ("tavrix-file-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_Folder);
        fs::create_directories(m_Folder);
    }
    void TearDown() override { fs::remove_all(m_Folder); }

    std::string PathOf(const char* name) const { return (m_Folder / name).string(); }

    static std::string ReadAll(platform::File& file) {
        std::string text;
        char buffer[7];
        for (;;) {
            const std::ptrdiff_t n = file.Read(buffer, sizeof buffer);
            if (n <= 0) return text;
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }

    fs::path m_Folder;
};

TEST_F(FileTest, MissingFileIsCreatedEmptyOnlyWhenAsked) {
    platform::File file;
    EXPECT_FALSE(file.OpenReadWrite(PathOf("a.ini"), false));
    EXPECT_FALSE(fs::exists(PathOf("a.ini")));
    ASSERT_TRUE(file.OpenReadWrite(PathOf("a.ini"), true));
    EXPECT_TRUE(fs::is_regular_file(PathOf("a.ini")));
    EXPECT_EQ(fs::file_size(PathOf("a.ini")), 0u);
    EXPECT_EQ(ReadAll(file), "");
}

TEST_F(FileTest, ExistingContentIsReadWholeAndNeverTruncated) {
    const std::string content =
        std::string("line one\r\nline\0two\n", 19) + std::string(100000, 'x');
    std::ofstream(PathOf("b.ini"), std::ios::binary) << content;
    platform::File file;
    ASSERT_TRUE(file.OpenReadWrite(PathOf("b.ini"), true));
    EXPECT_EQ(ReadAll(file), content);
    ASSERT_TRUE(file.Rewind());
    EXPECT_EQ(ReadAll(file), content);
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Read(nullptr, 0), -1);
    EXPECT_EQ(fs::file_size(PathOf("b.ini")), content.size());
}

TEST_F(FileTest, EntriesThatAreNotRegularFilesAreRefusedAtOnce) {
    ASSERT_EQ(::mkfifo(PathOf("pipe").c_str(), 0600), 0);
    fs::create_directories(PathOf("folder"));
    const std::string refused[] = {PathOf("pipe"),
                                   PathOf("folder"),
                                   "/dev/null",
                                   "/dev/zero",
                                   "",
                                   PathOf("missing/below/a.ini"),
                                   "/proc/no-such.ini"};
    for (const std::string& path : refused) {
        for (bool create : {false, true}) {
            platform::File file;
            EXPECT_FALSE(file.OpenReadWrite(path, create)) << path << " create=" << create;
            EXPECT_FALSE(file.IsOpen());
        }
    }
    EXPECT_FALSE(fs::exists(PathOf("missing")));
}

TEST_F(FileTest, ReadWriteOpenErrorNamesWhyAnExistingEntryIsUnusable) {
    std::ofstream(PathOf("usable.ini")) << "[Server Connection]\n";
    std::ofstream(PathOf("read-only.ini")) << "[Server Connection]\n";
    ASSERT_EQ(::chmod(PathOf("read-only.ini").c_str(), 0400), 0);
    ASSERT_EQ(::mkfifo(PathOf("pipe").c_str(), 0600), 0);
    fs::create_directories(PathOf("folder"));
    fs::create_symlink(PathOf("gone.ini"), PathOf("dangling.ini"));
    fs::create_symlink(PathOf("usable.ini"), PathOf("link.ini"));
    struct Case {
        std::string path;
        std::uint32_t error;
    };
    std::vector<Case> cases = {
        {PathOf("usable.ini"), 0},
        {PathOf("link.ini"), 0},
        {PathOf("missing.ini"), 0},   // absent: the reader creates it, nothing to report
        {PathOf("dangling.ini"), 0},  // absent as well
        {"", 0},
        {PathOf("folder"), EISDIR},
        {PathOf("pipe"), EINVAL},
    };
    // Root may open any file; only another user meets the file's mode.
    if (::geteuid() != 0) cases.push_back({PathOf("read-only.ini"), EACCES});
    for (const Case& c : cases) {
        EXPECT_EQ(platform::ReadWriteOpenError(c.path), c.error) << c.path;
    }
    EXPECT_FALSE(fs::exists(PathOf("missing.ini")));
    EXPECT_FALSE(fs::exists(PathOf("gone.ini")));
}

TEST(DynamicLoaderTest, NullLibraryFindsNothingEvenForSymbolsOfTheProcess) {
    ASSERT_NE(::dlsym(RTLD_DEFAULT, "malloc"), nullptr);
    EXPECT_EQ(platform::LookupSymbol(nullptr, "malloc"), nullptr);
    std::string error;
    EXPECT_TRUE(platform::FreeLibraryHandle(nullptr, error));
    EXPECT_EQ(error, "");
}

TEST(DynamicLoaderTest, FailedLoadGivesTheLoaderText) {
    std::string error;
    EXPECT_EQ(platform::LoadLibraryFile("/no/such/libNothing.so", error), nullptr);
    EXPECT_NE(error.find("/no/such/libNothing.so"), std::string::npos) << error;
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

}  // namespace
