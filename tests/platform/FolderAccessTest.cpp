// The service's data folders: made with an access list of their own, and the check that names
// a folder or file someone other than the administrators and the service could change. On
// Linux the modes are checked on real folders; on Windows real folders under Wine, and the
// access lists also statically, as SDDL texts read by the system (owner, entries that apply).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/FolderAccess.h"
#include "platform/Paths.h"

namespace {

namespace fs = std::filesystem;

class FolderAccessTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Folder = fs::temp_directory_path() /
                   ("tavrix-folder-access-" +
                    std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(m_Folder);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(m_Folder, ignored);
    }

    std::string Path(const std::string& name) const { return (m_Folder / name).string(); }

    fs::path m_Folder;
};

TEST_F(FolderAccessTest, AMadeFolderIsOneThatNobodyElseMayChange) {
    std::string error;
    const std::string folder = Path("Veltrana");
    ASSERT_TRUE(QNM::Platform::MakeProtectedFolder(folder, false, error)) << error;
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(QNM::Platform::FolderOrFileAccessProblem(folder), "");
    // Made again: it is there already, which is no failure.
    EXPECT_TRUE(QNM::Platform::MakeProtectedFolder(folder, true, error)) << error;
    // Its parent must exist; a file in its place is refused.
    EXPECT_FALSE(QNM::Platform::MakeProtectedFolder(Path("missing/below"), false, error));
    std::ofstream(Path("file")) << "x";
    EXPECT_FALSE(QNM::Platform::MakeProtectedFolder(Path("file"), true, error));
    EXPECT_NE(error.find("no folder"), std::string::npos) << error;
}

TEST_F(FolderAccessTest, NothingThereIsNoProblem) {
    EXPECT_EQ(QNM::Platform::FolderOrFileAccessProblem(Path("absent.ini")), "");
}

#if !defined(_WIN32)
TEST_F(FolderAccessTest, WritableByOthersIsNamedAndAnOwnFolderIsNarrowed) {
    struct Case {
        const char* name;
        fs::perms added;
        const char* named;  // in the problem's text; null: no problem
    };
    const Case cases[] = {
        {"plain", fs::perms::none, nullptr},
        {"others", fs::perms::others_write, "every user may write"},
        {"own-group", fs::perms::group_write, nullptr},  // the process's own group
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = Path(std::string(c.name) + ".ini");
        std::ofstream(file) << "[Server Connection]\n";
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | c.added);
        const std::string problem = QNM::Platform::FolderOrFileAccessProblem(file);
        if (c.named == nullptr) {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem.find(c.named), std::string::npos) << problem;
        }
    }
    // An existing folder of this user's that others may write: left alone unless protected.
    const std::string folder = Path("wide");
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::all);
    std::string error;
    ASSERT_TRUE(QNM::Platform::MakeProtectedFolder(folder, false, error)) << error;
    EXPECT_NE(QNM::Platform::FolderOrFileAccessProblem(folder), "");
    ASSERT_TRUE(QNM::Platform::MakeProtectedFolder(folder, true, error)) << error;
    EXPECT_EQ(QNM::Platform::FolderOrFileAccessProblem(folder), "");
    EXPECT_EQ(fs::status(folder).permissions() & (fs::perms::group_write | fs::perms::others_write),
              fs::perms::none);
}
#endif

#if defined(_WIN32)
// The access lists read by the system itself from their SDDL texts: what applies to the object
// (inherit-only entries do not), who owns it, and the rights that let someone change it.
TEST(FolderAccessLists, OnlyTheTrustedAccountsMayChangeWhatTheServiceUses) {
    struct Case {
        std::string sddl;
        const char* named;  // in the problem's text; null: no problem
    };
    const Case cases[] = {
        // The service's own lists, owned by the local system account or the administrators.
        {std::string("O:SY") + QNM::Platform::ProtectedFolderAccessSddl(), nullptr},
        {std::string("O:BA") + QNM::Platform::ProtectedFolderAccessSddl(), nullptr},
        {std::string("O:SY") + QNM::Platform::OwnerOnlyAccessSddl(), nullptr},
        // What a standard user's folder in ProgramData inherits: the users may add files.
        {"O:SYD:(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1200a9;;;BU)(A;CIID;0x116;;;BU)",
         "may write and create files"},
        // Owned by the users (a standard user's own folder): they may change its list.
        {std::string("O:BU") + QNM::Platform::ProtectedFolderAccessSddl(), "owned by"},
        // Full control for everyone.
        {"O:SYD:(A;;FA;;;WD)", "has full control"},
        // No list at all.
        {"O:SY", "no access list"},
        // Changing the list alone is enough.
        {"O:SYD:(A;;0x40000;;;AU)", "change the access list"},
        // Entries only inherited by what is made later do not apply to the object.
        {"O:SYD:(A;OICIIO;FA;;;CO)(A;;FA;;;SY)(A;;0x1200a9;;;BU)", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sddl);
        const std::string problem = QNM::Platform::DescriptorAccessProblem(c.sddl);
        if (c.named == nullptr) {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem.find(c.named), std::string::npos) << problem;
        }
    }
    EXPECT_EQ(QNM::Platform::DescriptorAccessProblem("not a descriptor"), "no valid descriptor");
}
#endif

}  // namespace
