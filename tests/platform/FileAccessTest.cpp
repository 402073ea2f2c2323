// Files only their owner may read (the log key file). On Linux the mode is checked; on Windows
// the access list is set, but Wine, which runs the Windows tests, does not keep a file's access
// list (it reports one made from the Unix mode), so there only the call and the owner's own use
// of the file are checked.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/File.h"

namespace {

namespace fs = std::filesystem;

class FileAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Folder = fs::temp_directory_path() /
                   ("tavrix-file-access-" +
                    std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(m_Folder);
        m_Path = (m_Folder / "keys.ini").string();
        std::ofstream(m_Path, std::ios::binary) << "[Keys]\n";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_Folder, ignored);
    }

    fs::path m_Folder;
    std::string m_Path;
};

TEST_F(FileAccessTest, RestrictingLeavesTheOwnerAloneWithTheFile) {
    fs::permissions(m_Path, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    ASSERT_TRUE(QNM::Platform::RestrictToOwner(m_Path));
#if !defined(_WIN32)
    EXPECT_EQ(fs::status(m_Path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
#endif
}

TEST_F(FileAccessTest, TheOwnerStillReadsAndWritesTheRestrictedFile) {
    ASSERT_TRUE(QNM::Platform::RestrictToOwner(m_Path));
    {
        std::ofstream out(m_Path, std::ios::binary | std::ios::app);
        ASSERT_TRUE(out.is_open());
        out << "Key1=abc\n";
    }
    std::ifstream in(m_Path, std::ios::binary);
    ASSERT_TRUE(in.is_open());
    std::string content(static_cast<std::size_t>(fs::file_size(m_Path)), '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    EXPECT_EQ(content, "[Keys]\nKey1=abc\n");
}

// The key file is made private in the call that creates it: never over an existing file, and
// on Linux with mode 0600 whatever the umask lets through.
TEST_F(FileAccessTest, APrivateFileIsMadeWithItsContentAndNeverOverAnother) {
    struct Case {
        std::string path;
        std::string written;
        bool made;
        std::optional<std::string> after;  // what the file holds afterwards; none: no file
    };
    const std::string keys = "[Keys]\nDefaultA=12345678\n";
    const Case cases[] = {
        {(m_Folder / "new.ini").string(), keys, true, keys},
        {(m_Folder / "empty.ini").string(), "", true, ""},
        {m_Path, keys, false, "[Keys]\n"},  // there already: left as it is
        {(m_Folder / "missing" / "k.ini").string(), keys, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(QNM::Platform::CreatePrivateFile(c.path, c.written), c.made);
        ASSERT_EQ(fs::exists(c.path), c.after.has_value());
        if (!c.after) continue;
        std::ifstream in(c.path, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        EXPECT_EQ(content.str(), *c.after);
#if !defined(_WIN32)
        if (c.made) {
            EXPECT_EQ(fs::status(c.path).permissions(),
                      fs::perms::owner_read | fs::perms::owner_write);
        }
#endif
    }
}

TEST_F(FileAccessTest, AMissingFileCannotBeRestricted) {
    EXPECT_FALSE(QNM::Platform::RestrictToOwner((m_Folder / "missing.ini").string()));
}

}  // namespace
