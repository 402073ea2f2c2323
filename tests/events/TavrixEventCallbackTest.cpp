// The event handler without a client: what it does with the ids, the pending requests and
// the shutdown signal when nothing can be sent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "driver/TavrixDllWrapper.h"
#include "driver/TavrixThread.h"
#include "driver/events/TavrixEventCallback.h"
#include "jsonrpc/EventState.h"

namespace {

// Private rings and settings folder for this process, before the first log line.
class PrivateLogEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const std::string name = "tavrix-events-cb-" + std::to_string(::getpid());
        m_Folder = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directories(m_Folder);
        ::setenv("TAVRIX_SHM_NAMESPACE", name.c_str(), 1);
        ::setenv("TAVRIX_COMMON_DATA_DIR", m_Folder.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(m_Folder); }

private:
    std::filesystem::path m_Folder;
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new PrivateLogEnvironment);

// A wrapper without a library: every driver call gives its failure value. No client is
// connected in this process, so every event request fails to be sent.
class EventCallbackWithoutClient : public ::testing::Test {
protected:
    void SetUp() override {
        g_TavrixDllWrapper = std::make_unique<TavrixDllWrapper>([](QNM::Logging::LogWriter&) {});
        ResetEventBookkeeping();
        Disconnecting = false;
        WaitingForShutDown = false;
    }
    void TearDown() override {
        Disconnecting = false;
        WaitingForShutDown = false;
        ResetEventBookkeeping();
        g_TavrixDllWrapper.reset();
    }
    static std::size_t PendingCount() {
        std::lock_guard<std::mutex> lock(PendingEventRequestsLock);
        return PendingEventRequests.size();
    }
    static std::uint32_t FrontId() {
        std::lock_guard<std::mutex> lock(PendingEventRequestsLock);
        return PendingEventRequests.empty() ? 0 : PendingEventRequests.front().id;
    }
    static std::uint32_t LastId() {
        std::lock_guard<std::mutex> lock(PendingEventRequestsLock);
        return EventRequestId;
    }
};

TEST_F(EventCallbackWithoutClient, AFailedSendUsesAnIdButLeavesNoPendingEntryAndDoesNotWait) {
    AddPendingEventRequest(7, "TransportFeeding");  // an earlier request still unanswered
    for (std::int32_t code : {1, 8, 12, 25}) {
        TavrixEventCallback(code, 0);  // returns at once: nothing to wait for
    }
    EXPECT_EQ(LastId(), 4u);
    EXPECT_EQ(PendingCount(), 1u);
    EXPECT_EQ(FrontId(), 7u);  // the answer to request 7 still matches
    EXPECT_EQ(EventInProgress.load(), 0);
}

TEST_F(EventCallbackWithoutClient, OverrideOptionsAndDisconnectingSendNothingAndUseNoId) {
    TavrixEventCallback(16, 0);
    Disconnecting = true;
    TavrixEventCallback(1, 0);
    TavrixEventCallback(0, 2);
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
        {(5 << 16) | 0, true, true},  {(3 << 16) | 2, true, true},  {(5 << 16) | 4, true, true},
        {(4 << 16) | 5, true, false}, {(2 << 16) | 1, true, false}, {2, false, false},
    };
    for (const Case& c : cases) {
        ShutDownSync = PromiseAndFuture();
        WaitingForShutDown = c.waiting;
        Disconnecting = true;
        TavrixEventCallback(0, c.argument);
        const bool ready =
            ShutDownSync.m_Future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        EXPECT_EQ(ready, c.signalled) << "argument " << c.argument;
        // A second resting state finds the promise already set: logged, not thrown.
        if (c.signalled) {
            EXPECT_NO_THROW(TavrixEventCallback(0, c.argument));
        }
    }
    EXPECT_EQ(LastId(), 0u);
}

}  // namespace
