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
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "driver/TavrixThread.h"
#include "driver/abi/TavrixDriver.h"
#include "jsonrpc/EventState.h"
#include "jsonrpc/MessageLoop.h"
#include "methods/TavrixCallMap.h"
#include "platform/DynamicLoader.h"
#include "platform/MessageWindow.h"
#include "service/ServiceInfo.h"
#include "tests/driver/DriverTestEnvironment.h"
#include "tests/driver/DriverThreadHarness.h"
#include "tests/driver/TestDriverControl.h"
#include "websocket/ConnectionIo.h"
#include "websocket/WebSocketHandler.h"

namespace {

using namespace std::chrono_literals;

// Hang checks, not speed targets.
constexpr auto kPrompt = 60s;
// How long a request that should come at once is waited for before the test gives up on it.
constexpr auto kExpected = 20s;

mg_connection* const kConnection = reinterpret_cast<mg_connection*>(0x1000);

// The admitted client's connection: the text frames written to it are recorded, and a test can
// wait for the next one.
class RecordingIo final : public ConnectionIo {
public:
    const char* Header(const mg_connection*, const char* name) override {
        return std::string(name) == "Sec-WebSocket-Key" ? "dGhlIHNhbXBsZSBub25jZQ==" : nullptr;
    }
    int WriteRaw(mg_connection*, const char* data, std::size_t size) override {
        const std::string frame(data, size);
        std::size_t header = 2;
        if (size >= 2 && (static_cast<unsigned char>(frame[1]) & 0x7F) == 126) header = 4;
        if (size >= header && frame[0] == '\x81') Record(frame.substr(header));
        return static_cast<int>(size);
    }
    int WriteFrame(mg_connection*, int opcode, const char* data, std::size_t size) override {
        if (opcode == 0x1) Record(std::string(data, size));
        return static_cast<int>(size);
    }
    // The texts once there are at least `count` of them, or all there are after `bound`.
    std::vector<std::string> WaitForTexts(std::size_t count, std::chrono::seconds bound) {
        std::unique_lock lock(m_Lock);
        m_Written.wait_for(lock, bound, [&] { return m_Texts.size() >= count; });
        return m_Texts;
    }

private:
    void Record(std::string text) {
        {
            std::lock_guard lock(m_Lock);
            m_Texts.push_back(std::move(text));
        }
        m_Written.notify_all();
    }
    std::mutex m_Lock;
    std::condition_variable m_Written;  // m_Lock; a text was recorded
    std::vector<std::string> m_Texts;   // m_Lock
};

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

// A driver session on the tiny library of `variant`, as the service's owner connects its parts,
// with one client admitted.
class SessionOn {
public:
    explicit SessionOn(const char* variant) : control(TestDriverFile(variant)) {
        WebSocketHandler::Hooks hooks;
        hooks.admitted = [this] { events.ResetEventBookkeeping(); };
        hooks.eventStillOwed = [this](std::uint32_t id) {
            return events.IsPendingEventRequest(id);
        };
        client.SetHooks(std::move(hooks));
        const std::string settings = GetOptionsFile("TavrixServerConfig.ini");
        std::filesystem::create_directories(std::filesystem::path(settings).parent_path());
        std::ofstream(settings) << "[Tavrix Options]\nPathForLoadingTavrix="
                                << TestDriverFolder(variant) << "\n";
        started = session.Start(false) == DriverStartResult::Loaded;
        admitted = client.handleConnection(nullptr, kConnection);
        if (admitted) client.handleReadyState(nullptr, kConnection);
    }
    // Whatever the test left waiting is let go, as the service's stop does.
    ~SessionOn() {
        session.ReleaseDriverWaitsForStop();
        if (admitted) client.handleClose(nullptr, kConnection);
        session.Stop();
        control.Call<void>("TestDriver_JoinReporter");
    }

    RecordingIo io;
    WebSocketHandler client{io};
    EventBookkeeping events;
    TavrixCallMap callMap;
    MessageLoop loop{client, events, callMap};
    TavrixDriverSession session{{client, events, loop, callMap}};
    TestDriverControl control;
    bool started = false;
    bool admitted = false;
};

TEST(ServedWhileWaitingTest, ALibrarysOwnWindowAndTimerOnTheDriverThreadFinishAWholeSession) {
    if (!platform::SystemHasWindows()) {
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
        s.client.CommandQueue.push(R"({"jsonrpc":"2.0","method":"StartUp","id":501})");
        texts = s.io.WaitForTexts(3, kExpected);
        ASSERT_EQ(texts.size(), 3u)
            << "the library's send to its own window was not served while the event waited";
        EXPECT_NE(texts[1].find(R"("id":501)"), std::string::npos) << texts[1];
        EXPECT_NE(texts[1].find(R"("result":"true")"), std::string::npos) << texts[1];
        EXPECT_EQ(texts[2], EventRequest(first + 1)) << "events and calls keep their order";

        // The client answers both, in order; a driver call from another thread is served once
        // the events have returned to the driver.
        s.client.CommandQueue.push(AnswerTo(first));
        s.client.CommandQueue.push(AnswerTo(first + 1));
        EXPECT_TRUE(FinishesPromptly("a driver call after the events", [&] {
            return s.session.g_TavrixDllWrapper->GetTransportState() == TAVRIX_STATE_READY_TO_FEED;
        }));
        s.control.Call<void>("TestDriver_JoinReporter");
        EXPECT_EQ(s.control.Count("TestDriver_OwnWindowAnswer"), 42);
        EXPECT_EQ(s.control.Count("TestDriver_AnsweredOnOwnThread"), 1);
        EXPECT_EQ(s.control.Count("TestDriver_NestedTicks"), 0)
            << "a tick ran inside a wait: posted messages and timers wait for the pump";
        EXPECT_EQ(s.events.EventInProgress.load(), 0);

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
        if (platform::SystemHasWindows()) {
            EXPECT_TRUE(platform::IsSystemWindow(wrapper.WindowHandle()));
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
        EXPECT_EQ(platform::IsLibraryLoaded(file), c.keptLoaded);
        EXPECT_EQ(
            AnyLineContains(ServiceLogLinesSince(before), "stays loaded until the service exits"),
            c.keptLoaded);
    }
}

}  // namespace
