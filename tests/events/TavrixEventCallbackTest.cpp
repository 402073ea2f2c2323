// The event handler without a client: what it does with the ids, the pending requests and
// the shutdown signal when nothing can be sent.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "driver/TavrixDllWrapper.h"
#include "driver/TavrixThread.h"
#include "driver/abi/TavrixDriver.h"
#include "jsonrpc/EventState.h"
#include "jsonrpc/MessageLoop.h"
#include "methods/TavrixCallMap.h"
#include "tests/common/PrivateTestEnvironment.h"
#include "websocket/WebSocketHandler.h"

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
        session.g_TavrixDllWrapper =
            std::make_unique<TavrixDllWrapper>([](QNM::Logging::LogWriter&) {});
    }
    std::size_t PendingCount() {
        std::lock_guard<std::mutex> lock(events.PendingEventRequestsLock);
        return events.PendingEventRequests.size();
    }
    std::uint32_t FrontId() {
        std::lock_guard<std::mutex> lock(events.PendingEventRequestsLock);
        return events.PendingEventRequests.empty() ? 0 : events.PendingEventRequests.front().id;
    }
    std::uint32_t LastId() {
        std::lock_guard<std::mutex> lock(events.PendingEventRequestsLock);
        return events.EventRequestId;
    }

    WebSocketHandler client;
    EventBookkeeping events;
    TavrixCallMap callMap;
    MessageLoop loop{client, events, callMap};
    TavrixDriverSession session{{client, events, loop, callMap}};
};

TEST_F(EventCallbackWithoutClient, AFailedSendUsesAnIdButLeavesNoPendingEntryAndDoesNotWait) {
    events.AddPendingEventRequest(7, "TransportFeeding");  // an earlier request still unanswered
    // The last is a code the driver does not define.
    for (const std::int32_t code :
         std::initializer_list<std::int32_t>{TAVRIX_EVENT_IS_DEAD, TAVRIX_EVENT_FEEDING,
                                             TAVRIX_EVENT_NEW_ITEM, TAVRIX_EVENT_COUNT + 5}) {
        session.TavrixEventCallback(code, 0);  // returns at once: nothing to wait for
    }
    EXPECT_EQ(LastId(), 4u);
    EXPECT_EQ(PendingCount(), 1u);
    EXPECT_EQ(FrontId(), 7u);  // the answer to request 7 still matches
    EXPECT_EQ(events.EventInProgress.load(), 0);
}

TEST_F(EventCallbackWithoutClient, OverrideOptionsAndDisconnectingSendNothingAndUseNoId) {
    session.TavrixEventCallback(TAVRIX_EVENT_OVERRIDE_OPTIONS, 0);
    session.Disconnecting = true;
    session.TavrixEventCallback(TAVRIX_EVENT_IS_DEAD, 0);
    session.TavrixEventCallback(TAVRIX_EVENT_NEW_STATE,
                                NewState(TAVRIX_STATE_CHANGE_OPTIONS, TAVRIX_STATE_SHUT_DOWN));
    EXPECT_EQ(LastId(), 0u);
    EXPECT_EQ(PendingCount(), 0u);
}

TEST_F(EventCallbackWithoutClient, RestingNewStatesSignalAWaitingShutdownEvenWhileDisconnecting) {
    struct Case {
        std::intptr_t argument;
        bool waiting;
        bool signalled;
    };
    const Case cases[] = {
        {NewState(TAVRIX_STATE_SHUT_DOWN, TAVRIX_STATE_FEEDING), true, true},
        {NewState(TAVRIX_STATE_CHANGE_OPTIONS, TAVRIX_STATE_ENABLING_OPTIONS), true, true},
        {NewState(TAVRIX_STATE_READY_TO_FEED, TAVRIX_STATE_FEEDING), true, true},
        {NewState(TAVRIX_STATE_FEEDING, TAVRIX_STATE_READY_TO_FEED), true, false},
        {NewState(TAVRIX_STATE_STARTING_UP, TAVRIX_STATE_CHANGE_OPTIONS), true, false},
        {NewState(TAVRIX_STATE_CHANGE_OPTIONS, TAVRIX_STATE_SHUT_DOWN), false, false},
    };
    for (const Case& c : cases) {
        session.ShutDownSync = PromiseAndFuture();
        session.WaitingForShutDown = c.waiting;
        session.Disconnecting = true;
        session.TavrixEventCallback(TAVRIX_EVENT_NEW_STATE, c.argument);
        const bool ready = session.ShutDownSync.m_Future.wait_for(std::chrono::seconds(0)) ==
                           std::future_status::ready;
        EXPECT_EQ(ready, c.signalled) << "argument " << c.argument;
        // A second resting state finds the promise already set: logged, not thrown.
        if (c.signalled) {
            EXPECT_NO_THROW(session.TavrixEventCallback(TAVRIX_EVENT_NEW_STATE, c.argument));
        }
    }
    EXPECT_EQ(LastId(), 0u);
}

}  // namespace
