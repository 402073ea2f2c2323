// Event forwarding on the driver thread against a tiny driver library, with the admitted
// client's connection a stand-in that records what would have gone out. The message loop may
// take an answer of the client off the queue just before the driver raises its next event; the
// driver thread then numbers and records that event's request and waits for the loop to finish
// the answer before it writes the request. An answer that answers nothing (it came twice, late
// or early) must not cost that request: it is still written, and only its own answer ends it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/abi/TavrixDriver.h"
#include "jsonrpc/EventSession.h"
#include "jsonrpc/MessageLoop.h"
#include "methods/TavrixCallMap.h"
#include "session/TavrixDriverSession.h"
#include "tests/driver/DriverSessionFixture.h"
#include "tests/driver/DriverTestEnvironment.h"
#include "tests/driver/TestDriverControl.h"
#include "websocket/ConnectionIo.h"
#include "websocket/WebSocketHandler.h"

namespace {

using namespace std::chrono_literals;

// A hang check, not a speed target.
constexpr auto kPrompt = 60s;

// Whether `condition` came true within kPrompt.
bool BecomesTrue(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kPrompt;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The session's parts as the service's owner connects them, the driver thread started on the
// tiny library, and one client admitted.
class EventForwardingTest : public ::testing::Test, protected drivertest::DriverSessionOn {
protected:
    EventForwardingTest() : DriverSessionOn("full") {}
};

TEST_F(EventForwardingTest, AnAnswerThatAnswersNothingNeverCostsTheRequestTheDriverRaisesNext) {
    ASSERT_TRUE(started);
    ASSERT_TRUE(admitted);
    struct Case {
        const char* what;
        std::string (*answer)(std::uint32_t numbered);
    };
    const Case cases[] = {
        {"method not found naming a number that is no id",
         [](std::uint32_t) {
             return std::string(
                 R"({"jsonrpc":"2.0","id":1.0,"error":{"code":-32601,"message":"Method not found"}})");
         }},
        {"method not found naming no id",
         [](std::uint32_t) {
             return std::string(
                 R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"Method not found"}})");
         }},
        {"a result for the numbered request before it was written",
         [](std::uint32_t numbered) {
             return R"({"jsonrpc":"2.0","id":)" + std::to_string(numbered) +
                    R"(,"result":"early"})";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t writtenBefore = io.Texts().size();
        // The message loop has just taken the client's answer off the queue, as ProcessMessage
        // does, when the driver raises its next event.
        ASSERT_TRUE(events.TakeMessage([] { return true; }));
        control.Call<void>("TestDriver_PostEvent", std::int32_t{TAVRIX_EVENT_STARTING_UP},
                           std::int32_t{0});
        // The driver thread has numbered and recorded the request, and waits for the loop.
        ASSERT_TRUE(BecomesTrue([this] { return EventStarting(); }));
        const std::uint32_t numbered = LastNumbered();
        ASSERT_TRUE(events.IsOwed(numbered));

        // The loop handles the answer and is done with it.
        loop.HandleTavrixCommand(c.answer(numbered), client.CurrentSession());
        events.MessageDone();

        // The client answers the request it got; a driver call from another thread is served
        // once the event has returned to the driver.
        client.QueueMessage(R"({"jsonrpc":"2.0","id":)" + std::to_string(numbered) +
                            R"(,"result":"ok"})");
        auto state = std::async(std::launch::async,
                                [this] { return session.Wrapper()->GetTransportState(); });
        ASSERT_EQ(state.wait_for(kPrompt), std::future_status::ready);

        const std::vector<std::string> written = io.Texts();
        std::string left;
        EXPECT_FALSE(client.TakeQueuedMessage(left)) << "not taken as the answer: " << left;
        EXPECT_FALSE(events.EventOutstanding());
        EXPECT_FALSE(events.IsOwed(numbered));
        EXPECT_EQ(written.size(), writtenBefore + 1) << "the event request was not written";
        if (written.size() == writtenBefore + 1) {
            EXPECT_EQ(written.back(), R"({"jsonrpc":"2.0","method":"TransportStartingUp","id":)" +
                                          std::to_string(numbered) + R"(,"params":{}})");
        }
    }
}

}  // namespace
