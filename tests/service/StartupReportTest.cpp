// The texts the service prints while it starts: the listening ports taken apart, the ready
// line, the embedded server's reason for a failed start, and the health answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ErrorText.h"
#include "service/ListeningPorts.h"
#include "service/StartupReport.h"
#include "websocket/HealthEndpoint.h"

namespace {

TEST(ListeningPorts, EntriesAsTheServerReadsThem) {
    struct Case {
        const char* text;
        std::vector<std::string> hosts;  // as a URL shows them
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
        ASSERT_EQ(entries.size(), c.hosts.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(UrlHost(entries[i]), c.hosts[i]);
            EXPECT_EQ(entries[i].port, c.ports[i]);
            EXPECT_EQ(entries[i].tls, c.tls[i]);
            EXPECT_EQ(IsLoopbackOnly(entries[i]), c.loopback[i]);
        }
    }
}

TEST(StartupReport, ReadyLine) {
    const auto ports = ParseListeningPorts("127.0.0.1:0,8443s");
    EXPECT_EQ(ReadyLine(ports, {{41000, false}, {8443, true}}, true, "/opt/t/libTavrix.so"),
              "TavrixRemoteService ready: listening on ws://127.0.0.1:41000/, "
              "wss://0.0.0.0:8443/ (every address); driver library loaded from "
              "/opt/t/libTavrix.so");
    // Ports the server does not list one by one are shown as configured.
    EXPECT_EQ(ReadyLine(ParseListeningPorts("+9000"), {{9000, false}, {9000, false}}, false, ""),
              "TavrixRemoteService ready: listening on ws://[::]:9000/ (every address); driver "
              "library not loaded, running without a scanner");
}

TEST(StartupReport, FailureReasonIsTheServersMessagesThenItsSummary) {
    // The code's text is the system's own: the server's (on Windows the C library's for some
    // other code) is replaced, and a code the system has no text for stands alone.
    std::string text13;
    ASSERT_TRUE(platform::SystemMessageText(13, text13));
    EXPECT_EQ(StartFailureReason({"cannot bind to 127.0.0.1:80: 13 (No such file or directory)",
                                  "Failed to setup server ports"},
                                 "fallback"),
              "cannot bind to 127.0.0.1:80: 13 (" + text13 + ") [Failed to setup server ports]");
    EXPECT_EQ(StartFailureReason({"cannot bind to 127.0.0.1:80: 987654321 (Unknown)", "summary"},
                                 "fallback"),
              "cannot bind to 127.0.0.1:80: 987654321 [summary]");
    EXPECT_EQ(StartFailureReason({"no code (here)", "summary"}, "fallback"),
              "no code (here) [summary]");
    EXPECT_EQ(StartFailureReason({"a", "b", "summary"}, "fallback"), "a; b [summary]");
    EXPECT_EQ(StartFailureReason({"only"}, "fallback"), "only");
    EXPECT_EQ(StartFailureReason({}, "fallback"), "fallback");
}

TEST(HealthAnswer, SmallJsonObject) {
    HealthSnapshot snapshot;
    snapshot.version = "1.2.3";
    EXPECT_EQ(HealthEndpoint::Json(snapshot),
              "{\"service\":\"TavrixRemoteService\",\"version\":\"1.2.3\","
              "\"clientConnected\":false,\"driverLoaded\":false,\"transportState\":null,"
              "\"eventOutstanding\":false}");
    snapshot.version = "x\"\\\n";
    snapshot.clientConnected = true;
    snapshot.driverLoaded = true;
    snapshot.transportState = 4;
    snapshot.eventOutstanding = true;
    EXPECT_EQ(HealthEndpoint::Json(snapshot),
              "{\"service\":\"TavrixRemoteService\",\"version\":\"x\\\"\\\\\\u000a\","
              "\"clientConnected\":true,\"driverLoaded\":true,\"transportState\":4,"
              "\"eventOutstanding\":true}");
}

}  // namespace
