// The wrapper's second load place: the library beside the executable, found when the folder
// that the setting names has no usable library; the current directory is the library's folder
// while it is loaded and the one before the load once it is unloaded; and the load report, which
// tells a fallback from the setting (with the loader's reason for the setting's file) from a
// load without a setting.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "driver/TavrixDllWrapper.h"
#include "platform/DynamicLoader.h"
#include "platform/Environment.h"
#include "platform/Paths.h"
#include "tests/driver/TestDriverControl.h"

using QNM::Driver::DriverLoadReport;
using QNM::Driver::TavrixDllWrapper;

namespace {

// A folder holding a file with the driver library's name that is no library at all; removed
// with the object.
class FolderWithBrokenLibrary {
public:
    FolderWithBrokenLibrary()
        : m_Folder(std::filesystem::temp_directory_path() /
                   ("tavrix-broken-driver-" + std::to_string(QNM::Platform::CurrentProcessId()))) {
        std::filesystem::create_directories(m_Folder);
        std::ofstream(m_Folder / QNM::Platform::kDriverLibraryFileName) << "not a library\n";
    }
    ~FolderWithBrokenLibrary() {
        std::error_code ignored;
        std::filesystem::remove_all(m_Folder, ignored);
    }
    FolderWithBrokenLibrary(const FolderWithBrokenLibrary&) = delete;
    FolderWithBrokenLibrary& operator=(const FolderWithBrokenLibrary&) = delete;

    std::string Path() const { return m_Folder.string(); }

private:
    std::filesystem::path m_Folder;
};

// What the system's loader says when it is asked for `file` directly.
std::string LoaderReason(const std::string& file) {
    std::string error;
    QNM::Platform::LibraryHandle handle = QNM::Platform::LoadLibraryFile(file, error);
    if (handle != nullptr) {
        std::string ignored;
        QNM::Platform::FreeLibraryHandle(handle, ignored);
        return "(it loads)";
    }
    return error;
}

TEST(LoadBesideExecutableTest, FindsTheLibraryBesideTheExecutableAndReportsWhyNotTheSettingsOne) {
    const std::string sep(1, QNM::Platform::kPathSeparator);
    const std::string exeFolder = QNM::Platform::ExecutableFolder();
    const std::string beside = exeFolder + sep + QNM::Platform::kDriverLibraryFileName;
    TestDriverControl control(beside);
    const FolderWithBrokenLibrary broken;
    const std::string elsewhere = std::filesystem::temp_directory_path().string();
    ASSERT_TRUE(QNM::Platform::ChangeCurrentDirectory(elsewhere));
    const std::string current = QNM::Platform::CurrentDirectory();
    const std::string programs =
        QNM::Platform::EnvironmentValue("TAVRIX_PROGRAM_FILES_DIR").value_or("");
    ASSERT_FALSE(programs.empty());
    const std::string installed = programs + QNM::Platform::NativePath("/Veltrana/Tavrix");
    // A full path on both systems (on Windows one with its drive).
    const std::string missing =
        (std::filesystem::temp_directory_path() /
         ("tavrix-no-such-folder-" + std::to_string(QNM::Platform::CurrentProcessId())))
            .string();

    struct Case {
        const char* what;
        std::string configured;
        std::string firstFolder;  // the folder of the first place tried
        bool firstLoads;          // the first place has the library
        bool fellBackFromSetting;
    };
    const Case cases[] = {
        {"configured and missing", missing, missing, false, true},
        {"configured and not a library", broken.Path(), broken.Path(), false, true},
        {"a bare name: the default folder, missing", "Drivers", installed, false, true},
        {"not configured: the default folder, missing", "", installed, false, false},
        {"configured and fine: the executable's folder", ".", exeFolder, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        control.Call<void>("TestDriver_Reset");
        TavrixDllWrapper wrapper;
        ASSERT_TRUE(wrapper.Load(c.configured));
        EXPECT_EQ(QNM::Platform::CurrentDirectory(), QNM::Platform::ExecutableFolder());
        // The library that was loaded is the one beside the executable: it was started up.
        EXPECT_EQ(control.Count("TestDriver_DllStartUpCalls"), 1);

        const DriverLoadReport& report = wrapper.LoadReport();
        EXPECT_EQ(report.setting, c.configured);
        const std::string firstFile = c.firstFolder + sep + QNM::Platform::kDriverLibraryFileName;
        EXPECT_EQ(report.firstFile, firstFile);
        EXPECT_EQ(report.firstFailure, c.firstLoads ? "" : LoaderReason(firstFile));
        EXPECT_FALSE(report.firstFailure.empty() && !c.firstLoads);
        EXPECT_TRUE(std::filesystem::equivalent(report.loadedFrom, beside)) << report.loadedFrom;
        EXPECT_EQ(wrapper.LoadedFrom(), report.loadedFrom);
        EXPECT_EQ(report.FellBackFromSetting(), c.fellBackFromSetting);
        // The tiny library's version text is not the simulator's.
        EXPECT_FALSE(report.simulator);

        EXPECT_TRUE(wrapper.UnLoad());
        EXPECT_EQ(control.Count("TestDriver_DllShutDownCalls"), 1);
        EXPECT_EQ(QNM::Platform::CurrentDirectory(), current);
    }
}

}  // namespace
