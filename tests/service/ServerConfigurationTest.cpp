// The embedded server's option list from the settings file, the settings file lookup and the
// version text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "service/ServerConfiguration.h"
#include "service/ServiceInfo.h"

namespace {

namespace fs = std::filesystem;

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        m_Folder = fs::temp_directory_path() /
                   ("tavrix-config-" + std::to_string(::getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_Folder);
        m_Path = (m_Folder / "TavrixServerConfig.ini").string();
    }
    void TearDown() override { fs::remove_all(m_Folder); }

    void Write(const std::string& text) { std::ofstream(m_Path) << text; }

    fs::path m_Folder;
    std::string m_Path;
};

using Options = std::vector<std::string>;

TEST_F(SettingsFile, OptionListFromSectionServerConnection) {
    const Options fixed = {"num_threads", "1", "tcp_nodelay", "1"};
    struct Case {
        std::string file;
        Options expected;
    };
    const std::vector<Case> cases = {
        {"", fixed},
        {"[Server Connection]\nListeningPorts=9000\n",
         {"listening_ports", "9000", "num_threads", "1", "tcp_nodelay", "1"}},
        {"[server connection]\n  listeningports = 127.0.0.1:9000,9443s  \nAccessLogFile=\n",
         {"listening_ports", "127.0.0.1:9000,9443s", "num_threads", "1", "tcp_nodelay", "1"}},
        {"[Server Connection]\nSslCertificatePath=/etc/c.pem\nErrorLogFile=/tmp/e.log\n"
         "AccessLogFile=/tmp/a.log\nAccessControlList=-0.0.0.0/0,+127.0.0.1\n"
         "ListeningPorts=8443s\n",
         {"listening_ports", "8443s", "access_control_list", "-0.0.0.0/0,+127.0.0.1",
          "access_log_file", "/tmp/a.log", "error_log_file", "/tmp/e.log", "ssl_certificate",
          "/etc/c.pem", "num_threads", "1", "tcp_nodelay", "1"}},
        {"[Other]\nListeningPorts=1\n[Tavrix Options]\nPathForLoadingTavrix=.\n", fixed},
        {"[Server Connection]\nnum_threads=50\nListeningPorts=1\n",
         {"listening_ports", "1", "num_threads", "1", "tcp_nodelay", "1"}},
    };
    for (const Case& c : cases) {
        Write(c.file);
        ServerConfiguration configuration(m_Path);
        EXPECT_EQ(configuration.BuildOptions(), c.expected) << c.file;
        EXPECT_EQ(configuration.BuildOptions(), c.expected) << "second build: " << c.file;
    }
}

TEST_F(SettingsFile, MissingFileGivesFixedOptionsAndIsCreatedEmpty) {
    ServerConfiguration configuration(m_Path);
    EXPECT_EQ(configuration.BuildOptions(), (Options{"num_threads", "1", "tcp_nodelay", "1"}));
    EXPECT_TRUE(fs::exists(m_Path));
    EXPECT_EQ(fs::file_size(m_Path), 0u);
}

TEST_F(SettingsFile, AllowedOrigins) {
    const std::vector<std::pair<std::string, Options>> cases = {
        {"", {}},
        {"[Server Connection]\nAllowedOrigins=\n", {}},
        {"[Server Connection]\nAllowedOrigins=https://a.example\n", {"https://a.example"}},
        {"[Server Connection]\nallowedorigins = https://a.example, http://localhost:3000 ,,x\n",
         {"https://a.example", "http://localhost:3000", "x"}},
        {"[Server Connection]\nAllowedOrigins=https://a.example http://b.example\n",
         {"https://a.example", "http://b.example"}},
    };
    for (const auto& [file, expected] : cases) {
        Write(file);
        EXPECT_EQ(ServerConfiguration(m_Path).AllowedOrigins(), expected) << file;
    }
}

TEST_F(SettingsFile, SettingsFileLookupFallsBackToTheCommonDataFolder) {
    // The test executable's folder holds no such file: the common data folder is used.
    ::setenv("TAVRIX_COMMON_DATA_DIR", m_Folder.c_str(), 1);
    EXPECT_EQ(GetOptionsFile("NoSuchSettings.ini"),
              m_Folder.string() + "/Veltrana/Tavrix/Tavrix Remote/NoSuchSettings.ini");
    ::unsetenv("TAVRIX_COMMON_DATA_DIR");
    EXPECT_EQ(GetOptionsFile("NoSuchSettings.ini"),
              "/var/lib/Veltrana/Tavrix/Tavrix Remote/NoSuchSettings.ini");
}

TEST(ServerVersion, IsTheFixedVersionText) {
    EXPECT_EQ(webserver_version(), "2.2.1.9");
}

}  // namespace
