// A driver library that hangs in one export must hold neither the start nor the stop: each
// waits its bound, names the export that has not returned and leaves the driver behind. Once the
// test lets the export return, the thread left behind ends on its own and unloads the library,
// which the session's destruction waits for.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "jsonrpc/EventSession.h"
#include "jsonrpc/MessageLoop.h"
#include "methods/TavrixCallMap.h"
#include "session/TavrixDriverSession.h"
#include "tests/driver/DriverTestEnvironment.h"
#include "tests/driver/TestDriverControl.h"
#include "websocket/WebSocketHandler.h"

using QNM::JsonRpc::EventSession;
using QNM::JsonRpc::MessageLoop;
using QNM::Methods::TavrixCallMap;
using QNM::Session::DriverSettings;
using QNM::Session::DriverStartResult;
using QNM::Session::TavrixDriverSession;
using QNM::WebSocket::WebSocketHandler;

namespace {

using namespace std::chrono_literals;

// A bound the test waits out on purpose: short, so the test is quick.
constexpr auto kShortBound = 300ms;
// A bound that a driver that answers never reaches (a hang check, not a speed target).
constexpr auto kGenerousBound = 60s;

// The session's parts as the service's owner builds them, with the settings naming the
// driver's folder. The session goes first.
struct DriverSessionParts {
    explicit DriverSessionParts(const std::string& driverFolder)
        : settings{driverFolder, "KMW47TQZ83XRJ", "test"} {}

    DriverSettings settings;

    WebSocketHandler client;
    EventSession events;
    TavrixCallMap callMap;
    MessageLoop loop{client, events, callMap};
    TavrixDriverSession session{{client, events, loop, callMap}};
};

TEST(DriverHangsTest, AStartThatDoesNotFinishWithinItsBoundIsGivenUpAndTheLibraryUnloadedLater) {
    struct Case {
        const char* variant;
        bool suppressDialogs;
        DriverStartResult result;
        std::chrono::milliseconds bound;
        const char* whatHasNotReturned;  // when it timed out
    };
    const Case cases[] = {
        {"full", true, DriverStartResult::Loaded, kGenerousBound, ""},
        {"hangs_in_dll_startup", true, DriverStartResult::TimedOut, kShortBound,
         "Tavrix_DLLStartUp has not returned"},
        // The dialog suppression comes after the window: the late start also ends the pump.
        {"hangs_in_dialog_suppression", true, DriverStartResult::TimedOut, kShortBound,
         "Tavrix_CallPassthroughMethod has not returned"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        TestDriverControl control(TestDriverFile(c.variant));
        // A resting state: the stop has nothing to wait for.
        control.Call<void>("TestDriver_SetState", std::int32_t{TAVRIX_STATE_READY_TO_FEED},
                           std::int32_t{0});
        const std::size_t before = ServiceLogLines().size();
        {
            DriverSessionParts parts(TestDriverFolder(c.variant));
            EXPECT_EQ(parts.session.Start(parts.settings, c.suppressDialogs, c.bound), c.result);
            const bool timedOut = c.result == DriverStartResult::TimedOut;
            EXPECT_EQ(parts.session.DriverLeftBehind(), timedOut);
            EXPECT_EQ(parts.session.WhatHasNotReturned(), c.whatHasNotReturned);
            // A stop after a start given up does not touch the driver.
            parts.session.ReleaseDriverWaitsForStop();
            EXPECT_EQ(parts.session.StopWithin(kGenerousBound), !timedOut);
            control.Call<void>("TestDriver_Release");
        }
        // The session's end waited for the thread, which unloaded the library on its way out.
        EXPECT_EQ(control.Count("TestDriver_DllStartUpCalls"), 1);
        EXPECT_EQ(control.Count("TestDriver_DllShutDownCalls"), 1);
        const auto lines = ServiceLogLinesSince(before);
        EXPECT_EQ(AnyLineContains(lines, "finished starting after the service had given up"),
                  c.result == DriverStartResult::TimedOut);
    }
}

TEST(DriverHangsTest, AStopThatDoesNotFinishWithinItsBudgetNamesTheExportThatHasNotReturned) {
    struct Case {
        const char* variant;
        std::chrono::milliseconds budget;
        bool stopped;
        const char* whatHasNotReturned;
    };
    const Case cases[] = {
        {"full", kGenerousBound, true, ""},
        {"hangs_in_shut_down", kShortBound, false, "Tavrix_ShutDown has not returned"},
        {"hangs_in_dll_shut_down", kShortBound, false, "Tavrix_DLLShutDown has not returned"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        TestDriverControl control(TestDriverFile(c.variant));
        control.Call<void>("TestDriver_SetState", std::int32_t{TAVRIX_STATE_READY_TO_FEED},
                           std::int32_t{0});
        {
            DriverSessionParts parts(TestDriverFolder(c.variant));
            ASSERT_EQ(parts.session.Start(parts.settings, false, kGenerousBound),
                      DriverStartResult::Loaded);
            // As the service's stop does: no wait for a client's answer holds it.
            parts.session.ReleaseDriverWaitsForStop();
            EXPECT_EQ(parts.session.StopWithin(c.budget), c.stopped);
            EXPECT_EQ(parts.session.DriverLeftBehind(), !c.stopped);
            EXPECT_EQ(parts.session.WhatHasNotReturned(), c.whatHasNotReturned);
            // Given up once, the driver is not waited for a second time.
            if (!c.stopped) {
                EXPECT_FALSE(parts.session.StopWithin(kGenerousBound));
            }
            control.Call<void>("TestDriver_Release");
        }
        // The stop left behind went on once the export returned: the driver was shut down and
        // its library shut down before the session ended.
        EXPECT_EQ(control.Count("TestDriver_ShutDownCalls"), 1);
        EXPECT_EQ(control.Count("TestDriver_DllShutDownCalls"), 1);
    }
}

}  // namespace
