// The event handler without a client: what it does with the ids, the pending requests and
// the shutdown signal when nothing can be sent.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "driver/TavrixDllWrapper.h"
#include "driver/abi/TavrixDriver.h"
#include "jsonrpc/EventSession.h"
#include "jsonrpc/MessageLoop.h"
#include "methods/TavrixCallMap.h"
#include "session/TavrixDriverSession.h"
#include "tests/common/PrivateTestEnvironment.h"
#include "websocket/WebSocketHandler.h"

using QNM::Driver::TavrixDllWrapper;
using QNM::JsonRpc::EventSession;
using QNM::JsonRpc::MessageLoop;
using QNM::Methods::TavrixCallMap;
using QNM::Session::TavrixDriverSession;
using QNM::WebSocket::PromiseAndFuture;
using QNM::WebSocket::WebSocketHandler;

// The driver session's friend for tests (it names it in its own namespace).
namespace QNM::Session {

// What a shutdown routine would wait for, set up without one running, and whether the event
// handler has signalled it.
struct ShutDownSignalForTests {
    static void Arm(TavrixDriverSession& session, bool waiting, bool awaitingShutDownReport) {
        QNM::Platform::MutexLock lock(session.m_ShutDownLock);
        session.m_ShutDownSync = PromiseAndFuture();
        session.m_WaitingForShutDown = waiting;
        session.m_AwaitingShutDownReport = awaitingShutDownReport;
    }
    static bool Signalled(TavrixDriverSession& session) {
        return session.m_ShutDownSync.m_Future.wait_for(std::chrono::seconds(0)) ==
               std::future_status::ready;
    }
};

}  // namespace QNM::Session

using QNM::Session::ShutDownSignalForTests;

namespace {

// Private rings and settings folder for this process, before the first log line.
const TavrixTest::PrivateTestEnvironment kEnvironment("tavrix-events-cb-", "events-cb");

// The new-state event's argument: the new state in the low half, the previous in the high.
constexpr std::intptr_t NewState(std::int32_t now, std::int32_t before) {
    return (static_cast<std::intptr_t>(before) << 16) | now;
}

// A wrapper without a library: every driver call gives its failure value. No client is
// admitted by the handler, so every event request fails to be sent.
class EventCallbackWithoutClient : public ::testing::Test {
protected:
    EventCallbackWithoutClient() {
        session.ReplaceWrapper(std::make_unique<TavrixDllWrapper>([](QNM::Logging::LogWriter&) {}));
    }
    std::size_t PendingCount() { return events.OwedCount(); }
    std::uint32_t FrontId() { return events.OldestOwed(); }
    std::uint32_t LastId() { return events.LastRequestId(); }

    WebSocketHandler client;
    EventSession events;
    TavrixCallMap callMap;
    MessageLoop loop{client, events, callMap};
    TavrixDriverSession session{{client, events, loop, callMap}};
};

TEST_F(EventCallbackWithoutClient, AFailedSendUsesAnIdButLeavesNoPendingEntryAndDoesNotWait) {
    // An earlier request, 7, still unanswered.
    events.RecordEventRequest(7, "TransportFeeding");
    // The last is a code the driver does not define.
    for (const std::int32_t code :
         std::initializer_list<std::int32_t>{TAVRIX_EVENT_IS_DEAD, TAVRIX_EVENT_FEEDING,
                                             TAVRIX_EVENT_NEW_ITEM, TAVRIX_EVENT_COUNT + 5}) {
        session.TavrixEventCallback(code, 0);  // returns at once: nothing to wait for
    }
    EXPECT_EQ(LastId(), 4u);
    EXPECT_EQ(PendingCount(), 1u);
    EXPECT_EQ(FrontId(), 7u);  // the answer to request 7 still matches
    EXPECT_FALSE(events.EventOutstanding());
}

TEST_F(EventCallbackWithoutClient, OverrideOptionsAndDisconnectingSendNothingAndUseNoId) {
    session.TavrixEventCallback(TAVRIX_EVENT_OVERRIDE_OPTIONS, 0);
    events.BeginDeparture();
    session.TavrixEventCallback(TAVRIX_EVENT_IS_DEAD, 0);
    session.TavrixEventCallback(TAVRIX_EVENT_NEW_STATE,
                                NewState(TAVRIX_STATE_CHANGE_OPTIONS, TAVRIX_STATE_SHUT_DOWN));
    EXPECT_EQ(LastId(), 0u);
    EXPECT_EQ(PendingCount(), 0u);
}

// What ends the shutdown routine's wait: first a new state in which the driver can be shut down
// or the exception state (which the routine clears), then, once the driver has accepted the
// shutdown, only its report that it has shut down.
TEST_F(EventCallbackWithoutClient, TheAwaitedReportsSignalAWaitingShutdownEvenWhileDisconnecting) {
    struct Case {
        std::int32_t code;
        std::intptr_t argument;
        bool waiting;
        bool awaitingShutDownReport;
        bool signalled;
    };
    constexpr std::int32_t kNewState = TAVRIX_EVENT_NEW_STATE;
    const Case cases[] = {
        {kNewState, NewState(TAVRIX_STATE_SHUT_DOWN, TAVRIX_STATE_FEEDING), true, false, true},
        {kNewState, NewState(TAVRIX_STATE_CHANGE_OPTIONS, TAVRIX_STATE_ENABLING_OPTIONS), true,
         false, true},
        {kNewState, NewState(TAVRIX_STATE_READY_TO_FEED, TAVRIX_STATE_FEEDING), true, false, true},
        {kNewState, NewState(TAVRIX_STATE_EXCEPTION, TAVRIX_STATE_FEEDING), true, false, true},
        {kNewState, NewState(TAVRIX_STATE_FEEDING, TAVRIX_STATE_READY_TO_FEED), true, false, false},
        {kNewState, NewState(TAVRIX_STATE_STARTING_UP, TAVRIX_STATE_CHANGE_OPTIONS), true, false,
         false},
        {kNewState, NewState(TAVRIX_STATE_CHANGE_OPTIONS, TAVRIX_STATE_SHUT_DOWN), false, false,
         false},
        {TAVRIX_EVENT_SHUT_DOWN, 0, true, false, false},
        // Once the shutdown is accepted: the driver's last event of it, and nothing else.
        {kNewState, NewState(TAVRIX_STATE_SHUT_DOWN, TAVRIX_STATE_SHUTTING_DOWN), true, true,
         false},
        {TAVRIX_EVENT_SHUTTING_DOWN, 0, true, true, false},
        {TAVRIX_EVENT_SHUT_DOWN, 0, true, true, true},
        {TAVRIX_EVENT_SHUT_DOWN, 0, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "code " << c.code << ", argument " << c.argument << ", waiting "
                     << c.waiting << ", for the report " << c.awaitingShutDownReport);
        ShutDownSignalForTests::Arm(session, c.waiting, c.awaitingShutDownReport);
        events.BeginDeparture();
        session.TavrixEventCallback(c.code, c.argument);
        EXPECT_EQ(ShutDownSignalForTests::Signalled(session), c.signalled);
        // A second report finds the promise already set: logged, not thrown.
        if (c.signalled) {
            EXPECT_NO_THROW(session.TavrixEventCallback(c.code, c.argument));
        }
    }
    EXPECT_EQ(LastId(), 0u);
}

}  // namespace
