// The Windows installer's properties: which values are refused (naming the property), and how
// they are written into the settings file so that the service's own reader finds them, keeping
// everything else of the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "service/InstallerProperties.h"
#include "service/SettingsFileEdit.h"
#include "support/IniFile.h"

using QNM::Service::InstallerPropertyProblems;
using QNM::Service::ParseInstallerProperties;
using QNM::Service::WithIniValue;
using QNM::Service::WithInstallerProperties;

namespace {

// One argument as the installer passes it, NAME=value, and whether it must pass the check.
struct PropertyCase {
    const char* argument;
    bool accepted;
};

// Parsing refuses nothing itself: even a misspelt name is handed on, so that
// InstallerPropertyProblems can report it.
TEST(InstallerProperties, ValuesAcceptedAndRefused) {
    // A port must lie within 1 to 65535, so 0 and 70000 fail. An origin is scheme, host and
    // perhaps a port, as a browser sends it, so even a final slash is refused. A driver path must
    // be absolute or start with ".\", and may hold no quote. The start mode is read without regard
    // to case.
    const PropertyCase cases[] = {
        {"LISTENINGPORTS=127.0.0.1:8080", true},
        {"LISTENINGPORTS=8080,127.0.0.1:8443s", true},
        {"LISTENINGPORTS=[::1]:9000", true},
        {"LISTENINGPORTS=", true},  // not given: the setting stays
        {"LISTENINGPORTS=eighty", false},
        {"LISTENINGPORTS=127.0.0.1:", false},
        {"LISTENINGPORTS=70000", false},
        {"LISTENINGPORTS=0", false},
        {"LISTENINGPORTS=127.0.0.1;8080", false},
        {"ALLOWEDORIGINS=https://teller.example.com", true},
        {"ALLOWEDORIGINS=https://a.example.com:8443, http://b.example.com", true},
        {"ALLOWEDORIGINS=https://teller.example.com/app", false},
        {"ALLOWEDORIGINS=https://teller.example.com/", false},
        {"ALLOWEDORIGINS=teller.example.com", false},
        {"ALLOWEDORIGINS=https://", false},
        {"DRIVERPATH=D:\\Drivers\\", true},
        {"DRIVERPATH=C:\\Program Files (x86)\\Veltrana\\Tavrix", true},
        {"DRIVERPATH=.\\driver", true},
        {"DRIVERPATH=\\\\server\\share\\driver", true},
        {"DRIVERPATH=Drivers", false},
        {"DRIVERPATH=D:\\Dri\"vers", false},
        {"STARTMODE=automatic", true},
        {"STARTMODE=Manual", true},
        {"STARTMODE=disabled", false},
        {"LISTENINGPORT=8080", false},  // misspelt
        {"LISTENINGPORTS", true},       // no value: not given
    };
    // Each argument is checked alone, so a problem can only come from its own row.
    for (const PropertyCase& c : cases) {
        const auto properties = ParseInstallerProperties({c.argument});
        const std::vector<std::string> problems = InstallerPropertyProblems(properties);
        EXPECT_EQ(problems.empty(), c.accepted) << c.argument;
        if (!problems.empty()) {
            // The name is the text before "=". Without a "=", find gives npos and substr keeps the
            // whole argument.
            const std::string name =
                std::string(c.argument).substr(0, std::string(c.argument).find('='));
            // The message must name the property, so that whoever runs the installer knows which
            // one to correct.
            EXPECT_NE(problems.front().find(name), std::string::npos) << problems.front();
        }
    }
}

// The property is built directly, without the parser, so the check itself has to find the break
// inside the value.
TEST(InstallerProperties, LineBreaksAreRefused) {
    // A line break would add a line, and so any setting, to the file.
    const auto problems = InstallerPropertyProblems(
        {{"ALLOWEDORIGINS", "https://a.example.com\r\nPathForLoadingTavrix=C:\\Temp"}});
    // One bad value gives one problem, although it holds both a carriage return and a line feed.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("ALLOWEDORIGINS"), std::string::npos);
}

// Only the blank goes; the backslash before it belongs to the value and stays.
TEST(InstallerProperties, BlanksAroundAValueAreDropped) {
    // The installer hands "DRIVERPATH=D:\Drivers\ " (a blank keeps the last backslash from
    // quoting the closing quote of the command line).
    const auto properties = ParseInstallerProperties({"DRIVERPATH=D:\\Drivers\\ "});
    ASSERT_EQ(properties.size(), 1u);
    EXPECT_EQ(properties[0].value, "D:\\Drivers\\");
}

// The texts are whole files, so a change anywhere outside the edited line shows up too.
struct EditCase {
    const char* name;
    std::string before;
    std::string after;
};

// The key is found without regard to case, and its line is written anew in the given spelling:
// "listeningports = 8080" becomes "ListeningPorts=9000". A missing key goes after the section's
// last key, before the blank line, or straight under the header if the section has none. A missing
// section is added at the end of the file. New lines take the line ends the file already uses.
TEST(SettingsFileEdit, OneValueChangedTheRestKept) {
    const EditCase cases[] = {
        {"empty file", "", "[Server Connection]\nListeningPorts=9000\n"},
        {"key replaced, comments kept",
         "; ports\n[Server Connection]\n; where\nlisteningports = 8080\nAllowedOrigins=\n",
         "; ports\n[Server Connection]\n; where\nListeningPorts=9000\nAllowedOrigins=\n"},
        {"key added after the section's last key",
         "[Server Connection]\nAllowedOrigins=x\n\n[Tavrix Options]\nPathForLoadingTavrix=\n",
         "[Server Connection]\nAllowedOrigins=x\nListeningPorts=9000\n\n[Tavrix "
         "Options]\nPathForLoadingTavrix=\n"},
        {"same key in another section untouched", "[Tavrix Options]\nListeningPorts=1\n",
         "[Tavrix Options]\nListeningPorts=1\n[Server Connection]\nListeningPorts=9000\n"},
        {"commented key stays a comment", "[Server Connection]\n;ListeningPorts=1\n",
         "[Server Connection]\nListeningPorts=9000\n;ListeningPorts=1\n"},
        {"last line without line end", "[Server Connection]\nA=1",
         "[Server Connection]\nA=1\nListeningPorts=9000\n"},
        {"Windows line ends kept", "[Server Connection]\r\nListeningPorts=1\r\nA=2\r\n",
         "[Server Connection]\r\nListeningPorts=9000\r\nA=2\r\n"},
    };
    for (const EditCase& c : cases) {
        std::string before = c.before;
        std::string expected = c.after;
#if defined(_WIN32)
        // An empty file gets Windows line ends on Windows.
        if (before.empty()) expected = "[Server Connection]\r\nListeningPorts=9000\r\n";
#endif
        EXPECT_EQ(WithIniValue(before, "Server Connection", "ListeningPorts", "9000"), expected)
            << c.name;
    }
}

// Takes the values the whole way: parsed, checked, written into a settings text, saved, and read
// back with IniFile. A key or section name that differs between writer and reader would show here.
TEST(InstallerProperties, TheServiceReadsWhatIsWritten) {
    // The process id keeps runs at the same time from sharing the file.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("tavrix-installer-" + std::to_string(QNM::Platform::CurrentProcessId()) + ".ini");
    // Holds one key to replace, two that no property touches, and none for the origins or the
    // driver path, which must be added.
    const std::string shipped =
        "[Server Connection]\nListeningPorts=127.0.0.1:8080\nSslCertificatePath=C:\\cert.pem\n"
        "[Tavrix Options]\nDriverStartTimeout=30\n";
    // Two values end in a blank, and one has a blank inside that must survive.
    const auto properties = ParseInstallerProperties(
        {"LISTENINGPORTS=8443s ", "ALLOWEDORIGINS=https://teller.example.com",
         "DRIVERPATH=D:\\Scanner Driver\\ ", "STARTMODE=manual"});
    ASSERT_TRUE(InstallerPropertyProblems(properties).empty());
    // Binary mode writes the line ends exactly as produced, and the stream is closed before the
    // file is read.
    std::ofstream(file, std::ios::binary) << WithInstallerProperties(shipped, properties);
    QNM::IniFile::IniFile settings(file.string());
    EXPECT_EQ(settings.GetString("Server Connection", "ListeningPorts", ""), "8443s");
    EXPECT_EQ(settings.GetString("Server Connection", "AllowedOrigins", ""),
              "https://teller.example.com");
    // No property was given for this key, so its value must come through unchanged.
    EXPECT_EQ(settings.GetString("Server Connection", "SslCertificatePath", ""), "C:\\cert.pem");
    // The property and the key have different names: DRIVERPATH is stored as PathForLoadingTavrix,
    // in another section than the ports.
    EXPECT_EQ(settings.GetString("Tavrix Options", "PathForLoadingTavrix", ""),
              "D:\\Scanner Driver\\");
    EXPECT_EQ(settings.GetString("Tavrix Options", "DriverStartTimeout", ""), "30");
    // The start-up mode is the service manager's, not a setting of the file.
    EXPECT_EQ(settings.GetKeyNames("Server Connection").size(), 3u);
    // The time limit that was there and the added driver path. A start mode written here by
    // mistake would make three.
    EXPECT_EQ(settings.GetKeyNames("Tavrix Options").size(), 2u);
    std::filesystem::remove(file);
}

}  // namespace
