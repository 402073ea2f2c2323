// Whole scanning sessions against the simulated library loaded with dlopen:
// event order, item content, images, exceptions and shutdowns.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "simulator/Status.h"
#include "tests/simulator/DriverApi.h"
#include "tests/simulator/EventWindow.h"
#include "tests/simulator/ImageDecoding.h"
#include "tests/simulator/SessionHelpers.h"

namespace SimulatorTest {
namespace {

using namespace std::chrono_literals;

// Upper bound handed to Pump. A session that never reaches its Finish call makes Pump return
// false, which the tests check, so a stuck library ends as a failed test.
constexpr auto kLimit = std::chrono::seconds(120);

// New-state arguments pack two transport states: the one entered in the low 16 bits, the one left
// in the high 16 bits. Entering 2 from 1 gives 0x00010002, so Low is 2 and High is 1, which the
// trace shows as S2/1.
std::int32_t Low(std::int32_t argument) {
    return argument & 0xFFFF;
}
// The mask after the shift drops the sign bits that a negative argument would otherwise drag down
// into the result.
std::int32_t High(std::int32_t argument) {
    return (argument >> 16) & 0xFFFF;
}

// Routing number checksum: the digits are weighted 3, 7, 1 in turn and the sum must be a multiple
// of ten. For 123456780 the groups add up to 20, 53 and 77, together 150, so it is valid. The
// string must hold at least nine digits, since neither length nor characters are checked here; the
// caller passes a regex group of exactly nine digits.
bool IsValidRouting(const std::string& d) {
    static const int kWeights[] = {3, 7, 1, 3, 7, 1, 3, 7, 1};
    int sum = 0;
    for (int i = 0; i < 9; ++i) sum += (d[static_cast<std::size_t>(i)] - '0') * kWeights[i];
    return sum % 10 == 0;
}

// Builds the expected trace of a batch; zero times gives an empty string.
std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Pieces of the expected trace, joined by plain concatenation. This one opens a trace and has no
// leading space; the pieces after it each start with one, so the joined text has single spaces
// throughout. Sn/m stands for a new-state event that enters n and leaves m.
const std::string kStartUp = "S1/0 StartingUp OverrideOptions S2/1 ChangeOptions";
const std::string kEnable = " S3/2 EnablingOptions S4/3 ReadyToFeed";
const std::string kItem = " NewItem ReadyToSetEndorsement SetItemOutput ItemInPocket";
// Fits only a shutdown requested in state 4, because the state left is part of the text. A
// shutdown from state 2 would read S7/2 instead.
const std::string kShutDownFrom4 = " S7/4 ShuttingDown S0/7 ShutDown";

// Each test gets a fresh fixture object, so the data folder exists before SetUp starts the library
// and is destroyed after TearDown has shut it down.
class SimulatorSession : public ::testing::Test {
protected:
    void SetUp() override {
        // Checked before the first call through the table. A fatal failure in SetUp keeps
        // GoogleTest from running the test body.
        ASSERT_EQ(api.bound, TAVRIX_EXPORT_COUNT);
        ASSERT_EQ(api.Tavrix_DLLStartUp(), 0);
    }
    // Runs after a failed ASSERT in the body too, so a session abandoned halfway does not carry
    // over into the next test. Tests that shut the library down themselves start it again before
    // they end.
    void TearDown() override { api.Tavrix_DLLShutDown(); }

    const DriverApi& api = Api();
    TestDataFolder folder;
};

// Start-up, enable, ten items with per-item endorsement and pockets, shutdown.
TEST_F(SimulatorSession, TenItemsCarryWhatTheClientSetDuringTheirEvents) {
    // The fixed seed keeps the ten items the same from run to run, which the check for a dash in
    // some code line further down depends on.
    SetScenario({{"FeedRate", "0"}, {"RandomSeed", "7"}, {"IqaFailurePercent", "30"}});
    EventWindow window;
    ASSERT_EQ(api.Tavrix_SetMsgWindow(window.Handle(), TAVRIX_MESSAGE_EVENT), 0);
    std::vector<ItemRecord> items;
    std::map<std::int32_t, std::int32_t> finalPockets;
    std::vector<std::int32_t> readyToFeedArgs, endorseArgs;
    std::int32_t stoppedReason = -1, itemsFed = -1;
    // The handler is the client of the session: each event triggers the call that moves the
    // transport on. It captures the test's locals by reference, so they have to outlive the Pump
    // call. It is installed before Tavrix_StartUp so that the first events are not missed.
    window.SetHandler([&](EventWindow& w, const Event& e) {
        std::int32_t id = 0;
        switch (e.code) {
            case TAVRIX_EVENT_NEW_STATE:
                if (Low(e.argument) == TAVRIX_STATE_CHANGE_OPTIONS) {
                    EXPECT_EQ(api.Tavrix_EnableOptions(), 0);
                }
                break;
            case TAVRIX_EVENT_READY_TO_FEED:
                readyToFeedArgs.push_back(e.argument);
                // The argument of this event is the state that was left, which tells the two
                // occurrences apart: after enabling (3) the batch of ten is started, after feeding
                // (5) the session is shut down.
                if (e.argument == TAVRIX_STATE_ENABLING_OPTIONS) {
                    EXPECT_EQ(api.Tavrix_StartFeeding(0, 10), 0);
                }
                if (e.argument == TAVRIX_STATE_FEEDING) {
                    EXPECT_EQ(api.Tavrix_ShutDown(), 0);
                }
                break;
            case TAVRIX_EVENT_READY_TO_SET_ENDORSEMENT:
                endorseArgs.push_back(e.argument);
                // The item is identified by asking the library, not from the event argument, which
                // here carries the side and an endorsement flag.
                api.Tavrix_GetItemID(&id);
                EXPECT_EQ(api.Tavrix_SetEndorseText(1, 1, "FOR DEPOSIT ONLY"), 0);
                EXPECT_EQ(api.Tavrix_SetEndorseText(1, 2, ("ITEM " + std::to_string(id)).c_str()),
                          0);
                // Alternating pockets show that the target is kept per item: item 4 goes to pocket
                // 2, item 5 to pocket 1.
                EXPECT_EQ(api.Tavrix_SetTargetLogicalPocket(id % 2 == 0 ? 2 : 1), 0);
                // One item alone gets an encode text, so a value leaking into its neighbours would
                // show up in the later check.
                if (id == 3) {
                    EXPECT_EQ(api.Tavrix_SetEncodeText("A0000012345A"), 0);
                }
                // What was just set reads back at once.
                EXPECT_EQ(TextOf([&](char* b, std::int32_t s) {
                              return api.Tavrix_GetEndorseText(1, 2, b, s);
                          }),
                          "ITEM " + std::to_string(id));
                break;
            case TAVRIX_EVENT_SET_ITEM_OUTPUT:
                items.push_back(ReadItem(e.argument));
                break;
            case TAVRIX_EVENT_ITEM_IN_POCKET:
                // The index operator creates the entry for this item id with 0. If the library
                // wrote nothing, that 0 would fail the later comparison, as the targets are 1 and
                // 2.
                api.Tavrix_GetFinalPhysicalPocket(&finalPockets[e.argument]);
                break;
            case TAVRIX_EVENT_FEEDING_STOPPED:
                stoppedReason = e.argument;
                api.Tavrix_GetItemsFed(&itemsFed);
                break;
            case TAVRIX_EVENT_SHUT_DOWN:
                w.Finish();
                break;
            default:
                break;
        }
    });
    ASSERT_EQ(api.Tavrix_StartUp(), 0);
    ASSERT_TRUE(window.Pump(kLimit)) << window.Trace();

    // Comparing the whole trace fixes the order as well as the set of events: the four events of
    // an item are complete before the next NewItem, and the stop, clear track and ready events
    // follow the tenth pocket.
    EXPECT_EQ(window.Trace(), kStartUp + kEnable + " S5/4 Feeding" + Repeat(kItem, 10) +
                                  " FeedingStopped TrackIsClear S4/5 ReadyToFeed" + kShutDownFrom4);
    EXPECT_EQ(readyToFeedArgs,
              (std::vector<std::int32_t>{TAVRIX_STATE_ENABLING_OPTIONS, TAVRIX_STATE_FEEDING}));
    EXPECT_EQ(endorseArgs, std::vector<std::int32_t>(
                               10, TAVRIX_SIDE_REAR | (TAVRIX_ENDORSE_AFTER_CODE_LINE << 16)));
    EXPECT_EQ(stoppedReason, TAVRIX_STOP_COUNT_REACHED);
    EXPECT_EQ(itemsFed, 10);
    // The state seen inside each new-state event is the new state.
    for (const Event& e : window.Events())
        if (e.code == TAVRIX_EVENT_NEW_STATE) {
            // A handler that asks for the state must get the one just announced, even though the
            // library may already have work for the next one.
            EXPECT_EQ(e.stateDuringEvent, Low(e.argument));
        }

    ASSERT_EQ(items.size(), 10u);
    // The three-digit prefix with a dash is optional in the code line. This makes sure that the
    // batch contains at least one item with it, so the regex below is tried on that form too.
    EXPECT_TRUE(std::any_of(items.begin(), items.end(), [](const ItemRecord& item) {
        return item.micr[0].find('-') != std::string::npos;
    }));
    // Group 1 is the routing number, group 2 the optional prefix, group 3 the last four digits. In
    // "T123456780T 123-45678U 0042" group 1 is 123456780 and group 3 is 0042, which the third OCR
    // field must repeat.
    const std::regex micr("T([0-9]{9})T ([0-9]{3}-)?[0-9]{4,10}U ([0-9]{4})");
    for (const ItemRecord& item : items) {
        SCOPED_TRACE("item " + std::to_string(item.itemId));
        EXPECT_EQ(item.itemId, item.eventId);
        EXPECT_EQ(item.targetPocket, item.itemId % 2 == 0 ? 2 : 1);
        EXPECT_EQ(finalPockets[item.itemId], item.targetPocket);
        EXPECT_EQ(item.source, 0);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(item.micr[0], match, micr)) << item.micr[0];
        EXPECT_TRUE(IsValidRouting(match[1].str())) << match[1];
        // Both readers agree because this scenario asks for no misreads; with MicrRejectPercent at
        // 100 they differ in one character.
        EXPECT_EQ(item.micr[1], item.micr[0]);
        EXPECT_EQ(item.micr[2], "");
        EXPECT_EQ(item.ocr[0], item.micr[0]);
        EXPECT_TRUE(std::regex_match(item.ocr[1], std::regex("[0-9]+\\.[0-9]{2}"))) << item.ocr[1];
        EXPECT_EQ(item.ocr[2], match[3].str());
        EXPECT_EQ(item.endorse[1][0], "FOR DEPOSIT ONLY");
        EXPECT_EQ(item.endorse[1][1], "ITEM " + std::to_string(item.itemId));
        EXPECT_EQ(item.endorse[1][2], "");
        EXPECT_EQ(item.encodeText, item.itemId == 3 ? "A0000012345A" : "");
        EXPECT_GT(item.stamp[1], 0);
        EXPECT_EQ(item.stamp[0], 0);
        EXPECT_FALSE(item.microfilm.empty());
        EXPECT_TRUE(item.anyIqaFailed == 0 || item.anyIqaFailed == 1);
        // Declared per item and carried across both sides, so the images of an item must follow
        // one another without overlap from the first front image to the last rear one. Gaps are
        // accepted, as the comparison is greater or equal.
        std::int32_t previousEnd = 0;
        for (int side = 0; side < TAVRIX_SIDE_COUNT; ++side) {
            for (int type = 0; type < TAVRIX_COLOR_TYPE_COUNT; ++type) {
                SCOPED_TRACE("side " + std::to_string(side) + " type " + std::to_string(type));
                // Types 0, 1 and 2 are the TIFF, the grey JPEG and the colour JPEG. Higher types
                // have no image and must report zero for both size and address, and they leave
                // previousEnd untouched.
                if (type >= 3) {
                    EXPECT_EQ(item.byteCount[side][type], 0);
                    EXPECT_EQ(item.address[side][type], 0);
                    continue;
                }
                ASSERT_GT(item.byteCount[side][type], 0);
                EXPECT_GE(item.address[side][type], previousEnd);  // laid out one after the other
                previousEnd = item.address[side][type] + item.byteCount[side][type];
                auto bytes = DecodeBase64(item.base64[side][type]);
                ASSERT_TRUE(bytes);
                // The reported byte count is the size of the decoded image, not of its Base64
                // text.
                EXPECT_EQ(static_cast<std::int32_t>(bytes->size()), item.byteCount[side][type]);
                // The Base64 text is broken after 72 characters, which hold 54 bytes. The line
                // break sits at index 72, and the next one is 73 further on, at 145.
                for (std::size_t i = 72; i < item.base64[side][type].size(); i += 73)
                    EXPECT_EQ(item.base64[side][type][i], '\n');
                auto image = type == 0 ? DecodeTiff(*bytes) : DecodeJpeg(*bytes);
                ASSERT_TRUE(image);
                // At 200 dpi these pixels make an item of 6 by 2.75 inches.
                EXPECT_EQ(image->width, 1200);
                EXPECT_EQ(image->height, 550);
                EXPECT_EQ(image->dpi, 200);
                EXPECT_EQ(image->components, type == 2 ? 3 : 1);
                // Whole kilobytes, rounded down, so the ranges below include their upper kilobyte:
                // for the TIFF, 3 to 7 accepts 3072 to 8191 bytes.
                const int kb = item.byteCount[side][type] / 1024;
                if (type == 0) {
                    EXPECT_EQ(image->compression, 4);  // CCITT Group 4
                    EXPECT_TRUE(kb >= 3 && kb <= 7) << kb;
                }
                if (type == 1) {
                    EXPECT_TRUE(kb >= 22 && kb <= 45) << kb;
                }
                if (type == 2) {
                    EXPECT_TRUE(kb >= 45 && kb <= 80) << kb;
                }
                // Done for the TIFF and both JPEGs, so the endorsement text has to be drawn into
                // each version of the rear image.
                if (side == 1) {
                    // The endorsement band of the rear is printed on, and only there.
                    EXPECT_GT(DarkPixels(*image, 150, 245, 550, 50), 200);
                    EXPECT_EQ(DarkPixels(*image, 150, 310, 550, 130), 0);
                }
            }
        }
    }
}

// A jam or a double feed stops feeding; clearing the track recovers.
struct ExceptionCase {
    // Becomes the last part of the generated test name, so it must be unique and made of
    // characters GoogleTest accepts there.
    const char* name;
    // Scenario key that triggers this kind of exception; the test sets it to 3.
    const char* setting;
    std::int32_t type;
    std::int32_t device;
};

// Adds the parameter to the session fixture, so start-up, shutdown and data folder work as in the
// plain tests.
class SimulatorException : public SimulatorSession,
                           public ::testing::WithParamInterface<ExceptionCase> {};

TEST_P(SimulatorException, StopsFeedingAndIsClearedByClearTrack) {
    const ExceptionCase& c = GetParam();
    // With the setting at 3, three items reach their pocket and the fourth gets no further than
    // NewItem. The two items fed after the recovery must pass without a second exception.
    SetScenario({{"FeedRate", "0"}, {"HopperItems", "20"}, {c.setting, "3"}});
    EventWindow window;
    ASSERT_EQ(api.Tavrix_SetMsgWindow(window.Handle(), TAVRIX_MESSAGE_EVENT), 0);
    // The value -1 marks what was not recorded, so an event that never arrived shows up as a
    // mismatch below.
    std::int32_t type = -1, device = -1, jammedState = -1, stopReason = -1;
    std::int32_t clearStatus = -1, stopInException = -1, shutInException = -1;
    int ready = 0;
    window.SetHandler([&](EventWindow& w, const Event& e) {
        if (e.code == TAVRIX_EVENT_NEW_STATE && Low(e.argument) == TAVRIX_STATE_CHANGE_OPTIONS)
            api.Tavrix_EnableOptions();
        if (e.code == TAVRIX_EVENT_READY_TO_FEED) {
            ++ready;
            // Counted instead of judged by the argument: the first ready event starts feeding, the
            // second follows the recovery from state 6, and the third follows the second batch and
            // ends the session.
            if (ready == 1) api.Tavrix_StartFeeding(0, 0);
            if (ready == 2) api.Tavrix_StartFeeding(0, 2);  // after the recovery
            if (ready == 3) api.Tavrix_ShutDown();
        }
        if (e.code == TAVRIX_EVENT_IN_EXCEPTION_STATE) {
            api.Tavrix_GetExceptionType(&type);
            api.Tavrix_GetExceptionDevice(&device);
            api.Tavrix_GetItemState(&jammedState);
            // Neither stopping nor shutting down is allowed in the exception state. Both calls
            // must be refused, and the trace below shows that the refused calls announce nothing.
            stopInException = api.Tavrix_StopFeeding();
            shutInException = api.Tavrix_ShutDown();
        }
        // Feeding stops twice in this session. The guard keeps the reason of the first stop and
        // clears the track once; without it the normal stop of the second batch would overwrite
        // the reason.
        if (e.code == TAVRIX_EVENT_FEEDING_STOPPED && stopReason < 0) {
            stopReason = e.argument;
            clearStatus = api.Tavrix_ClearTrack();
        }
        if (e.code == TAVRIX_EVENT_SHUT_DOWN) w.Finish();
    });
    ASSERT_EQ(api.Tavrix_StartUp(), 0);
    ASSERT_TRUE(window.Pump(kLimit)) << window.Trace();
    EXPECT_EQ(window.Trace(), kStartUp + kEnable + " S5/4 Feeding" + Repeat(kItem, 3) +
                                  " NewItem S6/5 InExceptionState FeedingStopped TrackIsClear "
                                  "ExceptionComplete S4/6 ReadyToFeed"
                                  " S5/4 Feeding" +
                                  Repeat(kItem, 2) +
                                  " FeedingStopped TrackIsClear S4/5 ReadyToFeed" + kShutDownFrom4);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(device, c.device);
    EXPECT_EQ(jammedState, TAVRIX_ITEM_JAMMED);
    EXPECT_EQ(stopReason, TAVRIX_STOP_EXCEPTION);
    EXPECT_EQ(clearStatus, 0);
    EXPECT_EQ(stopInException, QNM::Simulator::kWrongState);
    EXPECT_EQ(shutInException, QNM::Simulator::kWrongState);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SimulatorException,
                         ::testing::Values(ExceptionCase{"Jam", "JamAfterItems",
                                                         TAVRIX_EXCEPTION_JAM, TAVRIX_DEVICE_TRACK},
                                           ExceptionCase{"DoubleFeed", "DoubleFeedAfterItems",
                                                         TAVRIX_EXCEPTION_DOUBLE_FEED,
                                                         TAVRIX_DEVICE_FEEDER}),
                         [](const auto& param) { return std::string(param.param.name); });

// Calls queued inside one event are announced in order, each new-state event
// with the state it really left.
TEST_F(SimulatorSession, QueuedCallsAnnounceTheStatesTheyLeft) {
    EventWindow window;
    ASSERT_EQ(api.Tavrix_SetMsgWindow(window.Handle(), TAVRIX_MESSAGE_EVENT), 0);
    int ready = 0;
    std::vector<std::int32_t> changeOptionsArgs;
    window.SetHandler([&](EventWindow& w, const Event& e) {
        // Compares the whole argument, so this answers S2/1 and not the later S2/4. That second
        // change of options is already answered by the EnableOptions call queued in the ready
        // event, and another call here would come too late.
        if (e.code == TAVRIX_EVENT_NEW_STATE &&
            e.argument == (TAVRIX_STATE_CHANGE_OPTIONS | (TAVRIX_STATE_STARTING_UP << 16)))
            api.Tavrix_EnableOptions();
        if (e.code == TAVRIX_EVENT_CHANGE_OPTIONS) changeOptionsArgs.push_back(e.argument);
        // The count rises for ready events alone, because the code is tested first. The first one
        // falls into this branch, the later one into the shutdown branch.
        if (e.code == TAVRIX_EVENT_READY_TO_FEED && ++ready == 1) {
            // The calls change the state at once while their events are delivered later:
            // EnableOptions succeeds directly after this call, and the shutdown after it is
            // refused because the library has already moved on.
            EXPECT_EQ(api.Tavrix_PrepareToChangeOptions(), 0);
            EXPECT_EQ(api.Tavrix_EnableOptions(), 0);
            // Enabling options now: not allowed.
            EXPECT_EQ(api.Tavrix_ShutDown(), QNM::Simulator::kWrongState);
        } else if (e.code == TAVRIX_EVENT_READY_TO_FEED) {
            EXPECT_EQ(api.Tavrix_ShutDown(), 0);
        }
        if (e.code == TAVRIX_EVENT_SHUT_DOWN) w.Finish();
    });
    ASSERT_EQ(api.Tavrix_StartUp(), 0);
    ASSERT_TRUE(window.Pump(kLimit)) << window.Trace();
    EXPECT_EQ(window.Trace(),
              kStartUp + kEnable + " S2/4 ChangeOptions" + kEnable + kShutDownFrom4);
    // The argument of the change-options event is the state that was left: starting up the first
    // time, ready to feed the second.
    EXPECT_EQ(changeOptionsArgs,
              (std::vector<std::int32_t>{TAVRIX_STATE_STARTING_UP, TAVRIX_STATE_READY_TO_FEED}));
}

// With the library's own exception handling on, it clears a jam by itself.
TEST_F(SimulatorSession, OwnExceptionHandlingClearsTheJam) {
    // One item reaches its pocket and the second one jams. The handler makes no Tavrix_ClearTrack
    // call, so the recovery in the trace is the library's own.
    SetScenario({{"FeedRate", "0"}, {"HopperItems", "3"}, {"JamAfterItems", "1"}});
    ASSERT_EQ(api.Tavrix_SetGenericOption("ExceptionHandling", "Enabled", "true"), 0);
    EventWindow window;
    ASSERT_EQ(api.Tavrix_SetMsgWindow(window.Handle(), TAVRIX_MESSAGE_EVENT), 0);
    std::int32_t handling = -1;
    window.SetHandler([&](EventWindow& w, const Event& e) {
        if (e.code == TAVRIX_EVENT_NEW_STATE && Low(e.argument) == TAVRIX_STATE_CHANGE_OPTIONS)
            api.Tavrix_EnableOptions();
        if (e.code == TAVRIX_EVENT_READY_TO_FEED && e.argument == TAVRIX_STATE_ENABLING_OPTIONS)
            api.Tavrix_StartFeeding(0, 0);
        // Read inside the exception event, while the library is still dealing with the jam.
        if (e.code == TAVRIX_EVENT_IN_EXCEPTION_STATE) api.Tavrix_GetHandlingException(&handling);
        // The argument matters: the ready event after enabling must not end the test, only the one
        // that comes from the exception state.
        if (e.code == TAVRIX_EVENT_READY_TO_FEED && e.argument == TAVRIX_STATE_EXCEPTION)
            w.Finish();
    });
    ASSERT_EQ(api.Tavrix_StartUp(), 0);
    ASSERT_TRUE(window.Pump(kLimit)) << window.Trace();
    EXPECT_EQ(
        window.Trace(),
        kStartUp + kEnable + " S5/4 Feeding" + kItem +
            " NewItem S6/5 InExceptionState FeedingStopped TrackIsClear ExceptionComplete S4/6 "
            "ReadyToFeed");
    EXPECT_EQ(handling, 1);
}

// The service's shutdown from another thread while items are fed: state 5,
// stop, wait for 4, shut down; the calls meet events in flight.
TEST_F(SimulatorSession, ShutdownFromAnotherThreadWhileFeeding) {
    SetScenario({{"FeedRate", "3000"}, {"HopperItems", "-1"}});
    EventWindow window;
    ASSERT_EQ(api.Tavrix_SetMsgWindow(window.Handle(), TAVRIX_MESSAGE_EVENT), 0);
    std::atomic<int> pocketed{0};
    std::thread stopper;
    // Written by the stopper thread and read by the test after the join.
    std::atomic<std::int32_t> stateSeen{-1}, stopStatus{-1}, shutStatus{-1};
    window.SetHandler([&](EventWindow& w, const Event& e) {
        if (e.code == TAVRIX_EVENT_NEW_STATE && Low(e.argument) == TAVRIX_STATE_CHANGE_OPTIONS &&
            High(e.argument) == TAVRIX_STATE_STARTING_UP)
            api.Tavrix_EnableOptions();
        if (e.code == TAVRIX_EVENT_READY_TO_FEED && e.argument == TAVRIX_STATE_ENABLING_OPTIONS)
            api.Tavrix_StartFeeding(0, 0);
        // Only pocket events raise the count, and it equals 3 just once, so a single thread is
        // started. Assigning to a std::thread that is still joinable would terminate the process.
        if (e.code == TAVRIX_EVENT_ITEM_IN_POCKET && ++pocketed == 3) {
            // The thread outlives this handler call, so it may use the test's locals but not w or
            // e.
            stopper = std::thread([&] {
                std::int32_t state = -1;
                api.Tavrix_GetState(&state);
                stateSeen = state;
                stopStatus = api.Tavrix_StopFeeding();
                const auto deadline = std::chrono::steady_clock::now() + 60s;
                // Shutting down is allowed again once feeding has ended, so the thread polls for
                // state 4. The 60 seconds are half of kLimit; if they run out, the shutdown is
                // still tried and its status recorded.
                do {
                    std::this_thread::sleep_for(1ms);
                    api.Tavrix_GetState(&state);
                } while (state != TAVRIX_STATE_READY_TO_FEED &&
                         std::chrono::steady_clock::now() < deadline);
                shutStatus = api.Tavrix_ShutDown();
            });
        }
        if (e.code == TAVRIX_EVENT_SHUT_DOWN) w.Finish();
    });
    ASSERT_EQ(api.Tavrix_StartUp(), 0);
    const bool finished = window.Pump(kLimit);
    // Joined before the ASSERT, because returning with a joinable std::thread would terminate the
    // process, and because the thread still refers to locals of this function.
    if (stopper.joinable()) stopper.join();
    ASSERT_TRUE(finished) << window.Trace();
    EXPECT_EQ(stateSeen, TAVRIX_STATE_FEEDING);
    EXPECT_EQ(stopStatus, 0);
    EXPECT_EQ(shutStatus, 0);
    const std::string trace = window.Trace();
    // How many items pass before the stop depends on timing, so the end of the trace is searched
    // for instead of comparing the whole.
    EXPECT_NE(trace.find("ItemInPocket FeedingStopped TrackIsClear S4/5 ReadyToFeed S7/4 "
                         "ShuttingDown S0/7 ShutDown"),
              std::string::npos)
        << trace;
    const auto stopped =
        std::find_if(window.Events().begin(), window.Events().end(),
                     [](const Event& e) { return e.code == TAVRIX_EVENT_FEEDING_STOPPED; });
    ASSERT_NE(stopped, window.Events().end());
    EXPECT_EQ(stopped->argument, TAVRIX_STOP_REQUESTED);
}

// Tavrix_DLLShutDown while items are fed: from inside an event, and from the
// window's thread after its pump has ended. The library starts again after both.
TEST_F(SimulatorSession, LibraryShutDownWhileFeeding) {
    for (bool insideEvent : {true, false}) {
        SCOPED_TRACE(insideEvent ? "inside an event" : "after the pump");
        SetScenario({{"FeedRate", "0"}, {"HopperItems", "-1"}});
        EventWindow window;
        ASSERT_EQ(api.Tavrix_SetMsgWindow(window.Handle(), TAVRIX_MESSAGE_EVENT), 0);
        int newItems = 0;
        std::int32_t shutStatus = -1;
        window.SetHandler([&](EventWindow& w, const Event& e) {
            if (e.code == TAVRIX_EVENT_NEW_STATE && Low(e.argument) == TAVRIX_STATE_CHANGE_OPTIONS)
                api.Tavrix_EnableOptions();
            if (e.code == TAVRIX_EVENT_READY_TO_FEED) api.Tavrix_StartFeeding(0, 0);
            // Waits for the second new item, so the library goes down in the middle of feeding and
            // not between two states.
            if (e.code == TAVRIX_EVENT_NEW_ITEM && ++newItems == 2) {
                if (insideEvent) shutStatus = api.Tavrix_DLLShutDown();
                w.Finish();
            }
        });
        ASSERT_EQ(api.Tavrix_StartUp(), 0);
        ASSERT_TRUE(window.Pump(kLimit)) << window.Trace();
        if (!insideEvent) shutStatus = api.Tavrix_DLLShutDown();
        EXPECT_EQ(shutStatus, 0);
        std::int32_t state = -1;
        // Once shut down, the library refuses even a state query.
        EXPECT_EQ(api.Tavrix_GetState(&state), QNM::Simulator::kNotStarted);
        // Starting again puts the library back into state 0, ready for the second round of the
        // loop and for TearDown.
        ASSERT_EQ(api.Tavrix_DLLStartUp(), 0);
        EXPECT_EQ(api.Tavrix_GetState(&state), 0);
        EXPECT_EQ(state, TAVRIX_STATE_SHUT_DOWN);
    }
}

// Without a registered window the transport runs its states and sends nothing.
TEST_F(SimulatorSession, RunsWithoutAWindow) {
    SetScenario({{"FeedRate", "0"}});
    // Polls in place of events. It returns the last state read, so after a timeout or a failed
    // query the caller's comparison fails and shows where the transport was.
    const auto waitFor = [&](std::int32_t wanted) {
        std::int32_t state = -1;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (api.Tavrix_GetState(&state) == 0 && state != wanted &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return state;
    };
    ASSERT_EQ(api.Tavrix_StartUp(), 0);
    ASSERT_EQ(waitFor(TAVRIX_STATE_CHANGE_OPTIONS), TAVRIX_STATE_CHANGE_OPTIONS);
    ASSERT_EQ(api.Tavrix_EnableOptions(), 0);
    ASSERT_EQ(waitFor(TAVRIX_STATE_READY_TO_FEED), TAVRIX_STATE_READY_TO_FEED);
    ASSERT_EQ(api.Tavrix_StartFeeding(0, 3), 0);
    // Relies on the state having left 4 by the time StartFeeding returns; otherwise this wait
    // would end at once and the count of fed items would fall short.
    ASSERT_EQ(waitFor(TAVRIX_STATE_READY_TO_FEED), TAVRIX_STATE_READY_TO_FEED);
    std::int32_t fed = 0;
    api.Tavrix_GetItemsFed(&fed);
    EXPECT_EQ(fed, 3);
    ASSERT_EQ(api.Tavrix_ShutDown(), 0);
    EXPECT_EQ(waitFor(TAVRIX_STATE_SHUT_DOWN), TAVRIX_STATE_SHUT_DOWN);
}

// Same seed, same items (code lines and image bytes); another seed, other items.
TEST_F(SimulatorSession, ItemsFollowTheSeed) {
    // Runs one complete session for a seed. It returns a value, so it uses EXPECT throughout: the
    // fatal ASSERT macros need a function returning void.
    const auto run = [&](const char* seed) {
        SetScenario({{"FeedRate", "0"}, {"RandomSeed", seed}});
        EventWindow window;
        EXPECT_EQ(api.Tavrix_SetMsgWindow(window.Handle(), TAVRIX_MESSAGE_EVENT), 0);
        std::vector<ItemRecord> items;
        window.SetHandler([&](EventWindow& w, const Event& e) {
            if (e.code == TAVRIX_EVENT_NEW_STATE && Low(e.argument) == TAVRIX_STATE_CHANGE_OPTIONS)
                api.Tavrix_EnableOptions();
            if (e.code == TAVRIX_EVENT_READY_TO_FEED && e.argument == TAVRIX_STATE_ENABLING_OPTIONS)
                api.Tavrix_StartFeeding(0, 3);
            if (e.code == TAVRIX_EVENT_SET_ITEM_OUTPUT) items.push_back(ReadItem(e.argument));
            if (e.code == TAVRIX_EVENT_READY_TO_FEED && e.argument == 5) w.Finish();
        });
        EXPECT_EQ(api.Tavrix_StartUp(), 0);
        EXPECT_TRUE(window.Pump(kLimit));
        // The session ends in state 4. Restarting the library brings it back to state 0 before the
        // next seed is tried.
        api.Tavrix_DLLShutDown();
        api.Tavrix_DLLStartUp();
        return items;
    };
    // The three runs follow one another from left to right, as the declarators of one declaration
    // are evaluated in order.
    const auto first = run("42"), again = run("42"), other = run("43");
    ASSERT_EQ(first.size(), 3u);
    ASSERT_EQ(again.size(), 3u);
    ASSERT_EQ(other.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(first[i].micr[0], again[i].micr[0]);
        // The rear TIFF and the front colour JPEG stand for the images, which covers both sides
        // and both file formats.
        EXPECT_EQ(first[i].base64[1][0], again[i].base64[1][0]);
        EXPECT_EQ(first[i].base64[0][2], again[i].base64[0][2]);
        EXPECT_NE(first[i].micr[0], other[i].micr[0]);
    }
}

// A suspended item waits in the track until Tavrix_ContinueItem.
TEST_F(SimulatorSession, SuspendedItemWaitsForContinue) {
    SetScenario({{"FeedRate", "0"}});
    EventWindow window;
    ASSERT_EQ(api.Tavrix_SetMsgWindow(window.Handle(), TAVRIX_MESSAGE_EVENT), 0);
    std::thread continuer;
    std::atomic<std::int32_t> suspendedState{-1}, continueStatus{-1};
    window.SetHandler([&](EventWindow& w, const Event& e) {
        if (e.code == TAVRIX_EVENT_NEW_STATE && Low(e.argument) == TAVRIX_STATE_CHANGE_OPTIONS)
            api.Tavrix_EnableOptions();
        if (e.code == TAVRIX_EVENT_READY_TO_FEED && e.argument == TAVRIX_STATE_ENABLING_OPTIONS)
            api.Tavrix_StartFeeding(0, 2);
        // Suspends the first item alone; the second passes without the extra event, as the trace
        // below shows.
        if (e.code == TAVRIX_EVENT_SET_ITEM_OUTPUT && e.argument == 1) {
            EXPECT_EQ(api.Tavrix_SuspendItem(), 0);
        }
        if (e.code == TAVRIX_EVENT_ITEM_IS_SUSPENDED) {
            // Continuing from another thread lets the event handler return while the item is still
            // held. The pause gives a library that ignores the suspension time to move the item
            // on, which the item state would then reveal.
            continuer = std::thread([&] {
                std::this_thread::sleep_for(100ms);
                std::int32_t state = -1;
                api.Tavrix_GetItemState(&state);
                suspendedState = state;
                continueStatus = api.Tavrix_ContinueItem();
            });
        }
        if (e.code == TAVRIX_EVENT_READY_TO_FEED && e.argument == 5) w.Finish();
    });
    ASSERT_EQ(api.Tavrix_StartUp(), 0);
    const bool finished = window.Pump(kLimit);
    if (continuer.joinable()) continuer.join();
    ASSERT_TRUE(finished) << window.Trace();
    // This is an item state, not the transport state of the same number.
    EXPECT_EQ(suspendedState, 4);
    EXPECT_EQ(continueStatus, 0);
    EXPECT_EQ(window.Trace(),
              kStartUp + kEnable +
                  " S5/4 Feeding NewItem ReadyToSetEndorsement SetItemOutput ItemIsSuspended "
                  "ItemInPocket" +
                  kItem + " FeedingStopped TrackIsClear S4/5 ReadyToFeed");
}

// A pass-through event carries the address of its name; its arguments are read back.
TEST_F(SimulatorSession, PassThroughEventCarriesNameAndArguments) {
    EventWindow window;
    ASSERT_EQ(api.Tavrix_SetMsgWindow(window.Handle(), TAVRIX_MESSAGE_EVENT), 0);
    std::string args;
    window.SetHandler([&](EventWindow& w, const Event& e) {
        // The event is raised from inside another event, so the call must return its own result
        // before the raised event is handled.
        if (e.code == TAVRIX_EVENT_CHANGE_OPTIONS) {
            char result[64];
            EXPECT_EQ(
                api.Tavrix_CallPassthroughMethod("RaiseEvent(\"LampCheck\", \"lamp=ok; hours=12\")",
                                                 result, sizeof result),
                0);
            EXPECT_STREQ(result, "OK");
        }
        if (e.code == TAVRIX_EVENT_PASS_THROUGH) {
            // The arguments are fetched while the event is being handled; the name arrives with
            // the event itself and is checked after the pump.
            args = TextOf(
                [&](char* b, std::int32_t s) { return api.Tavrix_GetPassThroughEventArgs(b, s); });
            w.Finish();
        }
    });
    ASSERT_EQ(api.Tavrix_StartUp(), 0);
    ASSERT_TRUE(window.Pump(kLimit)) << window.Trace();
    EXPECT_EQ(window.Events().back().passThroughName, "LampCheck");
    EXPECT_EQ(args, "lamp=ok; hours=12");
}

}  // namespace
}  // namespace SimulatorTest

namespace SimulatorTest {
namespace {

// Feeds `count` items with the given scenario and reads each one in its output event.
std::vector<ItemRecord> FeedAndRead(const DriverApi& api, int count,
                                    const std::function<void(const Event&)>& inside = nullptr) {
    EventWindow window;
    EXPECT_EQ(api.Tavrix_SetMsgWindow(window.Handle(), TAVRIX_MESSAGE_EVENT), 0);
    std::vector<ItemRecord> items;
    // The optional callback runs after the item has been read and before the session can finish,
    // so it sees the library in the same event as ReadItem does. An empty callback is skipped.
    window.SetHandler([&](EventWindow& w, const Event& e) {
        if (e.code == TAVRIX_EVENT_NEW_STATE && Low(e.argument) == TAVRIX_STATE_CHANGE_OPTIONS)
            api.Tavrix_EnableOptions();
        if (e.code == TAVRIX_EVENT_READY_TO_FEED && e.argument == TAVRIX_STATE_ENABLING_OPTIONS)
            api.Tavrix_StartFeeding(0, count);
        if (e.code == TAVRIX_EVENT_SET_ITEM_OUTPUT) items.push_back(ReadItem(e.argument));
        if (inside) inside(e);
        if (e.code == TAVRIX_EVENT_READY_TO_FEED && e.argument == 5) w.Finish();
    });
    EXPECT_EQ(api.Tavrix_StartUp(), 0);
    EXPECT_TRUE(window.Pump(kLimit)) << window.Trace();
    return items;
}

// The IQA failure rate of the scenario: none, every item.
TEST_F(SimulatorSession, IqaFailureRateDecidesWhichItemsFail) {
    for (const char* rate : {"0", "100"}) {
        SCOPED_TRACE(rate);
        SetScenario({{"FeedRate", "0"}, {"IqaFailurePercent", rate}});
        std::vector<std::int32_t> failureCounts;
        std::vector<std::string> failureTexts;
        const auto items = FeedAndRead(api, 5, [&](const Event& e) {
            if (e.code != TAVRIX_EVENT_SET_ITEM_OUTPUT) return;
            std::int32_t total = 0;
            for (int side = 0; side < 2; ++side) {
                // Asks for all 14 test numbers on both sides, on image type 0, and adds up the
                // failures of the item.
                for (int test = 1; test <= 14; ++test) {
                    std::int32_t n = 0;
                    EXPECT_EQ(api.Tavrix_IQAGetTestFailureCount(side, 0, test, &n), 0);
                    total += n;
                    // A text is requested only where the test reported at least one failure.
                    if (n > 0)
                        failureTexts.push_back(TextOf([&](char* b, std::int32_t s) {
                            return api.Tavrix_IQAGetTestFailureText(side, 0, test, 1, b, s);
                        }));
                }
            }
            failureCounts.push_back(total);
        });
        ASSERT_EQ(items.size(), 5u);
        for (std::size_t i = 0; i < items.size(); ++i) {
            // The first character is enough to tell the two rates apart: "0" must leave each item
            // without a failure, "100" must give each at least one.
            EXPECT_EQ(items[i].anyIqaFailed, rate[0] == '0' ? 0 : 1);
            if (rate[0] == '0') {
                EXPECT_EQ(failureCounts[i], 0);
            } else {
                EXPECT_GE(failureCounts[i], 1);
            }
        }
        for (const std::string& text : failureTexts) EXPECT_FALSE(text.empty());
    }
}

// A magnetic misread shows as "?" in reader 1; the optical reader 2 has the digit.
TEST_F(SimulatorSession, MagneticMisreadsShowAsQuestionMarks) {
    for (const char* rate : {"0", "100"}) {
        SCOPED_TRACE(rate);
        SetScenario({{"FeedRate", "0"}, {"MicrRejectPercent", rate}});
        const auto items = FeedAndRead(api, 4);
        ASSERT_EQ(items.size(), 4u);
        for (const ItemRecord& item : items) {
            // Equal lengths are required first, because the loop uses one index for both strings.
            ASSERT_EQ(item.micr[0].size(), item.micr[1].size());
            int differences = 0;
            for (std::size_t i = 0; i < item.micr[0].size(); ++i) {
                // With "T1234?6780T" from reader 1 and "T123456780T" from reader 2, index 5 is the
                // one difference: a question mark against the digit 5. At rate 100 each item must
                // have exactly one such place, at rate 0 none.
                if (item.micr[0][i] == item.micr[1][i]) continue;
                ++differences;
                EXPECT_EQ(item.micr[0][i], '?');
                EXPECT_TRUE(item.micr[1][i] >= '0' && item.micr[1][i] <= '9');
            }
            EXPECT_EQ(differences, rate[0] == '0' ? 0 : 1);
            EXPECT_EQ(item.micr[1].find('?'), std::string::npos);
        }
    }
}

// Images from a folder of real files replace the rendered ones, file by file.
TEST_F(SimulatorSession, RealImagesFromTheScenarioFolder) {
    const std::string images = folder.Path() + "/real";
    std::filesystem::create_directories(images);
    // The space after the second escape matters: a hex digit there would be taken as part of the
    // escape.
    const std::string frontGrey = "\xFF\xD8 not really a jpeg, but the bytes of set A";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // scenario names its folder. The two image names differ in upper and lower case, and both must
    // be recognised.
    std::ofstream(images + "/A_Front_Grayscale.jpg", std::ios::binary) << frontGrey;
    std::ofstream(images + "/B_rear_color.jpg", std::ios::binary) << "set B rear colour";
    std::ofstream(images + "/unrelated.txt") << "ignored";
    SetScenario({{"FeedRate", "0"}, {"ImageFolder", images}});
    const auto items = FeedAndRead(api, 3);
    ASSERT_EQ(items.size(), 3u);
    // Text that cannot be decoded becomes "?", which matches none of the expected contents.
    const auto bytes = [](const ItemRecord& item, int side, int type) {
        auto decoded = DecodeBase64(item.base64[side][type]);
        return decoded ? std::string(decoded->begin(), decoded->end()) : std::string("?");
    };
    // Sets A, B, A in name order; what a set lacks is rendered.
    EXPECT_EQ(bytes(items[0], 0, 1), frontGrey);
    EXPECT_EQ(bytes(items[2], 0, 1), frontGrey);
    EXPECT_EQ(bytes(items[1], 1, 2), "set B rear colour");
    EXPECT_TRUE(DecodeJpeg(*DecodeBase64(items[1].base64[0][1])));
    EXPECT_TRUE(DecodeTiff(*DecodeBase64(items[0].base64[0][0])));
}

// Tavrix_SaveImageToFile writes the item's image into the data folder's Images folder.
TEST_F(SimulatorSession, SavedImageIsTheItemsImage) {
    SetScenario({{"FeedRate", "0"}});
    std::int32_t saveStatus = -1;
    const auto items = FeedAndRead(api, 1, [&](const Event& e) {
        if (e.code == TAVRIX_EVENT_SET_ITEM_OUTPUT)
            saveStatus = api.Tavrix_SaveImageToFile(1, 0, "rear.tif");
    });
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(saveStatus, 0);
    // If the file was not written, the stream yields nothing and the comparison with the real
    // image fails.
    std::ifstream in(folder.SimulatorFolder() + "/Images/rear.tif", std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    const std::string saved = content.str();
    const auto expected = DecodeBase64(items[0].base64[1][0]);
    ASSERT_TRUE(expected);
    EXPECT_EQ(saved, std::string(expected->begin(), expected->end()));
}

// Without a window, a handler function receives the events (on the library's thread). The
// handler is a plain function: what it sees goes to this record.
struct HandlerRecord {
    // Guards the count and the flag, which the library's thread writes and the test reads.
    std::mutex m_Lock;
    std::condition_variable m_ShutDownSeen;  // signalled with the shut-down event
    int m_Events = 0;                        // m_Lock
    bool m_ShutDown = false;                 // m_Lock
};
HandlerRecord& HandlerSaw() {
    // A static record can be reached from a function without captures, and it remains valid should
    // the library call the handler after the test has returned.
    static HandlerRecord record;
    return record;
}

TEST_F(SimulatorSession, HandlerFunctionReceivesEventsWithoutAWindow) {
    HandlerRecord& saw = HandlerSaw();
    {
        // The record outlives a single run of the test, so a repeated run has to start from zero.
        std::lock_guard lock(saw.m_Lock);
        saw.m_Events = 0;
        saw.m_ShutDown = false;
    }
    ASSERT_EQ(api.Tavrix_SetMsgHandler([](std::int64_t code, std::uint64_t) {
        // Called before the lock is taken, so the library is not entered while m_Lock is held. If
        // it delivered an event during the call, the handler would otherwise block on its own
        // lock.
        if (code == TAVRIX_EVENT_CHANGE_OPTIONS) Api().Tavrix_ShutDown();  // from inside the event
        HandlerRecord& record = HandlerSaw();
        std::lock_guard lock(record.m_Lock);
        ++record.m_Events;
        if (code == TAVRIX_EVENT_SHUT_DOWN) {
            // Set under the same lock as the count, so a waiter that sees the flag also sees the
            // shut-down event counted.
            record.m_ShutDown = true;
            record.m_ShutDownSeen.notify_all();
        }
    }),
              0);
    ASSERT_EQ(api.Tavrix_StartUp(), 0);
    // The shutdown may already be over at this point; the predicate covers that case, as it is
    // tested before waiting. The lock is held again after the wait, which makes reading the count
    // below sound.
    std::unique_lock lock(saw.m_Lock);
    // The bound only keeps a broken library from hanging the suite.
    EXPECT_TRUE(saw.m_ShutDownSeen.wait_for(lock, 60s, [&saw] { return saw.m_ShutDown; }));
    // S1/0 StartingUp OverrideOptions S2/1 ChangeOptions S7/2 ShuttingDown S0/7 ShutDown
    EXPECT_EQ(saw.m_Events, 9);
}

}  // namespace
}  // namespace SimulatorTest
