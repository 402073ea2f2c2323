// Where the TLS libraries come from on Windows: by their full path beside the executable, never
// from the current directory (a service's is the system folder) or PATH. The test program has a
// folder of its own; a stand-in library named as the TLS library lies in the current directory,
// and then beside the executable.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/DynamicLoader.h"
#include "platform/Paths.h"
#include "service/TlsLibraries.h"

using QNM::Service::PrepareTlsLibraries;

namespace {

namespace fs = std::filesystem;

TEST(TlsLibrariesTest, TheTlsLibrariesAreTakenFromBesideTheExecutableOnly) {
#if !defined(_WIN32)
    GTEST_SKIP() << "Linux takes the system's TLS libraries by name";
#else
    const std::string ssl = sizeof(void*) == 8 ? "libssl-3-x64.dll" : "libssl-3.dll";
    const std::string crypto = sizeof(void*) == 8 ? "libcrypto-3-x64.dll" : "libcrypto-3.dll";
    const fs::path besideFolder = QNM::Platform::ExecutableFolder();
    std::error_code ignored;
    fs::remove(besideFolder / ssl, ignored);
    fs::remove(besideFolder / crypto, ignored);
    const fs::path current = fs::temp_directory_path() / "tavrix-tls-libraries-test";
    fs::remove_all(current, ignored);
    fs::create_directories(current);
    fs::copy_file(TEST_STAND_IN_LIBRARY, current / ssl);
    fs::copy_file(TEST_STAND_IN_LIBRARY, current / crypto);
    const std::string previous = QNM::Platform::CurrentDirectory();
    ASSERT_TRUE(QNM::Platform::ChangeCurrentDirectory(current.string()));

    // Nothing beside the executable: the one in the current directory is not taken.
    const std::string besideSsl = (besideFolder / ssl).string();
    std::string problem = PrepareTlsLibraries();
    EXPECT_TRUE(problem.starts_with("the TLS library " + besideSsl + " cannot be loaded ("))
        << problem;

    // The stand-ins beside the executable are the ones loaded (and found lacking).
    fs::copy_file(TEST_STAND_IN_LIBRARY, besideFolder / ssl);
    fs::copy_file(TEST_STAND_IN_LIBRARY, besideFolder / crypto);
    problem = PrepareTlsLibraries();
    EXPECT_TRUE(problem.starts_with("the TLS library " + besideSsl + " lacks OPENSSL_init_ssl"))
        << problem;
    // The embedded server's own load by the bare name gets the library loaded from there, not
    // the one in the current directory.
    std::string error;
    const QNM::Platform::LibraryHandle byName = QNM::Platform::LoadLibraryFile(ssl, error);
    EXPECT_EQ(QNM::Platform::LibraryFilePath(byName), besideSsl) << error;

    ASSERT_TRUE(QNM::Platform::ChangeCurrentDirectory(previous));
    // (The stand-ins stay loaded until the program ends, as the TLS libraries do.)
    fs::remove_all(current, ignored);
#endif
}

}  // namespace
