// The driver thread and the driver shutdown against a tiny driver library whose state the
// test sets: which states shut down at once, which wait for the driver's report, and that
// nothing waits for a report that cannot come.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <future>
#include <thread>

#include "driver/abi/TavrixDriver.h"
#include "jsonrpc/EventSession.h"
#include "jsonrpc/MessageLoop.h"
#include "methods/TavrixCallMap.h"
#include "platform/Paths.h"
#include "session/TavrixDriverSession.h"
#include "tests/driver/DriverTestEnvironment.h"
#include "tests/driver/TestDriverControl.h"
#include "websocket/WebSocketHandler.h"

using QNM::JsonRpc::EventSession;
using QNM::JsonRpc::MessageLoop;
using QNM::Methods::TavrixCallMap;
using QNM::Session::DriverSettings;
using QNM::Session::TavrixDriverSession;
using QNM::WebSocket::WebSocketHandler;

namespace {

using namespace std::chrono_literals;

// A hang check, not a speed target: far beyond any prompt answer, far below the two minutes
// of a full wait.
constexpr auto kPrompt = 60s;

// The session's parts without a test library held open (see the library-nowhere case).
class DriverSessionTest : public ::testing::Test {
protected:
    // Starts the driver thread as the server start does, with the settings naming the
    // driver's folder and the dialog suppression's access code.
    void StartDriver(const std::string& driverPath, bool suppressDialogs = false,
                     const std::string& accessCode = "KMW47TQZ83XRJ") {
        session.Start(DriverSettings{driverPath, accessCode, "test"}, suppressDialogs);
    }

    // Runs the shutdown routine on a thread of its own and waits (boundedly) for its end.
    bool ShutDownPromptly() {
        auto done = std::async(std::launch::async,
                               [this] { return session.AttemptToShutDownTavrixBeforeExit(); });
        if (done.wait_for(kPrompt) != std::future_status::ready) {
            ADD_FAILURE() << "the shutdown routine is still waiting";
            done.wait();
            return false;
        }
        return done.get();
    }

    // The parts the session works with, as the service's owner builds them; the session goes
    // first, ending its thread.
    WebSocketHandler client;
    EventSession events;
    TavrixCallMap callMap;
    MessageLoop loop{client, events, callMap};
    TavrixDriverSession session{{client, events, loop, callMap}};
};

// With the tiny library's controls at hand (its state is reset before each test).
class DriverShutdownTest : public DriverSessionTest {
protected:
    TestDriverControl control{TestDriverFile("full")};
};

TEST_F(DriverShutdownTest, StartLoadsTheDriverFillsTheCallMapAndRegistersTheWindow) {
    StartDriver(TestDriverFolder("full"));
    EXPECT_TRUE(session.DriverLoaded());
    ASSERT_NE(session.Wrapper(), nullptr);
    EXPECT_TRUE(session.Wrapper()->CanReachDriver());
    EXPECT_EQ(control.Call<TavrixWindowHandle>("TestDriver_Window"),
              session.Wrapper()->WindowHandle());
    EXPECT_EQ(callMap.Size(), TavrixCallMap::MethodCount());
    session.Stop();
    EXPECT_EQ(control.Count("TestDriver_DllShutDownCalls"), 1);
}

TEST_F(DriverShutdownTest, StateZeroLogsOnceAndCallsNothingMore) {
    StartDriver(TestDriverFolder("full"));
    control.Call<void>("TestDriver_SetState", std::int32_t{TAVRIX_STATE_SHUT_DOWN},
                       std::int32_t{0});
    const std::size_t before = ServiceLogLines().size();
    EXPECT_TRUE(ShutDownPromptly());
    EXPECT_EQ(control.Count("TestDriver_GetStateCalls"), 1);
    EXPECT_EQ(control.Count("TestDriver_ShutDownCalls"), 0);
    EXPECT_EQ(control.Count("TestDriver_StopFeedingCalls"), 0);
    EXPECT_TRUE(
        AnyLineContains(ServiceLogLinesSince(before), "ERROR: Tavrix is already shutdown!"));
    EXPECT_FALSE(events.Departing());
}

// Shut down at once, and the routine returns once the driver has reported its shutdown: the
// events of a shutdown begun for a client that has left belong to no later client. A driver
// that does not report it is looked at once after a wait.
TEST_F(DriverShutdownTest, StatesTwoAndFourShutDownAtOnceAndTheReportIsWaitedFor) {
    StartDriver(TestDriverFolder("full"));
    struct Case {
        std::int32_t state;
        bool reported;
        std::int32_t stateReads;
    };
    const Case cases[] = {{TAVRIX_STATE_CHANGE_OPTIONS, true, 1},
                          {TAVRIX_STATE_READY_TO_FEED, true, 1},
                          {TAVRIX_STATE_READY_TO_FEED, false, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.state << (c.reported ? " reported" : " silent"));
        control.Call<void>("TestDriver_SetState", c.state, std::int32_t{0});
        control.Call<void>("TestDriver_SetShutDownReported", c.reported ? 1 : 0);
        const std::int32_t shutDownsBefore = control.Count("TestDriver_ShutDownCalls");
        const std::int32_t statesBefore = control.Count("TestDriver_GetStateCalls");
        const std::size_t linesBefore = ServiceLogLines().size();
        EXPECT_TRUE(ShutDownPromptly());
        EXPECT_EQ(control.Count("TestDriver_GetStateCalls"), statesBefore + c.stateReads);
        EXPECT_EQ(control.Count("TestDriver_ShutDownCalls"), shutDownsBefore + 1);
        EXPECT_EQ(control.Count("TestDriver_StopFeedingCalls"), 0);
        const auto lines = ServiceLogLinesSince(linesBefore);
        EXPECT_TRUE(AnyLineContains(lines, "Shutting Down Tavrix - 1"));
        EXPECT_EQ(AnyLineContains(lines, "Setting ShutDownSynce"), c.reported);
        EXPECT_FALSE(events.Departing());
        EXPECT_FALSE(session.WaitingForShutDown());
    }
}

TEST_F(DriverShutdownTest, FeedingStopsAndShutsDownAsSoonAsTheDriverReportsStateTwo) {
    StartDriver(TestDriverFolder("full"));
    // Two disconnects in a row: each waits on a fresh signal of its own.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        control.Call<void>("TestDriver_SetState", std::int32_t{TAVRIX_STATE_FEEDING},
                           std::int32_t{0});
        control.Call<void>("TestDriver_SetStateAfterStopFeeding",
                           std::int32_t{TAVRIX_STATE_CHANGE_OPTIONS});
        const std::int32_t shutDownsBefore = control.Count("TestDriver_ShutDownCalls");
        const std::int32_t statesBefore = control.Count("TestDriver_GetStateCalls");
        const std::size_t linesBefore = ServiceLogLines().size();
        EXPECT_TRUE(ShutDownPromptly());
        EXPECT_EQ(control.Count("TestDriver_StopFeedingCalls"), round + 1);
        EXPECT_EQ(control.Count("TestDriver_ShutDownCalls"), shutDownsBefore + 1);
        // One state read before the wait and one after it: the wait never timed out.
        EXPECT_EQ(control.Count("TestDriver_GetStateCalls"), statesBefore + 2);
        const auto lines = ServiceLogLinesSince(linesBefore);
        EXPECT_TRUE(AnyLineContains(lines, "Shutting Down Tavrix - 2"));
        EXPECT_FALSE(AnyLineContains(lines, "ShutDownSync wait timed out. Loop again."));
        EXPECT_FALSE(events.Departing());
        EXPECT_FALSE(session.WaitingForShutDown());
    }
}

// A feed that ends on its own just after the shutdown routine read "feeding" reports its
// resting state before the routine would start waiting: that report must not be lost, or
// the routine waits out its whole timeout.
TEST_F(DriverShutdownTest, ARestingStateReportedJustAfterTheStateWasReadEndsTheWait) {
    StartDriver(TestDriverFolder("full"));
    control.Call<void>("TestDriver_SetState", std::int32_t{TAVRIX_STATE_FEEDING}, std::int32_t{0});
    control.Call<void>("TestDriver_SetStateAfterNextGetState",
                       std::int32_t{TAVRIX_STATE_READY_TO_FEED});
    const std::size_t linesBefore = ServiceLogLines().size();
    EXPECT_TRUE(ShutDownPromptly());
    EXPECT_EQ(control.Count("TestDriver_ShutDownCalls"), 1);
    const auto lines = ServiceLogLinesSince(linesBefore);
    EXPECT_TRUE(AnyLineContains(lines, "Shutting Down Tavrix - 2"));
    EXPECT_FALSE(AnyLineContains(lines, "ShutDownSync wait timed out. Loop again."));
    EXPECT_FALSE(session.WaitingForShutDown());
}

// The item on its way when the feed is asked to stop jams: the transport is then in its
// exception state, which it never leaves on its own. The routine clears the track as soon as
// the driver reports it, rather than waiting out its two minutes and leaving the transport
// jammed for the next client.
TEST_F(DriverShutdownTest, AJamThatStrikesAsTheFeedStopsIsClearedAndShutDown) {
    StartDriver(TestDriverFolder("full"));
    control.Call<void>("TestDriver_SetState", std::int32_t{TAVRIX_STATE_FEEDING}, std::int32_t{0});
    control.Call<void>("TestDriver_SetStateAfterStopFeeding", std::int32_t{TAVRIX_STATE_EXCEPTION});
    control.Call<void>("TestDriver_SetStateAfterClearTrack",
                       std::int32_t{TAVRIX_STATE_READY_TO_FEED});
    const std::size_t linesBefore = ServiceLogLines().size();
    EXPECT_TRUE(ShutDownPromptly());
    EXPECT_EQ(control.Count("TestDriver_StopFeedingCalls"), 1);
    EXPECT_EQ(control.Count("TestDriver_ClearTrackCalls"), 1);
    EXPECT_EQ(control.Count("TestDriver_ShutDownCalls"), 1);
    const auto lines = ServiceLogLinesSince(linesBefore);
    EXPECT_TRUE(AnyLineContains(lines, "Shutting Down Tavrix - 2"));
    EXPECT_FALSE(AnyLineContains(lines, "ShutDownSync wait timed out. Loop again."));
    EXPECT_FALSE(session.WaitingForShutDown());
}

// A request the client sent just before it left is still under way (here a start of feeding):
// the driver refuses the shutdown read for "ready to feed", because it has started to feed.
// The routine starts over from there (stops the feed, waits for it to end, shuts down) rather
// than leaving the transport feeding for nobody.
TEST_F(DriverShutdownTest, AShutdownRefusedBecauseARequestChangedTheStateStartsOver) {
    StartDriver(TestDriverFolder("full"));
    control.Call<void>("TestDriver_SetState", std::int32_t{TAVRIX_STATE_READY_TO_FEED},
                       std::int32_t{0});
    control.Call<void>("TestDriver_SetStateInsteadOfNextShutDown",
                       std::int32_t{TAVRIX_STATE_FEEDING});
    control.Call<void>("TestDriver_SetStateAfterStopFeeding",
                       std::int32_t{TAVRIX_STATE_READY_TO_FEED});
    const std::size_t linesBefore = ServiceLogLines().size();
    EXPECT_TRUE(ShutDownPromptly());
    EXPECT_EQ(control.Count("TestDriver_ShutDownCalls"), 2);
    EXPECT_EQ(control.Count("TestDriver_StopFeedingCalls"), 1);
    EXPECT_EQ(session.Wrapper()->GetTransportState(), TAVRIX_STATE_SHUT_DOWN);
    const auto lines = ServiceLogLinesSince(linesBefore);
    EXPECT_TRUE(AnyLineContains(lines, "Shutting Down Tavrix - 1"));
    EXPECT_TRUE(AnyLineContains(lines, "Shutting Down Tavrix - 2"));
    EXPECT_FALSE(AnyLineContains(lines, "ShutDownSync wait timed out. Loop again."));
    EXPECT_FALSE(session.WaitingForShutDown());
}

// The client asked for a shutdown itself and left while the driver was still reporting it: the
// routine finds the transport shut down, but the last reports of that shutdown (new state 0,
// shut down) are still on their way. They belong to the client that left, so the routine
// returns only once they have been handled, and the next client never receives them.
TEST_F(DriverShutdownTest, AShutdownTheClientAskedForIsWaitedForToItsLastReport) {
    StartDriver(TestDriverFolder("full"));
    control.Call<void>("TestDriver_SetState", std::int32_t{TAVRIX_STATE_READY_TO_FEED},
                       std::int32_t{0});
    control.Call<void>("TestDriver_SetShutDownLeftUnderWay", 1);
    ASSERT_TRUE(session.Wrapper()->ShutDown());  // the client's own request
    const auto deadline = std::chrono::steady_clock::now() + kPrompt;
    while (!session.ShutDownUnderWay() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(session.ShutDownUnderWay());
    control.Call<void>("TestDriver_FinishShutDownAtNextGetState");
    const std::size_t linesBefore = ServiceLogLines().size();
    EXPECT_TRUE(ShutDownPromptly());
    EXPECT_FALSE(session.ShutDownUnderWay());  // its last report came before the return
    EXPECT_EQ(control.Count("TestDriver_ShutDownCalls"), 1);
    const auto lines = ServiceLogLinesSince(linesBefore);
    EXPECT_TRUE(AnyLineContains(lines, "ERROR: Tavrix is already shutdown!"));
    EXPECT_FALSE(AnyLineContains(lines, "Tavrix has not yet reported its shutdown."));
    EXPECT_FALSE(session.WaitingForShutDown());
    control.Call<void>("TestDriver_JoinReporter");
}

TEST_F(DriverShutdownTest, AnOutstandingEventIsReleasedFirst) {
    StartDriver(TestDriverFolder("full"));
    control.Call<void>("TestDriver_SetState", std::int32_t{TAVRIX_STATE_READY_TO_FEED},
                       std::int32_t{0});
    {
        QNM::Platform::RecursiveMutexLock lock(events.EventLock());
        events.RequestWritten();
    }
    EXPECT_TRUE(ShutDownPromptly());
    EXPECT_FALSE(events.EventOutstanding());
    std::string released;
    ASSERT_TRUE(client.TakeQueuedMessage(released));
    EXPECT_EQ(released, "");
    EXPECT_EQ(control.Count("TestDriver_ShutDownCalls"), 1);
}

// No library of the driver's name may be loaded here: Windows' loader gives a loaded library
// for its bare name.
TEST_F(DriverSessionTest, WithoutTheDriverNothingWaitsForAStateThatCannotCome) {
    // The library is nowhere: the thread ends at once, the wrapper has no window.
    StartDriver(QNM::Platform::NativePath("/nonexistent/driver/folder"));
    EXPECT_FALSE(session.DriverLoaded());
    EXPECT_TRUE(ShutDownPromptly());
    EXPECT_TRUE(ShutDownPromptly());  // and again, as a second client would
    session.Stop();
}

TEST_F(DriverShutdownTest, AfterThePumpEndedNothingWaitsForAStateThatCannotCome) {
    // The pump has ended: no call reaches the driver any more.
    StartDriver(TestDriverFolder("full"));
    control.Call<void>("TestDriver_SetState", std::int32_t{TAVRIX_STATE_FEEDING}, std::int32_t{0});
    session.Stop();
    EXPECT_TRUE(ShutDownPromptly());
    EXPECT_EQ(control.Count("TestDriver_StopFeedingCalls"), 0);
}

TEST_F(DriverShutdownTest, DialogSuppressionUsesTheConfiguredCodeAndNeverLogsIt) {
    // (Which code the settings give, the default included: tests/service.)
    for (const std::string code : {"KMW47TQZ83XRJ", "ZZ11YY22XX33W"}) {
        SCOPED_TRACE(code);
        control.Call<void>("TestDriver_Reset");
        const std::size_t before = ServiceLogLines().size();
        StartDriver(TestDriverFolder("full"), /*suppressDialogs=*/true, code);
        EXPECT_EQ(std::string(control.Call<const char*>("TestDriver_LastMethod")),
                  "SuppressAllDlgs(\"" + code + "\")");
        session.Stop();
        const auto lines = ServiceLogLinesSince(before);
        EXPECT_TRUE(AnyLineContains(lines, "SuppressAllDlgs()"));
        EXPECT_FALSE(AnyLineContains(lines, code));
    }
    control.Call<void>("TestDriver_Reset");
    StartDriver(TestDriverFolder("full"), /*suppressDialogs=*/false);
    EXPECT_EQ(std::string(control.Call<const char*>("TestDriver_LastMethod")), "");
}

}  // namespace
