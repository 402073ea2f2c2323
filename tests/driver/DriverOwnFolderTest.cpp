// Drivers that bring their own libraries and files: one imports a helper library from its own
// folder, one reads its option file by a relative name at start-up. Both load through the
// wrapper on a driver thread, from folders that are neither the executable's nor the current
// one, and the current directory is the driver's folder exactly while it is loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "driver/TavrixDllWrapper.h"
#include "platform/Paths.h"
#include "tests/driver/DriverTestEnvironment.h"
#include "tests/driver/DriverThreadHarness.h"
#include "tests/driver/TestDriverControl.h"
#include "tests/driver/TestDriverHelper.h"

using QNM::Driver::TavrixDllWrapper;

namespace {

bool SameFolder(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::equivalent(a, b, error);
}

TEST(DriverOwnFolderTest, ADriverFindsTheLibrariesItImportsInItsOwnFolder) {
    const std::string before = QNM::Platform::CurrentDirectory();
    ASSERT_FALSE(SameFolder(before, TestDriverFolder("sibling")));
    // The folder as configured, also with '/' (which a Windows administrator may write).
    std::string forwardSlashes = TestDriverFolder("sibling");
    std::replace(forwardSlashes.begin(), forwardSlashes.end(), '\\', '/');
    for (const std::string& folder : {TestDriverFolder("sibling"), forwardSlashes}) {
        SCOPED_TRACE(folder);
        TavrixDllWrapper wrapper;
        {
            // The wrapper loads the driver first: its import of the helper is resolved then.
            DriverThreadHarness thread(wrapper, folder);
            ASSERT_TRUE(thread.Loaded()) << "the driver's folder was not searched for its helper";
            TestDriverControl control(TestDriverFile("sibling"));
            EXPECT_EQ(control.Call<std::int32_t>("TestDriver_HelperAnswer"),
                      TEST_DRIVER_HELPER_ANSWER);
            EXPECT_TRUE(SameFolder(wrapper.LoadedFrom(), TestDriverFile("sibling")));
            EXPECT_TRUE(wrapper.LoadReport().firstFailure.empty())
                << wrapper.LoadReport().firstFailure;
            // A call carried to the driver thread reaches it.
            EXPECT_TRUE(wrapper.StartUp());
            EXPECT_TRUE(control.LastCallerIs(thread.DriverThread()));
        }
        EXPECT_EQ(QNM::Platform::CurrentDirectory(), before);
    }
}

TEST(DriverOwnFolderTest, ARelativeFileNameIsTakenFromTheDriversFolderWhileItIsLoaded) {
    const std::string before = QNM::Platform::CurrentDirectory();
    ASSERT_FALSE(SameFolder(before, TestDriverFolder("relative_file")));
    TestDriverControl control(TestDriverFile("relative_file"));
    TavrixDllWrapper wrapper;
    {
        DriverThreadHarness thread(wrapper, TestDriverFolder("relative_file"));
        ASSERT_TRUE(thread.Loaded());
        EXPECT_STREQ(control.Call<const char*>("TestDriver_RelativeFileText"),
                     "read from the driver's folder\n");
        EXPECT_TRUE(
            SameFolder(QNM::Platform::CurrentDirectory(), TestDriverFolder("relative_file")));
        EXPECT_TRUE(AnyLineContains(ServiceLogLines(),
                                    "While the driver library is loaded, the current directory is "
                                    "its folder: "));
    }
    // Unloaded: the current directory is the one before the load again.
    EXPECT_FALSE(wrapper.IsLoaded());
    EXPECT_EQ(QNM::Platform::CurrentDirectory(), before);
}

}  // namespace
