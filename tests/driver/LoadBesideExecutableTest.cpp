// The wrapper's second load place: the library beside the executable, found with a wrong
// configured folder; the current directory is the library's folder while it is loaded and the
// one before the load once it is unloaded.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "driver/TavrixDllWrapper.h"
#include "platform/Paths.h"
#include "tests/driver/TestDriverControl.h"

namespace {

TEST(LoadBesideExecutableTest, FindsTheLibraryBesideTheExecutableAndRestoresTheCurrentDirectory) {
    const std::string beside =
        platform::ExecutableFolder() + platform::kPathSeparator + platform::kDriverLibraryFileName;
    TestDriverControl control(beside);
    const std::string elsewhere = std::filesystem::temp_directory_path().string();
    ASSERT_TRUE(platform::ChangeCurrentDirectory(elsewhere));
    const std::string current = platform::CurrentDirectory();
    struct Case {
        const char* configured;
    };
    const std::string missing = platform::NativePath("/nonexistent/folder");
    for (const Case& c : {Case{missing.c_str()}, Case{""}, Case{"Drivers"}, Case{"."}}) {
        SCOPED_TRACE(c.configured);
        control.Call<void>("TestDriver_Reset");
        TavrixDllWrapper wrapper;
        EXPECT_TRUE(wrapper.Load(c.configured));
        EXPECT_EQ(platform::CurrentDirectory(), platform::ExecutableFolder());
        // The library that was loaded is the one beside the executable: it was started up.
        EXPECT_EQ(control.Count("TestDriver_DllStartUpCalls"), 1);
        EXPECT_TRUE(wrapper.UnLoad());
        EXPECT_EQ(control.Count("TestDriver_DllShutDownCalls"), 1);
        EXPECT_EQ(platform::CurrentDirectory(), current);
    }
}

}  // namespace
