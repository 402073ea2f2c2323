// The installer's steps run as the executable runs them, in a private common data folder:
// writing the properties keeps the rest of the settings file, a refused property or a settings
// file that cannot be read leaves everything as it was, and the data removal takes the settings
// and the key file and nothing else.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "logging/LogKeys.h"
#include "service/InstallerSteps.h"
#include "service/ServiceInfo.h"
#include "support/IniFile.h"
#include "tests/common/PrivateTestEnvironment.h"

using QNM::Service::CommonSettingsFolder;
using QNM::Service::kServerSettingsFileName;
using QNM::Service::RunInstallerStep;

namespace {

// At namespace scope, so it is constructed before any test runs and one private folder serves the
// whole executable. SetUp() empties that folder between tests.
TavrixTest::PrivateTestEnvironment installerEnvironment("InstallerSteps", "installer-steps");

namespace fs = std::filesystem;

std::string SettingsPath() {
    return CommonSettingsFolder() + QNM::Platform::kPathSeparator + kServerSettingsFileName;
}

// Binary mode keeps the line ends as they are stored, so the tests compare exact bytes. A path
// that cannot be opened gives an empty string and no error of its own.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class InstallerSteps : public ::testing::Test {
protected:
    // The error_code overload keeps a failed removal from throwing. The refusal test also calls
    // this by hand, to start each of its cases from an empty folder.
    void SetUp() override {
        std::error_code ignored;
        fs::remove_all(fs::path(installerEnvironment.Folder()) / "Veltrana", ignored);
    }
    // RunInstallerStep() takes the whole command line, so the program name goes in front. If the
    // arguments are not taken for a step, the expectation here fails; the -1 alone would satisfy a
    // caller that only expects a code other than 0.
    static int Run(const std::vector<std::string>& arguments) {
        std::vector<std::string> command = {"TavrixRemoteService"};
        for (const std::string& argument : arguments) command.push_back(argument);
        const std::optional<int> code = RunInstallerStep(command);
        EXPECT_TRUE(code.has_value());
        return code.value_or(-1);
    }
};

TEST_F(InstallerSteps, PropertiesWrittenTheRestKept) {
    fs::create_directories(CommonSettingsFolder());
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the step reads it. The two adjacent literals join into the header "[Server Connection]".
    std::ofstream(SettingsPath(), std::ios::binary)
        << "; edited by hand\n[Server "
           "Connection]\nListeningPorts=8080\nSslCertificatePath=/x.pem\n";
    ASSERT_EQ(Run({"/applyInstallProperties", "LISTENINGPORTS=127.0.0.1:9000 ",
                   "ALLOWEDORIGINS= ", "DRIVERPATH=D:\\Drivers\\ "}),
              0);
    QNM::IniFile::IniFile settings(SettingsPath());
    EXPECT_EQ(settings.GetString("Server Connection", "ListeningPorts", ""), "127.0.0.1:9000");
    EXPECT_EQ(settings.GetString("Server Connection", "SslCertificatePath", ""), "/x.pem");
    // The file had no such section before, so the step has to add it.
    EXPECT_EQ(settings.GetString("Tavrix Options", "PathForLoadingTavrix", ""), "D:\\Drivers\\");
    // rfind with position 0 can match only at the start, so this checks that the hand-written
    // comment is still the first line.
    EXPECT_EQ(Read(SettingsPath()).rfind("; edited by hand\n", 0), 0u);
}

TEST_F(InstallerSteps, RefusedOrUnreadableLeavesEverythingAsItWas) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool settingsIsAFolder;  // a settings "file" that cannot be read
    };
    const Case cases[] = {
        {"a port that does not parse", {"/applyInstallProperties", "LISTENINGPORTS=eighty"}, false},
        {"an unknown property", {"/applyInstallProperties", "LISTENINGPORT=8080"}, false},
        {"the check alone",
         {"/checkInstallProperties", "ALLOWEDORIGINS=https://a.example/x"},
         false},
        {"a settings file that cannot be read",
         {"/applyInstallProperties", "LISTENINGPORTS=9000"},
         true},
    };
    for (const Case& c : cases) {
        // The framework runs SetUp() once per test, not once per case, so what the previous case
        // left is cleared here.
        SetUp();
        fs::create_directories(CommonSettingsFolder());
        const std::string before = "[Server Connection]\nListeningPorts=8080\n";
        if (c.settingsIsAFolder) {
            // A folder in the file's place cannot be read as a file, which forces the read error
            // without depending on access rights.
            fs::create_directories(SettingsPath());
        } else {
            std::ofstream(SettingsPath(), std::ios::binary) << before;
        }
        EXPECT_NE(Run(c.arguments), 0) << c.name;
        if (c.settingsIsAFolder) {
            EXPECT_TRUE(fs::is_directory(SettingsPath())) << c.name;
        } else {
            EXPECT_EQ(Read(SettingsPath()), before) << c.name;
        }
        // A refused step must not leave a half-finished neighbour file behind either.
        EXPECT_FALSE(fs::exists(SettingsPath() + ".new")) << c.name;
    }
}

TEST_F(InstallerSteps, RemoveDataTakesSettingsAndKeyFileOnly) {
    fs::create_directories(CommonSettingsFolder());
    std::ofstream(SettingsPath()) << "[Server Connection]\n";
    const fs::path keyFile = QNM::Logging::LogKeyFilePath();
    fs::create_directories(keyFile.parent_path());
    std::ofstream(keyFile) << "keys";
    // It lies in the same folder as the key file, so the test fails if the removal takes that
    // whole folder instead of the one file.
    const fs::path other = keyFile.parent_path() / "Default.ini";
    std::ofstream(other) << "[shared]";
    EXPECT_EQ(Run({"/removeData"}), 0);
    EXPECT_FALSE(fs::exists(CommonSettingsFolder()));
    EXPECT_FALSE(fs::exists(keyFile));
    EXPECT_TRUE(fs::exists(other));  // another product's logging settings stay
}

TEST_F(InstallerSteps, OtherArgumentsAreNoStep) {
    // Called directly, because Run() itself expects a result. An empty result means that the
    // arguments name no step, which is different from a step that failed.
    EXPECT_FALSE(RunInstallerStep({"TavrixRemoteService", "/registerService"}).has_value());
    EXPECT_FALSE(RunInstallerStep({"TavrixRemoteService", "--version"}).has_value());
    EXPECT_FALSE(RunInstallerStep({"TavrixRemoteService"}).has_value());
    // A known step with a surplus argument is still a step and returns an error code. An empty
    // result would become 0 here and fail the comparison.
    EXPECT_EQ(RunInstallerStep({"TavrixRemoteService", "/removeData", "x"}).value_or(0), 64);
}

}  // namespace
