// The texts the service prints while it starts: the listening ports taken apart, the ready
// line, the warning when the driver library is not the one the settings name, the embedded
// server's reason for a failed start, and the health answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/abi/TavrixDriver.h"
#include "platform/ErrorText.h"
#include "service/ListeningPorts.h"
#include "service/StartupReport.h"
#include "websocket/HealthEndpoint.h"

using QNM::Driver::DriverLoadReport;
using QNM::Service::DriverFallbackWarning;
using QNM::Service::IsLoopbackOnly;
using QNM::Service::ListeningPort;
using QNM::Service::ParseListeningPorts;
using QNM::Service::ReadyLine;
using QNM::Service::StartFailureReason;
using QNM::Service::UrlHost;
using QNM::WebSocket::HealthEndpoint;
using QNM::WebSocket::HealthSnapshot;

namespace {

// Each row pairs a setting text with four parallel lists in which index i describes the i-th
// entry, so the lists of a row must have the same length.
TEST(ListeningPorts, EntriesAsTheServerReadsThem) {
    struct Case {
        const char* text;
        std::vector<std::string> hosts;  // as a URL shows them
        // The number alone, kept as text: "+8080r" gives "8080", without the plus sign or the
        // letter.
        std::vector<std::string> ports;
        std::vector<bool> tls;
        std::vector<bool> loopback;
    };
    const Case cases[] = {
        {"8080", {"0.0.0.0"}, {"8080"}, {false}, {false}},
        {"127.0.0.1:8080", {"127.0.0.1"}, {"8080"}, {false}, {true}},
        {" 127.0.0.1:9000 , 8443s ,",
         {"127.0.0.1", "0.0.0.0"},
         {"9000", "8443"},
         {false, true},
         {true, false}},
        {"[::1]:9000,[::]:9001",
         {"[::1]", "[::]"},
         {"9000", "9001"},
         {false, false},
         {true, false}},
        {"+8080r", {"[::]"}, {"8080"}, {false}, {false}},
        {"localhost:1", {"localhost"}, {"1"}, {false}, {true}},
        {"127.8.9.10:0s", {"127.8.9.10"}, {"0"}, {true}, {true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::vector<ListeningPort> entries = ParseListeningPorts(c.text);
        // Stops the test on a wrong count, because the loop below indexes the expected lists by
        // the number of parsed entries and would read past their end if there were more.
        ASSERT_EQ(entries.size(), c.hosts.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(UrlHost(entries[i]), c.hosts[i]);
            EXPECT_EQ(entries[i].port, c.ports[i]);
            EXPECT_EQ(entries[i].tls, c.tls[i]);
            EXPECT_EQ(IsLoopbackOnly(entries[i]), c.loopback[i]);
        }
    }
}

// A load report as the wrapper makes it: `first` is the file the setting names, `failure` the
// loader's reason it did not load (empty when it did), `loaded` the file loaded in the end.
DriverLoadReport Loaded(const std::string& setting, const std::string& first,
                        const std::string& failure, const std::string& loaded,
                        const std::string& version) {
    DriverLoadReport report;
    report.setting = setting;
    report.firstFile = first;
    report.firstFailure = failure;
    report.loadedFrom = loaded;
    report.version = version;
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // test: "Vendor 4.2" yields false, and kSimulatorVersion yields true because it is built from
    // the same prefix.
    report.simulator = version.rfind(TAVRIX_SIMULATOR_VERSION_PREFIX, 0) == 0;
    return report;
}

const std::string kSimulatorVersion = TAVRIX_SIMULATOR_VERSION_PREFIX "1.0.0.0";

TEST(StartupReport, ReadyLine) {
    // Common start of the line for every row of the table. The entry with the suffix s appears as
    // wss, and the note in brackets belongs to that entry alone, as the other is a loopback
    // address.
    const std::string twoPorts =
        "TavrixRemoteService ready: listening on ws://127.0.0.1:41000/, wss://0.0.0.0:8443/ "
        "(every address); ";
    struct Case {
        const char* what;
        DriverLoadReport driver;
        std::string expected;  // after the addresses
    };
    // The row with the long text shows how a version is cleaned and cut: the line feed becomes a
    // question mark, and of the 83 characters the first 64 remain (3 for a?b and 61 times v),
    // followed by three dots. In the last row no file was loaded, and the failure text "gone"
    // stays out of the line.
    const Case cases[] = {
        {"the simulator",
         Loaded("", "/p/libTavrix.so", "", "/opt/t/libTavrix.so", kSimulatorVersion),
         "driver library loaded from /opt/t/libTavrix.so (the simulated scanner)"},
        {"a scanner's driver",
         Loaded("/opt/t", "/opt/t/libTavrix.so", "", "/opt/t/libTavrix.so", "Vendor 4.2"),
         "driver library loaded from /opt/t/libTavrix.so (a scanner's driver, version \"Vendor "
         "4.2\")"},
        {"control characters and a long text",
         Loaded("", "/p/libTavrix.so", "", "/d/libTavrix.so", "a\nb" + std::string(80, 'v')),
         "driver library loaded from /d/libTavrix.so (a scanner's driver, version \"a?b" +
             std::string(61, 'v') + "...\")"},
        {"without a version text", Loaded("", "/p/libTavrix.so", "", "/d/libTavrix.so", ""),
         "driver library loaded from /d/libTavrix.so (a scanner's driver, no version text)"},
        {"not loaded", Loaded("", "/p/libTavrix.so", "gone", "", ""),
         "driver library not loaded, running without a scanner"},
    };
    // Port 0 lets the system choose a port, so the configured text cannot tell where clients
    // connect; the line must show the 41000 passed in as the server's port.
    const auto ports = ParseListeningPorts("127.0.0.1:0,8443s");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReadyLine(ports, {{41000, false}, {8443, true}}, c.driver),
                  twoPorts + c.expected);
    }
    // Ports the server does not list one by one are shown as configured.
    EXPECT_EQ(
        ReadyLine(ParseListeningPorts("+9000"), {{9000, false}, {9000, false}}, DriverLoadReport{}),
        "TavrixRemoteService ready: listening on ws://[::]:9000/ (every address); driver "
        "library not loaded, running without a scanner");
}

TEST(StartupReport, WarnsOnlyWhenTheSettingsLibraryFailedAndAnotherLoaded) {
    const std::string settings = "/var/lib/V/TavrixServerConfig.ini";
    struct Case {
        const char* what;
        DriverLoadReport driver;
        std::string expected;  // empty: no warning
    };
    // A warning needs a setting, a failure of the file it names and another file loaded in its
    // place; the three rows that expect none each lack one of these. The setting is quoted as
    // written, such as ./d, while the file it names appears with the full path tried,
    // /bin/d/libTavrix.so. Whether the loaded file is the simulator picks the ending.
    const Case cases[] = {
        {"configured and fine",
         Loaded("/opt/t", "/opt/t/libTavrix.so", "", "/opt/t/libTavrix.so", "Vendor 4.2"), ""},
        {"configured and missing: the simulator beside the executable",
         Loaded("/opt/t/", "/opt/t/libTavrix.so", "cannot open: No such file", "/bin/libTavrix.so",
                kSimulatorVersion),
         "WARNING: PathForLoadingTavrix=/opt/t/ (section [Tavrix Options] of " + settings +
             ") names /opt/t/libTavrix.so, which did not load: cannot open: No such file. The "
             "driver library loaded instead is /bin/libTavrix.so, the simulated scanner: no real "
             "scanner is driven. Correct the setting and restart the service."},
        {"configured and broken: another driver by the loader's search",
         Loaded("./d", "/bin/d/libTavrix.so", "invalid ELF header", "/usr/lib/libTavrix.so", "V"),
         "WARNING: PathForLoadingTavrix=./d (section [Tavrix Options] of " + settings +
             ") names /bin/d/libTavrix.so, which did not load: invalid ELF header. The driver "
             "library loaded instead is /usr/lib/libTavrix.so, not the one the settings name. "
             "Correct the setting and restart the service."},
        {"not configured: the default folder failed, the simulator loaded",
         Loaded("", "/opt/V/libTavrix.so", "No such file", "/bin/libTavrix.so", kSimulatorVersion),
         ""},
        {"configured and nothing loaded (warned about elsewhere)",
         Loaded("/opt/t", "/opt/t/libTavrix.so", "No such file", "", ""), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DriverFallbackWarning(c.driver, settings), c.expected);
    }
}

TEST(StartupReport, FailureReasonIsTheServersMessagesThenItsSummary) {
    // The code's text is the system's own: the server's (on Windows the C library's for some
    // other code) is replaced, and a code the system has no text for stands alone.
    std::string text13;
    // The wording for code 13 differs between systems, so the expectation is built from the same
    // lookup; without a text the test stops here.
    ASSERT_TRUE(QNM::Platform::SystemMessageText(13, text13));
    // The last message is the summary and goes into square brackets; the text in round brackets
    // after the code is swapped for the system's.
    EXPECT_EQ(StartFailureReason({"cannot bind to 127.0.0.1:80: 13 (No such file or directory)",
                                  "Failed to setup server ports"},
                                 "fallback"),
              "cannot bind to 127.0.0.1:80: 13 (" + text13 + ") [Failed to setup server ports]");
    // With no text for 987654321 the round brackets go too, not just the word in them.
    EXPECT_EQ(StartFailureReason({"cannot bind to 127.0.0.1:80: 987654321 (Unknown)", "summary"},
                                 "fallback"),
              "cannot bind to 127.0.0.1:80: 987654321 [summary]");
    // No number stands before the round brackets, so they are ordinary text and stay.
    EXPECT_EQ(StartFailureReason({"no code (here)", "summary"}, "fallback"),
              "no code (here) [summary]");
    EXPECT_EQ(StartFailureReason({"a", "b", "summary"}, "fallback"), "a; b [summary]");
    // A single message is the reason itself and gets no square brackets.
    EXPECT_EQ(StartFailureReason({"only"}, "fallback"), "only");
    // The fallback serves when there is no message at all.
    EXPECT_EQ(StartFailureReason({}, "fallback"), "fallback");
}

TEST(HealthAnswer, SmallJsonObject) {
    // Apart from the version, this snapshot keeps its defaults, so the first comparison pins what
    // unset values look like: false for the flags, null for the address, the seconds, the state
    // and the library texts.
    HealthSnapshot snapshot;
    snapshot.version = "1.2.3";
    EXPECT_EQ(HealthEndpoint::Json(snapshot),
              "{\"service\":\"TavrixRemoteService\",\"version\":\"1.2.3\",\"starting\":false,"
              "\"clientConnected\":false,\"clientAddress\":null,\"clientConnectedSeconds\":null,"
              "\"driverLoaded\":false,\"transportState\":null,"
              "\"eventOutstanding\":false,\"driverLibrary\":null,\"driverVersion\":null,"
              "\"simulatedScanner\":false,\"driverLibraryFallback\":false}");
    snapshot.version = "x\"\\\n";
    snapshot.clientConnected = true;
    snapshot.clientAddress = "[::1]:50312";
    snapshot.clientConnectedSeconds = 600;
    snapshot.driverLoaded = true;
    snapshot.transportState = 4;
    snapshot.eventOutstanding = true;
    snapshot.driverLibrary = "C:\\T\\Tavrix.dll";
    snapshot.driverVersion = "v\"1";
    snapshot.simulatedScanner = true;
    snapshot.driverLibraryFallback = true;
    EXPECT_EQ(HealthEndpoint::Json(snapshot),
              "{\"service\":\"TavrixRemoteService\",\"version\":\"x\\\"\\\\\\u000a\","
              "\"starting\":false,\"clientConnected\":true,\"clientAddress\":\"[::1]:50312\","
              "\"clientConnectedSeconds\":600,\"driverLoaded\":true,\"transportState\":4,"
              "\"eventOutstanding\":true,\"driverLibrary\":\"C:\\\\T\\\\Tavrix.dll\","
              "\"driverVersion\":\"v\\\"1\",\"simulatedScanner\":true,"
              "\"driverLibraryFallback\":true}");
}

// While the driver thread starts, whether the driver is loaded is not known yet: a monitor
// reads "starting" and no false "driverLoaded".
TEST(HealthAnswer, StartingLeavesDriverLoadedOpen) {
    HealthSnapshot snapshot;
    snapshot.version = "1";
    snapshot.starting = true;
    const std::string json = HealthEndpoint::Json(snapshot);
    EXPECT_NE(json.find("\"starting\":true,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"driverLoaded\":null,"), std::string::npos) << json;
    // Also rules out a second driverLoaded key with the value false, which the search for null
    // alone would miss.
    EXPECT_EQ(json.find("\"driverLoaded\":false"), std::string::npos) << json;
}

}  // namespace
