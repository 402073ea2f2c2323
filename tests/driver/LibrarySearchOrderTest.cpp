// The process's library search order, set as every program sets it first thing: a library
// named without a folder is never taken from the current directory, while a full path still
// loads. Two copies of a small library in a temporary folder that becomes the current one:
// the first is looked up before the order is set, the second after.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/DynamicLoader.h"
#include "platform/Paths.h"

namespace {

TEST(LibrarySearchOrderTest, ABareNameIsNeverTakenFromTheCurrentDirectory) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / "tavrix-library-search-test";
    fs::remove_all(folder);
    fs::create_directories(folder);
#if defined(_WIN32)
    const std::string before = "probe-before.dll";
    const std::string after = "probe-after.dll";
    // The system's own order, without the call, searches the current directory.
    constexpr bool kFoundBeforeTheOrderIsSet = true;
#else
    const std::string before = "libprobe-before.so";
    const std::string after = "libprobe-after.so";
    constexpr bool kFoundBeforeTheOrderIsSet = false;  // dlopen never looks there
#endif
    fs::copy_file(TEST_PROBE_LIBRARY, folder / before);
    fs::copy_file(TEST_PROBE_LIBRARY, folder / after);
    const std::string previous = QNM::Platform::CurrentDirectory();
    ASSERT_TRUE(QNM::Platform::ChangeCurrentDirectory(folder.string()));

    std::string error;
    QNM::Platform::LibraryHandle found = QNM::Platform::LoadLibraryFile(before, error);
    EXPECT_EQ(found != nullptr, kFoundBeforeTheOrderIsSet) << error;
    QNM::Platform::FreeLibraryHandle(found, error);

    error.clear();
    ASSERT_TRUE(QNM::Platform::UseSafeLibrarySearchOrder(error)) << error;
    found = QNM::Platform::LoadLibraryFile(after, error);
    EXPECT_EQ(found, nullptr) << "a bare name was taken from the current directory";
    EXPECT_NE(error.find(after), std::string::npos) << error;
    QNM::Platform::FreeLibraryHandle(found, error);

    // A full path still loads.
    error.clear();
    const std::string full = (folder / after).string();
    found = QNM::Platform::LoadLibraryFile(full, error);
    EXPECT_NE(found, nullptr) << error;
    QNM::Platform::FreeLibraryHandle(found, error);

    ASSERT_TRUE(QNM::Platform::ChangeCurrentDirectory(previous));
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace
