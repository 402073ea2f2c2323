// The embedded server's option list from the settings file, the settings file lookup and the
// version text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "service/DriverBounds.h"
#include "service/ServerConfiguration.h"
#include "service/ServiceInfo.h"
#include "tests/common/PrivateTestEnvironment.h"

using QNM::Service::GetOptionsFile;
using QNM::Service::ReadDriverSettings;
using QNM::Service::ServerConfiguration;
using QNM::Service::SettingsFileShown;
using QNM::Service::webserver_version;
using QNM::Session::DriverSettings;

namespace {

namespace fs = std::filesystem;

// The folder's name joins the process id and the test's name, so tests running side by side do not
// share files. SetUp() only chooses m_Path and does not create the file; a test that needs one
// calls Write() before it builds a ServerConfiguration.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        m_Folder = fs::temp_directory_path() /
                   ("tavrix-config-" + std::to_string(QNM::Platform::CurrentProcessId()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_Folder);
        m_Path = (m_Folder / "TavrixServerConfig.ini").string();
    }
    void TearDown() override { fs::remove_all(m_Folder); }

    // Opening the stream truncates the file, so each case replaces the text of the one before. The
    // stream closes at the end of the statement, which makes the text complete for the reader that
    // follows, and an empty text still creates the file.
    void Write(const std::string& text) { std::ofstream(m_Path) << text; }

    fs::path m_Folder;
    std::string m_Path;
};

using Options = std::vector<std::string>;

TEST_F(SettingsFile, OptionListFromSectionServerConnection) {
    // Names and values alternate in one flat list. This is the result when the file sets nothing
    // usable: the loopback port, then the two options that follow in every case.
    const Options fixed = {
        "listening_ports", "127.0.0.1:8080", "num_threads", "4", "tcp_nodelay", "1"};
    struct Case {
        std::string file;
        Options expected;
    };
    // The comparison includes the order. The options come out in a fixed order, whatever the order
    // in the file: in the fourth case ListeningPorts is the last line but the first option.
    // Section and key names match in any letter case, blanks around a value are dropped, and an
    // empty AccessLogFile gives no option. A server option written under its own name, as
    // num_threads=50, has no effect and 4 stays.
    const std::vector<Case> cases = {
        {"", fixed},
        {"[Server Connection]\nListeningPorts=9000\n",
         {"listening_ports", "9000", "num_threads", "4", "tcp_nodelay", "1"}},
        {"[server connection]\n  listeningports = 127.0.0.1:9000,9443s  \nAccessLogFile=\n",
         {"listening_ports", "127.0.0.1:9000,9443s", "num_threads", "4", "tcp_nodelay", "1"}},
        {"[Server Connection]\nSslCertificatePath=/etc/c.pem\nErrorLogFile=/tmp/e.log\n"
         "AccessLogFile=/tmp/a.log\nAccessControlList=-0.0.0.0/0,+127.0.0.1\n"
         "ListeningPorts=8443s\n",
         {"listening_ports", "8443s", "access_control_list", "-0.0.0.0/0,+127.0.0.1",
          "access_log_file", "/tmp/a.log", "error_log_file", "/tmp/e.log", "ssl_certificate",
          "/etc/c.pem", "num_threads", "4", "tcp_nodelay", "1"}},
        {"[Other]\nListeningPorts=1\n[Tavrix Options]\nPathForLoadingTavrix=.\n", fixed},
        {"[Server Connection]\nnum_threads=50\nListeningPorts=1\n",
         {"listening_ports", "1", "num_threads", "4", "tcp_nodelay", "1"}},
    };
    for (const Case& c : cases) {
        Write(c.file);
        ServerConfiguration configuration(m_Path);
        EXPECT_EQ(configuration.BuildOptions(), c.expected) << c.file;
        // Building must not change the configuration: a list that was kept and appended to would
        // come out doubled here.
        EXPECT_EQ(configuration.BuildOptions(), c.expected) << "second build: " << c.file;
    }
}

TEST_F(SettingsFile, MissingFileGivesLoopbackAndFixedOptionsAndIsCreatedEmpty) {
    // Write() is not called, so the file does not exist when the configuration is built.
    ServerConfiguration configuration(m_Path);
    EXPECT_EQ(configuration.BuildOptions(), (Options{"listening_ports", "127.0.0.1:8080",
                                                     "num_threads", "4", "tcp_nodelay", "1"}));
    EXPECT_TRUE(fs::exists(m_Path));
    EXPECT_EQ(fs::file_size(m_Path), 0u);
    // The file that was just created is empty, and an empty file counts as sound, so a first start
    // gives no warning.
    EXPECT_EQ(configuration.Warnings(), Options{});
}

// Each likely mistake gives its warning lines; a sound file gives none.
TEST_F(SettingsFile, WarningsNameTheFileAndWhatIsUsedInstead) {
    struct Case {
        const char* what;
        std::string file;
        std::vector<std::string> expected;  // one entry per warning line: a text it contains
    };
    // Any warning that contains the words "settings file" must also carry this text, so that the
    // reader learns which address is really in use.
    const std::string noKeys = "using the built-in settings instead: listening on 127.0.0.1:8080";
    const std::vector<Case> cases = {
        {"empty", "", {}},
        {"comments only", "; settings\n# none yet\n\n", {}},
        {"loopback", "[Server Connection]\nListeningPorts=127.0.0.1:9000,[::1]:9001\n", {}},
        {"localhost", "[Server Connection]\nListeningPorts=localhost:9000\n", {}},
        {"only an access log", "[Server Connection]\nAccessLogFile=/tmp/a.log\n", {}},
        {"misspelt key",
         "[Server Connection]\nListeningPort=9000\n",
         {"keys found: \"ListeningPort\")"}},
        {"empty values",
         "[Server Connection]\nListeningPorts=\nAllowedOrigins=\n",
         {"keys found: \"ListeningPorts\", \"AllowedOrigins\")"}},
        {"no header",
         "ListeningPorts=9000\n",
         {"(no section header; keys outside a section: \"ListeningPorts\")"}},
        {"missing bracket",
         "[Server Connection\nListeningPorts=9000\n",
         {"has no section [Server Connection] (no section header; keys outside a section: "
          "\"ListeningPorts\")"}},
        {"other section",
         "[Tavrix Options]\nPathForLoadingTavrix=/opt\n",
         {"(sections found: \"Tavrix Options\")"}},
        {"garbage",
         std::string("\x01\x02[\xFF\x7F]\n\x10=\x11\n"),
         {"(no section header; keys outside a section: \"?\")"}},
        {"every address",
         "[Server Connection]\nListeningPorts=9000\n",
         {"beyond the loopback interface (0.0.0.0:9000) without AllowedOrigins"}},
        {"every address of both families",
         "[Server Connection]\nListeningPorts=+9000,127.0.0.1:9001\n",
         {"beyond the loopback interface ([::]:9000) without AllowedOrigins"}},
        {"one address beyond loopback",
         "[Server Connection]\nListeningPorts=127.0.0.1:9000,192.168.1.5:9443s\n",
         {"beyond the loopback interface (192.168.1.5:9443) without AllowedOrigins"}},
        {"every address with origins",
         "[Server Connection]\nListeningPorts=9000\nAllowedOrigins=https://teller.example\n",
         {}},
        {"ports separated by a semicolon (the server's own error follows)",
         "[Server Connection]\nListeningPorts=127.0.0.1;9090\n",
         {}},
        {"origin with a trailing slash",
         "[Server Connection]\nListeningPorts=127.0.0.1:9000\n"
         "AllowedOrigins=https://teller.example.com/\n",
         {"AllowedOrigins entry \"https://teller.example.com/\" in section [Server Connection] "
          "of "}},
        {"origins with a path, a query and a fragment",
         "[Server Connection]\nListeningPorts=127.0.0.1:9000\n"
         "AllowedOrigins=https://a.example/teller,http://b.example:81?x=1 https://c.example#top\n",
         {"compared as \"https://a.example\"", "compared as \"http://b.example:81\"",
          "compared as \"https://c.example\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(c.file);
        ServerConfiguration configuration(m_Path);
        const std::vector<std::string> warnings = configuration.Warnings();
        // It has to stop the test on a difference, because the loop below uses the same index for
        // both lists and would read past the end of the shorter one.
        ASSERT_EQ(warnings.size(), c.expected.size()) << ::testing::PrintToString(warnings);
        for (std::size_t i = 0; i < warnings.size(); ++i) {
            EXPECT_EQ(warnings[i].rfind("WARNING: ", 0), 0u) << warnings[i];
            EXPECT_NE(warnings[i].find(m_Path), std::string::npos) << warnings[i];
            EXPECT_NE(warnings[i].find(c.expected[i]), std::string::npos) << warnings[i];
            // Warnings about addresses or origins concern a file whose keys are in use, so the
            // text about built-in settings is required only of this kind.
            if (warnings[i].find("settings file") != std::string::npos) {
                EXPECT_NE(warnings[i].find(noKeys), std::string::npos) << warnings[i];
            }
        }
    }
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
    const std::string below =
        QNM::Platform::NativePath("/Veltrana/Tavrix/Tavrix Remote/NoSuchSettings.ini");
    {
        // It holds only to the end of this block, so the lookup below does not see the test's
        // folder.
        const TavrixTest::ScopedEnvironmentValue data("TAVRIX_COMMON_DATA_DIR", m_Folder.string());
        EXPECT_EQ(GetOptionsFile("NoSuchSettings.ini"), m_Folder.string() + below);
    }
    // Without the variable the lookup has to use the platform's own common data folder.
    const TavrixTest::ScopedEnvironmentValue data("TAVRIX_COMMON_DATA_DIR", std::nullopt);
    EXPECT_EQ(GetOptionsFile("NoSuchSettings.ini"), QNM::Platform::CommonDataFolder() + below);
#if !defined(_WIN32)
    // The expectation above takes its folder from the same platform layer as the lookup, so both
    // could change together unnoticed. The literal path pins the real location.
    EXPECT_EQ(GetOptionsFile("NoSuchSettings.ini"),
              "/var/lib/Veltrana/Tavrix/Tavrix Remote/NoSuchSettings.ini");
#endif
}

// What the start hands to the driver session: read once, here, from section [Tavrix Options].
TEST_F(SettingsFile, DriverSettingsFromSectionTavrixOptions) {
    struct Case {
        std::string file;
        std::string libraryPath;
        std::string accessCode;
    };
    // A missing key gives an empty library path but a built-in access code, which a value in the
    // file replaces. Key names match in any letter case. In the last case the path stands in the
    // wrong section and is ignored.
    const std::vector<Case> cases = {
        {"", "", "KMW47TQZ83XRJ"},
        {"[Tavrix Options]\nPathForLoadingTavrix=/opt/scanner\n", "/opt/scanner", "KMW47TQZ83XRJ"},
        {"[Tavrix Options]\nsuppressdialogsaccesscode = ZZ11YY22XX33W\n", "", "ZZ11YY22XX33W"},
        {"[Server Connection]\nPathForLoadingTavrix=/elsewhere\n", "", "KMW47TQZ83XRJ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Write(c.file);
        const DriverSettings settings = ReadDriverSettings(m_Path);
        EXPECT_EQ(settings.libraryPath, c.libraryPath);
        EXPECT_EQ(settings.suppressDialogsAccessCode, c.accessCode);
        // The version does not come from the file, so it is the same in each case, the empty file
        // included.
        EXPECT_EQ(settings.serverVersion, webserver_version());
    }
}

TEST(ServerVersion, IsTheFixedVersionText) {
    // The text is compared literally, so a change of the version has to be made here as well.
    EXPECT_EQ(webserver_version(), "2.2.1.9");
}

// What is compared with a browser's Origin header, and how the embedded server's messages name
// the settings.
TEST_F(SettingsFile, OriginsAreComparedWithoutPathAndServerOptionsGetOurNames) {
    Write(
        "[Server Connection]\nAllowedOrigins=https://teller.example.com/, http://x.example:8000\n");
    // The slash at the end is removed, since a browser's Origin header carries none and the entry
    // would never match. The port is part of an origin and stays.
    EXPECT_EQ(ServerConfiguration(m_Path).AllowedOrigins(),
              (Options{"https://teller.example.com", "http://x.example:8000"}));

    struct Case {
        const char* server;
        const char* shown;
        // Whether a server option was found in the message and replaced by the setting's name.
        bool named;
    };
    // Only whole option names are replaced: ssl_certificate becomes SslCertificatePath and loses
    // the dash in front, but ssl_certificate_chain, which begins with the same letters, stays as
    // it is. A message that names no option comes back unchanged.
    const Case cases[] = {
        {"Initializing SSL failed: -ssl_certificate is not set",
         "Initializing SSL failed: SslCertificatePath is not set", true},
        {"abc: invalid port spec (entry 1). Expecting list of: [IP_ADDRESS:]PORT[s|r] for "
         "listening_ports",
         "abc: invalid port spec (entry 1). Expecting list of: [IP_ADDRESS:]PORT[s|r] for "
         "ListeningPorts",
         true},
        {"ssl_certificate_chain: cannot open", "ssl_certificate_chain: cannot open", false},
        {"cannot bind to 127.0.0.1:8080: 98 (Address already in use)",
         "cannot bind to 127.0.0.1:8080: 98 (Address already in use)", false},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected value, so the check fails if the function leaves
        // the flag unwritten, for true and for false alike.
        bool named = !c.named;
        EXPECT_EQ(ServerConfiguration::WithSettingNames(c.server, &named), c.shown);
        EXPECT_EQ(named, c.named) << c.server;
    }
}

// Messages name the file behind a link, the one an administrator edits.
TEST_F(SettingsFile, SettingsFileShownIsTheLinksTarget) {
    // The target has to exist, because fs::canonical() below fails on a missing path.
    Write("");
    const std::string link = (m_Folder / "link.ini").string();
    std::error_code error;
    fs::create_symlink(m_Path, link, error);
    // Creating a link can need rights that the account lacks, on Windows for example. The test is
    // then skipped instead of failed, and TearDown() still removes the folder.
    if (error) GTEST_SKIP() << "no symbolic links here: " << error.message();
    // The expected side is made canonical too, because the temporary folder may itself be reached
    // through a link.
    EXPECT_EQ(SettingsFileShown(link), fs::canonical(m_Path).string());
    // A path that is no link comes back exactly as given, and so does a missing file below,
    // without an error.
    EXPECT_EQ(SettingsFileShown(m_Path), m_Path);
    const std::string missing = (m_Folder / "missing.ini").string();
    EXPECT_EQ(SettingsFileShown(missing), missing);
}

}  // namespace
