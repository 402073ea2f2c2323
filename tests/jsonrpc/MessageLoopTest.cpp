// The message loop's handling of the client's answers to event requests and its wait for an
// outstanding event. No client is connected: answers to requests go nowhere.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jsonrpc/EventSession.h"
#include "jsonrpc/MessageLoop.h"
#include "jsonrpc/MethodTable.h"
#include "websocket/WebSocketHandler.h"

using QNM::JsonRpc::EventSession;
using QNM::JsonRpc::MessageLoop;
using QNM::JsonRpc::MethodTable;
using QNM::WebSocket::kCurrentClient;
using QNM::WebSocket::WebSocketHandler;

namespace {

// A method table with no methods: every request is answered "method not found".
class NoMethods : public MethodTable {};

class EventAnswers : public ::testing::Test {
protected:
    WebSocketHandler client;
    EventSession events;
    NoMethods methods;
    MessageLoop loop{client, events, methods};

    // An event request with the next id is outstanding, as the event sender leaves it.
    std::uint32_t SendEvent(const std::string& name) {
        const std::uint32_t id = events.NextEventRequestId();
        events.RecordEventRequest(id, name);
        Written();
        return id;
    }

    // The numbered request is written, as the event sender does under the event lock; it is
    // the one outstanding request (a case before may have left one).
    void Written() {
        events.EndOutstandingEvent();
        QNM::Platform::RecursiveMutexLock lock(events.EventLock());
        events.RequestWritten();
    }

    std::size_t Pending() { return events.OwedCount(); }

    void Handle(const std::string& text) { loop.HandleTavrixCommand(text, kCurrentClient); }
};

TEST_F(EventAnswers, EventRequestIdsStartAtOneAndSkipZero) {
    EXPECT_EQ(events.NextEventRequestId(), 1u);
    EXPECT_EQ(events.NextEventRequestId(), 2u);
    events.ContinueIdsAfter(0xFFFFFFFEu);
    EXPECT_EQ(events.NextEventRequestId(), 0xFFFFFFFFu);
    events.RecordEventRequest(0xFFFFFFFFu, "TransportNewState");
    EXPECT_EQ(events.NextEventRequestId(), 1u);
    EXPECT_EQ(events.OwedCount(), 1u);
    events.NewClient();
    EXPECT_EQ(events.OwedCount(), 0u);
    EXPECT_EQ(events.NextEventRequestId(), 1u);
}

TEST_F(EventAnswers, WhichAnswersEndTheOutstandingEvent) {
    struct Case {
        const char* answer;
        bool endsEvent;
    };
    const std::vector<Case> cases = {
        {R"({"jsonrpc":"2.0","id":4,"result":"ok"})", false},  // not the front id
        {R"({"jsonrpc":"2.0","id":"3","result":"ok"})", false},
        {R"({"jsonrpc":"2.0","id":3.0,"result":"ok"})", false},
        {R"({"jsonrpc":"2.0","id":-3,"result":"ok"})", false},
        {R"({"jsonrpc":"2.0","id":3,"error":{"code":-32600,"message":"x"}})", false},
        {R"({"jsonrpc":"2.0","id":3,"error":{"code":"-32601","message":"x"}})", false},
        {R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":5}})", false},
        {R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601}})", false},
        {R"({"jsonrpc":"2.0","id":3,"error":[-32601]})", false},
        {R"({"jsonrpc":"2.0","result":"ok"})", false},  // no id: a notification
        {R"({"jsonrpc":"1.0","id":3,"result":"ok"})", false},
        {R"({"jsonrpc":"2.0","id":3})", false},
        {R"({"jsonrpc":"2.0","id":3,"result":null})", true},
        {R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"x"}})", true},
        {R"({"jsonrpc":"2.0","id":"any","error":{"code":-32601,"message":""}})", true},
    };
    for (const Case& c : cases) {
        events.NewClient();
        events.ContinueIdsAfter(2);
        const std::uint32_t id = SendEvent("TransportNewState");
        ASSERT_EQ(id, 3u);
        Handle(c.answer);
        EXPECT_EQ(events.EventOutstanding(), !c.endsEvent) << c.answer;
        EXPECT_EQ(Pending(), c.endsEvent ? 0u : 1u) << c.answer;
    }
}

// The event sender numbers a request and records it before it writes it, and only then waits
// for the answer; the message loop may meanwhile handle an answer that came twice, late or
// early. While no request is waited for, such an answer answers nothing: the count stays at 0
// and the request numbered next stays owed, so that it is still written (a request no longer
// owed is refused, and the client would never see its id) and its own answer still ends it.
TEST_F(EventAnswers, AnswersWhileNothingIsOutstandingLeaveTheNextRequestOwed) {
    struct Case {
        const char* what;
        std::string (*answer)(std::uint32_t answered, std::uint32_t next);
    };
    const std::vector<Case> cases = {
        {"method not found naming a number that is no id",
         [](std::uint32_t, std::uint32_t) {
             return std::string(
                 R"({"jsonrpc":"2.0","id":1.0,"error":{"code":-32601,"message":"Method not found"}})");
         }},
        {"method not found naming no id",
         [](std::uint32_t, std::uint32_t) {
             return std::string(
                 R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"Method not found"}})");
         }},
        {"method not found naming the answered request",
         [](std::uint32_t answered, std::uint32_t) {
             return R"({"jsonrpc":"2.0","id":)" + std::to_string(answered) +
                    R"(,"error":{"code":-32601,"message":"Method not found"}})";
         }},
        {"method not found naming the next request",
         [](std::uint32_t, std::uint32_t next) {
             return R"({"jsonrpc":"2.0","id":)" + std::to_string(next) +
                    R"(,"error":{"code":-32601,"message":"Method not found"}})";
         }},
        {"the answered request's result again",
         [](std::uint32_t answered, std::uint32_t) {
             return R"({"jsonrpc":"2.0","id":)" + std::to_string(answered) +
                    R"(,"result":"again"})";
         }},
        {"the next request's result before it was written",
         [](std::uint32_t, std::uint32_t next) {
             return R"({"jsonrpc":"2.0","id":)" + std::to_string(next) + R"(,"result":"early"})";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events.NewClient();
        const std::uint32_t answered = SendEvent("TransportNewState");
        Handle(R"({"jsonrpc":"2.0","id":)" + std::to_string(answered) + R"(,"result":"ok"})");
        ASSERT_FALSE(events.EventOutstanding());

        // The driver's next event: numbered and recorded, not yet written.
        const std::uint32_t next = events.NextEventRequestId();
        events.RecordEventRequest(next, "TransportStartingUp");
        const std::string stray = c.answer(answered, next);
        Handle(stray);
        Handle(stray);
        EXPECT_FALSE(events.EventOutstanding());
        EXPECT_TRUE(events.IsOwed(next));
        EXPECT_EQ(Pending(), 1u);

        // Written: only an answer to it ends it.
        Written();
        Handle(R"({"jsonrpc":"2.0","id":)" + std::to_string(next + 1) + R"(,"result":"ok"})");
        EXPECT_TRUE(events.EventOutstanding());
        Handle(R"({"jsonrpc":"2.0","id":)" + std::to_string(next) + R"(,"result":"ok"})");
        EXPECT_FALSE(events.EventOutstanding());
        EXPECT_EQ(Pending(), 0u);
    }
}

TEST_F(EventAnswers, ProcessMessageWaitsUntilTheEventIsAnswered) {
    SendEvent("TransportNewState");
    client.QueueMessage(
        R"({"jsonrpc":"2.0","method":"WriteTXSLogDebugMessage","params":{"Text":"x"}})");
    auto run = std::async(std::launch::async, [this] { loop.ProcessMessage(); });
    EXPECT_EQ(run.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    std::string stillQueued;
    ASSERT_TRUE(client.TakeQueuedMessage(stillQueued)) << "popped while an event was outstanding";
    client.QueueMessage(stillQueued);

    // The answer, handled on the "driver thread", releases the waiting run.
    std::thread driver([this] {
        QNM::Platform::RecursiveMutexLock lock(events.EventLock());
        loop.HandleTavrixCommand(R"({"jsonrpc":"2.0","id":1,"result":"ok"})", kCurrentClient);
    });
    driver.join();
    EXPECT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(client.TakeQueuedMessage(stillQueued));
}

TEST_F(EventAnswers, ProcessMessageLeavesAWaitWhenTheShutdownClearsTheCount) {
    SendEvent("TransportNewState");
    auto run = std::async(std::launch::async, [this] { loop.ProcessMessage(); });
    EXPECT_EQ(run.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    events.EndOutstandingEvent();
    EXPECT_EQ(run.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
