// What a vendor's library does on the driver thread that the simulator does not: a hidden window
// of its own there, which its other threads send to while an event waits for the client; a timer
// there, from whose ticks it raises events. Whole sessions against such libraries must finish,
// with events and calls in order. Also what others may send to the service's window (a close, a
// quit, a call message with a parameter of their own), and when the library is freed.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "driver/abi/TavrixDriver.h"
#include "jsonrpc/EventSession.h"
#include "jsonrpc/MessageLoop.h"
#include "methods/TavrixCallMap.h"
#include "platform/DynamicLoader.h"
#include "platform/MessageWindow.h"
#include "session/TavrixDriverSession.h"
#include "tests/driver/DriverSessionFixture.h"
#include "tests/driver/DriverTestEnvironment.h"
#include "tests/driver/DriverThreadHarness.h"
#include "tests/driver/TestDriverControl.h"
#include "websocket/ConnectionIo.h"
#include "websocket/WebSocketHandler.h"

using QNM::Driver::TavrixDllWrapper;

namespace {

using namespace std::chrono_literals;

// Hang checks, not speed targets.
constexpr auto kPrompt = 60s;
// How long a request that should come at once is waited for before the test gives up on it.
constexpr auto kExpected = 20s;

std::string EventRequest(std::uint32_t id) {
    return R"({"jsonrpc":"2.0","method":"TransportStartingUp","id":)" + std::to_string(id) +
           R"(,"params":{}})";
}
std::string AnswerTo(std::uint32_t id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":"ok"})";
}
std::uint32_t IdOf(const std::string& request) {
    std::smatch found;
    if (!std::regex_search(request, found, std::regex(R"re("id":(\d+))re"))) return 0;
    return static_cast<std::uint32_t>(std::stoul(found[1].str()));
}

// Runs `step` and returns its result; a step that has not finished within kPrompt is a hang,
// which ends the test program at once as a failure (the driver thread cannot be cleaned up).
bool FinishesPromptly(const char* what, std::function<bool()> step) {
    auto result = std::make_shared<std::promise<bool>>();
    auto future = result->get_future();
    std::thread([result, step = std::move(step)] { result->set_value(step()); }).detach();
    if (future.wait_for(kPrompt) == std::future_status::ready) return future.get();
    std::fprintf(stderr, "HANG: %s did not finish within %lld s\n", what,
                 static_cast<long long>(kPrompt.count()));
    std::fflush(stderr);
    std::_Exit(1);
}

// A driver session on the tiny library of `variant` with one client admitted; whatever the test
// left waiting is let go at its end, as the service's stop does.
class SessionOn : public drivertest::DriverSessionOn {
public:
    using DriverSessionOn::DriverSessionOn;
    ~SessionOn() {
        session.ReleaseDriverWaitsForStop();
        Leave();
        session.Stop();
        control.Call<void>("TestDriver_JoinReporter");
    }
};

TEST(ServedWhileWaitingTest, ALibrarysOwnWindowAndTimerOnTheDriverThreadFinishAWholeSession) {
    if (!QNM::Platform::SystemHasWindows()) {
        GTEST_SKIP() << "the system has no windows for a library to make on the driver thread";
    }
    struct Case {
        const char* variant;
        const char* what;
        void (*raiseFirstEvent)(TestDriverControl& control);
    };
    const Case cases[] = {
        {"own_window", "a hidden window; the first event is posted by a thread of the library",
         [](TestDriverControl& control) {
             control.Call<void>("TestDriver_PostEvent", std::int32_t{TAVRIX_EVENT_STARTING_UP},
                                std::int32_t{0});
         }},
        {"own_timer", "a hidden window with a timer; the first event comes from a tick",
         [](TestDriverControl& control) {
             control.Call<void>("TestDriver_ReportFromNextTicks", std::int32_t{1});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionOn s(c.variant);
        ASSERT_TRUE(s.started);
        ASSERT_TRUE(s.admitted);
        ASSERT_EQ(s.control.Count("TestDriver_HasOwnWindow"), 1);
        s.control.Call<void>("TestDriver_SetState", std::int32_t{TAVRIX_STATE_READY_TO_FEED},
                             std::int32_t{0});

        c.raiseFirstEvent(s.control);
        auto texts = s.io.WaitForTexts(1, kPrompt);
        ASSERT_EQ(texts.size(), 1u);
        const std::uint32_t first = IdOf(texts[0]);
        ASSERT_EQ(texts[0], EventRequest(first));

        // Inside the event the client starts the transport: the library hands work to a thread
        // of its own, which sends to the library's hidden window on the driver thread and then
        // reports the next event. The driver thread waits for the client meanwhile.
        s.client.QueueMessage(R"({"jsonrpc":"2.0","method":"StartUp","id":501})");
        texts = s.io.WaitForTexts(3, kExpected);
        ASSERT_EQ(texts.size(), 3u)
            << "the library's send to its own window was not served while the event waited";
        EXPECT_NE(texts[1].find(R"("id":501)"), std::string::npos) << texts[1];
        EXPECT_NE(texts[1].find(R"("result":"true")"), std::string::npos) << texts[1];
        EXPECT_EQ(texts[2], EventRequest(first + 1)) << "events and calls keep their order";

        // The client answers both, in order; a driver call from another thread is served once
        // the events have returned to the driver.
        s.client.QueueMessage(AnswerTo(first));
        s.client.QueueMessage(AnswerTo(first + 1));
        EXPECT_TRUE(FinishesPromptly("a driver call after the events", [&] {
            return s.session.Wrapper()->GetTransportState() == TAVRIX_STATE_READY_TO_FEED;
        }));
        s.control.Call<void>("TestDriver_JoinReporter");
        EXPECT_EQ(s.control.Count("TestDriver_OwnWindowAnswer"), 42);
        EXPECT_EQ(s.control.Count("TestDriver_AnsweredOnOwnThread"), 1);
        EXPECT_EQ(s.control.Count("TestDriver_NestedTicks"), 0)
            << "a tick ran inside a wait: posted messages and timers wait for the pump";
        EXPECT_FALSE(s.events.EventOutstanding());

        // The client leaves: the driver is shut down, the service stops.
        EXPECT_TRUE(FinishesPromptly(
            "the driver shutdown", [&] { return s.session.AttemptToShutDownTavrixBeforeExit(); }));
        EXPECT_EQ(s.control.Count("TestDriver_ShutDownCalls"), 1);
        EXPECT_TRUE(FinishesPromptly("the stop", [&] {
            s.session.ReleaseDriverWaitsForStop();
            s.session.Stop();
            return true;
        }));
        EXPECT_EQ(s.control.Count("TestDriver_DllShutDownCalls"), 1);
        EXPECT_EQ(s.control.Count("TestDriver_HasOwnWindow"), 0);
    }
}

// What other programs, or the library itself, may send to the service's window. None of it ends
// the window or its pump, and the parameter of a call message that the service did not send is
// never followed.
TEST(ServedWhileWaitingTest, MessagesFromOthersNeitherEndTheWindowNorRunAsCalls) {
    struct Case {
        const char* what;
        bool post;
        std::uint32_t message;
        std::intptr_t lparam;
        const char* logged;  // a line the service logs for it, or null
    };
    const Case cases[] = {
        {"a close sent by another", false, 16, 0, nullptr},
        {"a destroy sent by another", false, 2, 0, nullptr},
        {"a quit posted by another", true, 0x12, 0, nullptr},
        {"a call message with an address of its own", false, TAVRIX_MESSAGE_CALL, 0x10,
         "a call message that this service did not send was ignored"},
        {"a call message without an address", false, TAVRIX_MESSAGE_CALL, 0,
         "a call message that this service did not send was ignored"},
    };
    TestDriverControl control(TestDriverFile("full"));
    TavrixDllWrapper wrapper;
    DriverThreadHarness thread(wrapper, TestDriverFolder("full"));
    ASSERT_TRUE(thread.Loaded());
    ASSERT_TRUE(thread.WindowResult());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = ServiceLogLines().size();
        if (c.post) {
            EXPECT_EQ(control.Call<int>("TestDriver_PostToWindow", c.message, std::uintptr_t{0},
                                        c.lparam),
                      0);
        } else {
            control.Call<std::intptr_t>("TestDriver_SendToWindow", c.message, std::uintptr_t{0},
                                        c.lparam);
        }
        EXPECT_TRUE(
            FinishesPromptly("a driver call after the message", [&] { return wrapper.StartUp(); }));
        EXPECT_TRUE(control.LastCallerIs(thread.DriverThread()));
        EXPECT_TRUE(wrapper.CanReachDriver());
        if (QNM::Platform::SystemHasWindows()) {
            EXPECT_TRUE(QNM::Platform::IsSystemWindow(wrapper.WindowHandle()));
        }
        if (c.logged != nullptr) {
            EXPECT_TRUE(AnyLineContains(ServiceLogLinesSince(before), c.logged));
        }
    }
    // The owner's own stop still ends the pump.
    EXPECT_TRUE(FinishesPromptly("the stop", [&] {
        thread.Stop();
        return true;
    }));
    EXPECT_TRUE(thread.PumpResult());
    EXPECT_FALSE(wrapper.CanReachDriver());
}

// The library is freed only when Tavrix_DLLShutDown reports its shutdown complete; otherwise its
// threads may still run, and it stays loaded until the process ends. (In this order: a library
// kept loaded cannot be seen to be freed later in the same process.)
TEST(ServedWhileWaitingTest, TheLibraryIsFreedOnlyAfterItsShutDownReportedComplete) {
    struct Case {
        const char* what;
        std::int32_t status;
        bool keptLoaded;
    };
    const Case cases[] = {
        {"shutdown complete", 0, false},
        {"shutdown failed", 1, true},
    };
    const std::string file = TestDriverFile("full");
    // Whether the system unloads this library at all once its last handle is freed: a sanitizer
    // build gives it symbols that make the loader keep it for good. Where it does not, only the
    // log line tells the cases apart.
    bool systemUnloads = false;
    {
        std::string error;
        const QNM::Platform::LibraryHandle probe = QNM::Platform::LoadLibraryFile(file, error);
        ASSERT_NE(probe, nullptr) << error;
        ASSERT_TRUE(QNM::Platform::FreeLibraryHandle(probe, error)) << error;
        systemUnloads = !QNM::Platform::IsLibraryLoaded(file);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t before = ServiceLogLines().size();
        {
            TestDriverControl control(file);
            control.Call<void>("TestDriver_SetDllShutDownStatus", c.status);
            TavrixDllWrapper wrapper;
            DriverThreadHarness thread(wrapper, TestDriverFolder("full"));
            ASSERT_TRUE(thread.Loaded());
            thread.Stop();
            EXPECT_EQ(control.Count("TestDriver_DllShutDownCalls"), 1);
            EXPECT_FALSE(wrapper.IsLoaded());
        }
        if (c.keptLoaded || systemUnloads) {
            EXPECT_EQ(QNM::Platform::IsLibraryLoaded(file), c.keptLoaded);
        }
        EXPECT_EQ(
            AnyLineContains(ServiceLogLinesSince(before), "stays loaded until the service exits"),
            c.keptLoaded);
    }
}

}  // namespace
