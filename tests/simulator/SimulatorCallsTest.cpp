// Single calls of the simulated library: careless arguments, calls in the
// wrong state, short buffers, option files, dialog suppression and its log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "logging/LogReading.h"
#include "platform/Paths.h"
#include "simulator/Status.h"
#include "tests/common/ChildProcess.h"
#include "tests/simulator/DriverApi.h"
#include "tests/simulator/EventWindow.h"

namespace SimulatorTest {
namespace {

using namespace std::chrono_literals;

// A buffer with guard bytes after the size handed to the library.
class GuardedBuffer {
public:
    // Fills the payload and 32 extra bytes with the same pattern. For size 4 the string has 36
    // bytes and the guard is bytes 4 to 35; size 0 still yields a valid pointer whose first byte
    // is already guard. The size must not be negative, because it is converted to an unsigned
    // length.
    explicit GuardedBuffer(std::int32_t size)
        : m_Size(size), m_Bytes(static_cast<std::size_t>(size) + 32, '\xAB') {}
    char* Data() { return m_Bytes.data(); }
    std::int32_t Size() const { return m_Size; }
    // Starts at the first byte past the size given to the library, so it judges only the guard;
    // what the call wrote inside its own range does not matter here.
    bool GuardIntact() const {
        for (std::size_t i = static_cast<std::size_t>(m_Size); i < m_Bytes.size(); ++i)
            if (m_Bytes[i] != '\xAB') return false;
        return true;
    }
    // strnlen stops at the size, so a buffer without a terminator gives all of its m_Size bytes
    // instead of running on into the guard.
    std::string Text() const {
        return std::string(m_Bytes.data(),
                           strnlen(m_Bytes.data(), static_cast<std::size_t>(m_Size)));
    }

private:
    std::int32_t m_Size;
    std::string m_Bytes;
};

// Opens the file anew on each call and so sees its present content. A file that cannot be opened
// gives the empty string, which makes a search for expected text fail as it should.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives each test its own library session. The members are built before SetUp and destroyed after
// TearDown, so the data folder object exists for as long as the session does.
class SimulatorCalls : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(api.Tavrix_DLLStartUp(), 0); }
    // The status is not checked, because this also runs when SetUp failed or when the test itself
    // has already shut the library down.
    void TearDown() override { api.Tavrix_DLLShutDown(); }

    // Waits (without events) until the transport reaches the state.
    bool WaitForState(std::int32_t wanted) {
        // Starts at a value that is not yet an answer, so that a first call which fails without
        // writing leaves something other than the wanted state.
        std::int32_t state = -1;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        // Polling ends on a failed call, on the wanted state or after 60 seconds; the last state
        // read then decides the result. A state that comes and goes between two polls can be
        // missed, so wait for states in which the transport rests.
        while (api.Tavrix_GetState(&state) == 0 && state != wanted &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return state == wanted;
    }
    // Brings a window-less transport to ready-to-feed with one item fed.
    void FeedOneItem() {
        // An ASSERT that fails in this helper ends the helper only; the test that called it
        // continues with its next line.
        ASSERT_EQ(api.Tavrix_SetGenericOption("Simulator", "FeedRate", "0"), 0);
        ASSERT_EQ(api.Tavrix_StartUp(), 0);
        // Each command is accepted only in certain states, so every step waits for the state that
        // the next command needs.
        ASSERT_TRUE(WaitForState(TAVRIX_STATE_CHANGE_OPTIONS));
        ASSERT_EQ(api.Tavrix_EnableOptions(), 0);
        ASSERT_TRUE(WaitForState(TAVRIX_STATE_READY_TO_FEED));
        ASSERT_EQ(api.Tavrix_StartFeeding(0, 1), 0);
        // The item count is awaited before the state. The transport was already ready to feed when
        // StartFeeding was called, so waiting for that state alone could return before the item
        // had moved.
        std::int32_t fed = 0;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        // The comma operator drops the status of the call and tests the fresh count, so the loop
        // runs until one item is fed or the deadline passes.
        while ((api.Tavrix_GetItemsFed(&fed), fed < 1) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(WaitForState(TAVRIX_STATE_READY_TO_FEED));
    }

    const DriverApi& api = Api();
    TestDataFolder folder;
};

// One row of the table below. The call gets a new GuardedBuffer of bufferSize bytes, and expected
// is the status it must return. Calls that take no buffer ignore theirs, and bufferSize is then
// just a small filler.
struct BadCall {
    const char* name;
    std::function<std::int32_t(GuardedBuffer&)> call;
    std::int32_t expected;
    std::int32_t bufferSize;
};

// Careless arguments get a status and never a write past the size given.
TEST_F(SimulatorCalls, CarelessArgumentsAreRefused) {
    const DriverApi& a = api;
    // The item has to be fed first so that the text and image getters have something to measure:
    // "MICR too small" expects 5 because an item's text does not fit into 10 bytes. By now the
    // item has left the track, which is why "pocket without item" expects 7.
    FeedOneItem();
    // Stores five bytes for the later case "bin data too small", whose buffer of 4 cannot take
    // them and must therefore get 5.
    ASSERT_EQ(a.Tavrix_SetImageFileSetItemBinData(const_cast<char*>("12345"), 5), 0);
    const BadCall cases[] = {
        {"GetState null", [&](GuardedBuffer&) { return a.Tavrix_GetState(nullptr); }, 4, 8},
        {"GetInfo null section",
         [&](GuardedBuffer& b) { return a.Tavrix_GetInfo(nullptr, "Library", b.Data(), b.Size()); },
         4, 8},
        {"GetInfo null buffer",
         [&](GuardedBuffer&) { return a.Tavrix_GetInfo("Version", "Library", nullptr, 64); }, 4, 8},
        {"GetInfo negative size",
         [&](GuardedBuffer& b) { return a.Tavrix_GetInfo("Version", "Library", b.Data(), -1); }, 4,
         8},
        {"GetInfo size 0",
         [&](GuardedBuffer& b) { return a.Tavrix_GetInfo("Version", "Library", b.Data(), 0); }, 5,
         0},
        {"GetInfo too small",
         [&](GuardedBuffer& b) {
             return a.Tavrix_GetInfo("Version", "Library", b.Data(), b.Size());
         },
         5, 4},
        {"GetInfo unknown",
         [&](GuardedBuffer& b) { return a.Tavrix_GetInfo("Nothing", "Here", b.Data(), b.Size()); },
         6, 64},
        {"GetVersion too small",
         [&](GuardedBuffer& b) { return a.Tavrix_GetVersion(b.Data(), b.Size()); }, 5, 3},
        {"ReturnValueToString too small",
         [&](GuardedBuffer& b) { return a.Tavrix_ReturnValueToString(3, b.Data(), b.Size()); }, 5,
         4},
        {"MICR reader 0",
         [&](GuardedBuffer& b) { return a.Tavrix_GetMicrText(0, b.Data(), b.Size()); }, 4, 64},
        {"MICR reader 6",
         [&](GuardedBuffer& b) { return a.Tavrix_GetMicrText(6, b.Data(), b.Size()); }, 4, 64},
        {"MICR too small",
         [&](GuardedBuffer& b) { return a.Tavrix_GetMicrText(1, b.Data(), b.Size()); }, 5, 10},
        {"OCR reader 11",
         [&](GuardedBuffer& b) { return a.Tavrix_GetOcrText(11, b.Data(), b.Size()); }, 4, 64},
        {"endorse side 2", [&](GuardedBuffer&) { return a.Tavrix_SetEndorseText(2, 1, "x"); }, 4,
         8},
        {"endorse line 0", [&](GuardedBuffer&) { return a.Tavrix_SetEndorseText(1, 0, "x"); }, 4,
         8},
        {"endorse line 11", [&](GuardedBuffer&) { return a.Tavrix_SetEndorseText(1, 11, "x"); }, 4,
         8},
        {"endorse null text",
         [&](GuardedBuffer&) { return a.Tavrix_SetEndorseText(1, 1, nullptr); }, 4, 8},
        {"endorse line break",
         [&](GuardedBuffer&) { return a.Tavrix_SetEndorseText(1, 1, "a\nb"); }, 4, 8},
        {"get endorse line 11",
         [&](GuardedBuffer& b) { return a.Tavrix_GetEndorseText(0, 11, b.Data(), b.Size()); }, 4,
         16},
        {"encode letters", [&](GuardedBuffer&) { return a.Tavrix_SetEncodeText("A12X"); }, 4, 8},
        {"stamp side -1", [&](GuardedBuffer&) { return a.Tavrix_SetStampNumber(-1, 5, 10); }, 4, 8},
        {"stamp out null", [&](GuardedBuffer&) { return a.Tavrix_GetStampNumber(0, nullptr); }, 4,
         8},
        {"image side 2",
         [&](GuardedBuffer& b) { return a.Tavrix_GetImageBase64(2, 0, b.Data(), b.Size()); }, 4,
         64},
        {"image colour 6",
         [&](GuardedBuffer& b) { return a.Tavrix_GetImageBase64(0, 6, b.Data(), b.Size()); }, 4,
         64},
        {"image colour -1",
         [&](GuardedBuffer& b) { return a.Tavrix_GetImageBase64(0, -1, b.Data(), b.Size()); }, 4,
         64},
        {"image ultraviolet",
         [&](GuardedBuffer& b) { return a.Tavrix_GetImageBase64(0, 3, b.Data(), b.Size()); }, 8,
         64},
        {"image buffer too small",
         [&](GuardedBuffer& b) { return a.Tavrix_GetImageBase64(1, 2, b.Data(), b.Size()); }, 5,
         4096},
        {"image null buffer",
         [&](GuardedBuffer&) { return a.Tavrix_GetImageBase64(0, 0, nullptr, 100000); }, 4, 8},
        {"byte count null",
         [&](GuardedBuffer&) { return a.Tavrix_GetImageByteCount(0, 0, nullptr); }, 4, 8},
        {"address colour 9",
         [&](GuardedBuffer&) {
             // Only supplies a valid address, so that colour 9 is the one thing left to refuse.
             // Its value is not read.
             std::int32_t v;
             return a.Tavrix_GetImageAddress(0, 9, &v);
         },
         4, 8},
        {"IQA test 0",
         [&](GuardedBuffer&) {
             // The third argument is the test number. 0 is refused here and 15 in the next row,
             // while the row after that uses test 1 and has its value number 4 refused.
             std::int32_t v;
             return a.Tavrix_IQAGetTestResultValue(0, 0, 0, 1, &v);
         },
         4, 8},
        {"IQA test 15",
         [&](GuardedBuffer&) {
             std::int32_t v;
             return a.Tavrix_IQAGetTestFailureCount(0, 0, 15, &v);
         },
         4, 8},
        {"IQA value 4 of 3",
         [&](GuardedBuffer&) {
             std::int32_t v;
             return a.Tavrix_IQAGetTestResultValue(0, 0, 1, 4, &v);
         },
         4, 8},
        {"IQA failure text none",
         [&](GuardedBuffer& b) {
             // Expects 6 and not 4: the request is well formed, but there is no failure text to
             // return for it.
             return a.Tavrix_IQAGetTestFailureText(0, 0, 9, 5, b.Data(), b.Size());
         },
         6, 64},
        {"feed negative count", [&](GuardedBuffer&) { return a.Tavrix_StartFeeding(0, -5); }, 4, 8},
        {"feed source 7", [&](GuardedBuffer&) { return a.Tavrix_StartFeeding(7, 1); }, 4, 8},
        {"pocket 99", [&](GuardedBuffer&) { return a.Tavrix_SetTargetLogicalPocket(99); }, 4, 8},
        {"pocket without item", [&](GuardedBuffer&) { return a.Tavrix_SetTargetLogicalPocket(1); },
         7, 8},
        {"option section bracket",
         [&](GuardedBuffer&) { return a.Tavrix_SetDriverOption("A]B", "k", "v"); }, 3, 8},
        {"option null value",
         [&](GuardedBuffer&) { return a.Tavrix_SetGenericOption("A", "k", nullptr); }, 3, 8},
        {"method garbage",
         [&](GuardedBuffer& b) { return a.Tavrix_CallPassthroughMethod("((", b.Data(), b.Size()); },
         4, 64},
        {"method unknown",
         [&](GuardedBuffer& b) {
             // This name parses as a call and is merely unknown, hence 6; the unparsable "((" in
             // the row before gets 4.
             return a.Tavrix_CallPassthroughMethod("Explode()", b.Data(), b.Size());
         },
         6, 64},
        {"method null",
         [&](GuardedBuffer& b) {
             return a.Tavrix_CallPassthroughMethod(nullptr, b.Data(), b.Size());
         },
         4, 64},
        {"property unknown",
         [&](GuardedBuffer& b) {
             return a.Tavrix_GetPassthroughProperty("Nope", b.Data(), b.Size());
         },
         6, 64},
        {"property read-only",
         [&](GuardedBuffer&) { return a.Tavrix_SetPassthroughProperty("SerialNumber", "X"); }, 1,
         8},
        {"image file outside folder",
         [&](GuardedBuffer&) { return a.Tavrix_SaveImageToFile(0, 0, "../x.tif"); }, 4, 8},
        {"image file absolute",
         [&](GuardedBuffer&) { return a.Tavrix_SaveImageToFile(0, 0, "/tmp/x.tif"); }, 4, 8},
        {"log file outside folder",
         [&](GuardedBuffer&) { return a.Tavrix_SaveLogToFile(const_cast<char*>("a/../../b"), 0); },
         4, 8},
        {"bin data null",
         [&](GuardedBuffer&) { return a.Tavrix_SetImageFileSetItemBinData(nullptr, 5); }, 4, 8},
        {"bin data negative",
         [&](GuardedBuffer&) {
             // The pointer is valid here, which leaves the negative size as the reason for the
             // refusal; the row before has it the other way round. The cast is needed because the
             // export takes a non-const pointer.
             return a.Tavrix_SetImageFileSetItemBinData(const_cast<char*>("x"), -1);
         },
         4, 8},
        {"bin data too small",
         [&](GuardedBuffer& b) { return a.Tavrix_GetImageFileSetItemBinData(b.Data(), b.Size()); },
         5, 4},
        {"window null", [&](GuardedBuffer&) { return a.Tavrix_SetMsgWindow(nullptr, 0x8001); }, 1,
         8},
        {"window that cannot take messages",
         [&](GuardedBuffer&) {
#if defined(_WIN32)
             // A handle that names no window of the system.
             return a.Tavrix_SetMsgWindow(
                 reinterpret_cast<TavrixWindowHandle>(std::uintptr_t{0x1234}), 0x8001);
#else
             // Static, so that the address stays valid after the lambda has returned.
             static TavrixWindow w{nullptr, nullptr, nullptr};
             return a.Tavrix_SetMsgWindow(&w, 0x8001);
#endif
         },
         1, 8},
        {"state string too small",
         [&](GuardedBuffer& b) { return a.Tavrix_GetStateString(b.Data(), b.Size()); }, 5, 2},
    };
    for (const BadCall& c : cases) {
        SCOPED_TRACE(c.name);
        // A new buffer per row, so that bytes written by one call cannot hide or fake the result
        // of the next.
        GuardedBuffer buffer(c.bufferSize);
        EXPECT_EQ(c.call(buffer), c.expected);
        EXPECT_TRUE(buffer.GuardIntact());
        // A short text buffer is left holding the empty text.
        if (c.expected == 5 && c.bufferSize > 0 &&
            std::string(c.name).find("bin data") == std::string::npos) {
            // The buffer was filled with 0xAB, so a zero here was written by the call. Size 0 is
            // excluded because byte 0 is then a guard byte, and the bin data row because it
            // returns bytes, not text. That exclusion goes by the row's name, so keep "bin data"
            // in it when renaming.
            EXPECT_EQ(buffer.Data()[0], '\0');
        }
    }
    // Nothing above changed the transport.
    std::int32_t state = -1;
    // Matters above all for the refused StartFeeding rows, which would have moved the transport
    // out of this state had they been accepted.
    EXPECT_EQ(api.Tavrix_GetState(&state), 0);
    EXPECT_EQ(state, TAVRIX_STATE_READY_TO_FEED);
}

// A plain function pointer is enough, since the lambdas capture nothing; that is why they go
// through Api() and not through the fixture's member.
struct StateCall {
    const char* name;
    std::int32_t (*call)();
};

// Transport commands outside their states: "wrong state", and the state stays.
TEST_F(SimulatorCalls, CommandsInTheWrongStateChangeNothing) {
    // StopFeeding and SuspendItem are allowed in none of the three states below and so are tried
    // in each of them.
    const StateCall commands[] = {
        {"ShutDown", [] { return Api().Tavrix_ShutDown(); }},
        {"EnableOptions", [] { return Api().Tavrix_EnableOptions(); }},
        {"StartFeeding", [] { return Api().Tavrix_StartFeeding(0, 1); }},
        {"StopFeeding", [] { return Api().Tavrix_StopFeeding(); }},
        {"ClearTrack", [] { return Api().Tavrix_ClearTrack(); }},
        {"PrepareToChangeOptions", [] { return Api().Tavrix_PrepareToChangeOptions(); }},
        {"SuspendItem", [] { return Api().Tavrix_SuspendItem(); }},
        {"SetFeedMode", [] { return Api().Tavrix_SetFeedMode(1); }},
        {"StartUp", [] { return Api().Tavrix_StartUp(); }},
    };
    // The rows must stay in this order, because the loop walks one transport through them: StartUp
    // leads from the first state to the second and EnableOptions from there to the third. With
    // nine commands and 1, 3 and 5 allowed, 8 + 6 + 4 = 18 refusals are checked.
    const struct {
        std::int32_t state;
        std::vector<std::string> allowed;
    } states[] = {
        {TAVRIX_STATE_SHUT_DOWN, {"StartUp"}},
        {TAVRIX_STATE_CHANGE_OPTIONS, {"ShutDown", "EnableOptions", "SetFeedMode"}},
        {TAVRIX_STATE_READY_TO_FEED,
         {"ShutDown", "StartFeeding", "ClearTrack", "PrepareToChangeOptions", "SetFeedMode"}},
    };
    ASSERT_EQ(api.Tavrix_SetGenericOption("Simulator", "HopperItems", "0"), 0);
    for (const auto& s : states) {
        SCOPED_TRACE("state " + std::to_string(s.state));
        if (s.state == TAVRIX_STATE_CHANGE_OPTIONS) {
            ASSERT_EQ(api.Tavrix_StartUp(), 0);
            ASSERT_TRUE(WaitForState(TAVRIX_STATE_CHANGE_OPTIONS));
        }
        if (s.state == TAVRIX_STATE_READY_TO_FEED) {
            ASSERT_EQ(api.Tavrix_EnableOptions(), 0);
            ASSERT_TRUE(WaitForState(TAVRIX_STATE_READY_TO_FEED));
        }
        for (const StateCall& c : commands) {
            // Allowed commands are skipped and not called, because they could move the transport
            // away from the state under test. The names are compared by content, so they must be
            // spelled alike in both tables.
            if (std::find(s.allowed.begin(), s.allowed.end(), c.name) != s.allowed.end()) continue;
            SCOPED_TRACE(c.name);
            EXPECT_EQ(c.call(), QNM::Simulator::kWrongState);
            std::int32_t state = -1;
            // Read after every single command, so that a change of state is blamed on the command
            // that caused it.
            api.Tavrix_GetState(&state);
            EXPECT_EQ(state, s.state);
        }
    }
}

// Before Tavrix_DLLStartUp and after Tavrix_DLLShutDown every export answers
// "not started" without touching its out-parameter.
TEST_F(SimulatorCalls, ExportsAnswerNotStartedOutsideTheLibrarySession) {
    // SetUp has opened the session, so this first call succeeds and the second finds nothing left
    // to close.
    ASSERT_EQ(api.Tavrix_DLLShutDown(), 0);
    EXPECT_EQ(api.Tavrix_DLLShutDown(), QNM::Simulator::kNotStarted);
    // An arbitrary value that no call is expected to store. Finding it unchanged after GetState
    // and GetItemID shows that neither wrote to it.
    std::int32_t value = 77;
    EXPECT_EQ(api.Tavrix_GetState(&value), QNM::Simulator::kNotStarted);
    EXPECT_EQ(api.Tavrix_StartUp(), QNM::Simulator::kNotStarted);
    EXPECT_EQ(api.Tavrix_GetItemID(&value), QNM::Simulator::kNotStarted);
    EXPECT_EQ(value, 77);
    GuardedBuffer buffer(64);
    EXPECT_EQ(api.Tavrix_GetInfo("Version", "Library", buffer.Data(), buffer.Size()),
              QNM::Simulator::kNotStarted);
    EXPECT_EQ(api.Tavrix_GetVersion(buffer.Data(), buffer.Size()),
              0);  // the version needs no session
    EXPECT_NE(buffer.Text().find("1.0.0.0"), std::string::npos);
    // Shows that a session can be opened again after a shutdown, and leaves one for TearDown to
    // close.
    ASSERT_EQ(api.Tavrix_DLLStartUp(), 0);
}

// Tavrix_GetInfo answers 5 until the buffer holds the text, as the service's
// growing buffer expects.
TEST_F(SimulatorCalls, GetInfoAnswersFiveWhileTheBufferIsTooSmall) {
    // Longer than the first buffer of 4096 and, with the other options, meant to fit into the
    // second of 8192, so that exactly one round has to fail.
    const std::string memo(5000, 'M');
    ASSERT_EQ(api.Tavrix_SetGenericOption("Notes", "Memo", memo.c_str()), 0);
    std::int32_t size = 4096, status = -1;
    std::string text;
    // The break skips the increment, so size keeps the value that worked: 4096 is refused, 4096 +
    // 4096 = 8192 succeeds. The limit of ten rounds ends the test even if the library went on
    // answering 5.
    for (int round = 0; round < 10; ++round, size += 4096) {
        GuardedBuffer buffer(size);
        status = api.Tavrix_GetInfo("Options", "Generic", buffer.Data(), buffer.Size());
        EXPECT_TRUE(buffer.GuardIntact());
        if (status != 5) {
            text = buffer.Text();
            break;
        }
        // A refused call must leave an empty text, not the first part of the options, which a
        // client could take for the whole.
        EXPECT_EQ(buffer.Data()[0], '\0');
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(size, 8192);
    EXPECT_NE(text.find("Memo=" + memo), std::string::npos);
}

// Option files live under the common data folder; what is set is in the file.
TEST_F(SimulatorCalls, OptionFilesAreWrittenUnderTheDataFolder) {
    const std::string generic =
        TextOf([&](char* b, std::int32_t s) { return api.Tavrix_GetGenericOptionFileName(b, s); });
    const std::string driver =
        TextOf([&](char* b, std::int32_t s) { return api.Tavrix_GetDriverOptionFileName(b, s); });
    const std::string info =
        TextOf([&](char* b, std::int32_t s) { return api.Tavrix_GetTransportInfoFileName(b, s); });
    EXPECT_EQ(generic, folder.SimulatorFolder() + QNM::Platform::NativePath("/GenericOptions.ini"));
    EXPECT_EQ(driver, folder.SimulatorFolder() + QNM::Platform::NativePath("/DriverOptions.ini"));
    EXPECT_EQ(info, folder.SimulatorFolder() + QNM::Platform::NativePath("/TransportInfo.ini"));
    // These three searches come before the test sets an option, so the sections must already be
    // there once the library has started.
    EXPECT_NE(ReadFile(generic).find("[Simulator]"), std::string::npos);
    EXPECT_NE(ReadFile(driver).find("[Pockets]"), std::string::npos);
    EXPECT_NE(ReadFile(info).find("SerialNumber="), std::string::npos);
    ASSERT_EQ(api.Tavrix_SetGenericOption("OptionalDevices", "NeedIQA", "true"), 0);
    // The file is read straight after the call, with no shutdown in between, so the option has to
    // be written at once and not at the end of the session.
    EXPECT_NE(ReadFile(generic).find("NeedIQA=true"), std::string::npos);
    // Names and values that would break the file's structure are refused.
    EXPECT_EQ(api.Tavrix_SetGenericOption("A]B", "k", "v"), 4);
    EXPECT_EQ(api.Tavrix_SetGenericOption("A", "k=v", "v"), 4);
    // Written as it stands, the line feed would end the value and let the rest open a section of
    // its own. The search for "Injected" below confirms that no part of it got into the file.
    EXPECT_EQ(api.Tavrix_SetDriverOption("A", "k", "v\n[Injected]"), 4);
    EXPECT_EQ(api.Tavrix_SetDriverOption("A", "", "v"), 4);
    EXPECT_EQ(ReadFile(driver).find("Injected"), std::string::npos);
    // A transport information file elsewhere is refused; a plain name lands in the folder.
    EXPECT_EQ(api.Tavrix_SetTransportInfoFileName("../Elsewhere.ini"), 4);
    EXPECT_EQ(api.Tavrix_SetTransportInfoFileName("/etc/passwd"), 4);
    EXPECT_EQ(api.Tavrix_SetTransportInfoFileName("Scanner2.ini"), 0);
    // The name is asked for again because info still holds the earlier one. The file itself must
    // exist by now, too, as the next check reads a section from it.
    EXPECT_EQ(
        TextOf([&](char* b, std::int32_t s) { return api.Tavrix_GetTransportInfoFileName(b, s); }),
        folder.SimulatorFolder() + QNM::Platform::NativePath("/Scanner2.ini"));
    EXPECT_NE(ReadFile(folder.SimulatorFolder() + QNM::Platform::NativePath("/Scanner2.ini"))
                  .find("[Transport]"),
              std::string::npos);
    // Nothing is written beside the library itself.
    const auto libraryFolder =
        std::filesystem::path(TavrixTest::FileBeside(TAVRIX_SIMULATOR_LIBRARY)).parent_path();
    // Looks at the entries of this folder only, not at those of its subfolders.
    for (const auto& entry : std::filesystem::directory_iterator(libraryFolder))
        EXPECT_NE(entry.path().extension(), ".ini") << entry.path();
}

// One start of the library with one attempt to suppress the dialogs. The expected status also
// decides the property checked afterwards: 0 goes with "true", any other value with "false".
struct DialogCase {
    const char* name;
    const char* configuredCode;  // null: no settings file
    const char* givenCall;
    std::int32_t expected;
};

// Dialog suppression needs the access code the library is configured with.
TEST_F(SimulatorCalls, DialogSuppressionNeedsTheConfiguredCode) {
    // The wrong code differs from the default in its last character only, and the short one lacks
    // just that character, so a comparison that stops early would fail here. The last row shows
    // that a configured code replaces the default and is not accepted beside it.
    const DialogCase cases[] = {
        {"default code", nullptr, "SuppressAllDlgs(\"KMW47TQZ83XRJ\")", 0},
        {"wrong code", nullptr, "SuppressAllDlgs(\"KMW47TQZ83XRK\")", 10},
        {"code cut short", nullptr, "SuppressAllDlgs(\"KMW47TQZ83XR\")", 10},
        {"no code", nullptr, "SuppressAllDlgs()", 10},
        {"configured code", "ZX81QQ7700ABC", "SuppressAllDlgs(\"ZX81QQ7700ABC\")", 0},
        {"default when configured", "ZX81QQ7700ABC", "SuppressAllDlgs(\"KMW47TQZ83XRJ\")", 10},
    };
    for (const DialogCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The settings file is changed only between sessions, so that the library finds it
        // complete when it starts. The restart also has to clear the suppression: the last row
        // follows a successful one and still expects "false".
        api.Tavrix_DLLShutDown();
        const std::string settings =
            folder.SimulatorFolder() + QNM::Platform::NativePath("/TavrixSimulator.ini");
        // Keeps a row from inheriting the code of the row before. Removing a file that does not
        // exist is no error, so rows without a settings file need no special case.
        std::filesystem::remove(settings);
        if (c.configuredCode != nullptr) {
            std::filesystem::create_directories(folder.SimulatorFolder());
            // The stream is a temporary and closes at the end of this statement, so the text is on
            // file before the library starts.
            std::ofstream(settings) << "[Library]\nDialogAccessCode=" << c.configuredCode << "\n";
        }
        ASSERT_EQ(api.Tavrix_DLLStartUp(), 0);
        GuardedBuffer answer(16384);
        EXPECT_EQ(api.Tavrix_CallPassthroughMethod(c.givenCall, answer.Data(), answer.Size()),
                  c.expected);
        EXPECT_EQ(TextOf([&](char* b, std::int32_t s) {
                      return api.Tavrix_GetPassthroughProperty("DialogsSuppressed", b, s);
                  }),
                  c.expected == 0 ? "true" : "false");
        // The code is never sent to clients with the options.
        const std::string options = TextOf([&](char* b, std::int32_t s) {
            return api.Tavrix_GetInfo("Options", "Generic", b, s);
        });
        EXPECT_EQ(options.find("KMW47TQZ83XRJ"), std::string::npos);
    }
}

// The library's lines go to the shared ring "Tavrix"; logging can be switched off.
TEST_F(SimulatorCalls, LogLinesReachTheSharedRing) {
    EXPECT_EQ(api.Tavrix_WriteLogDebugMessage("first note"), 0);
    // Switching logging off is expected to silence debug lines only: of the two messages written
    // next, the error must reach the ring and the second note must not.
    EXPECT_EQ(api.Tavrix_EnableLogging(0), 0);
    EXPECT_EQ(api.Tavrix_WriteLogDebugMessage("second note"), 0);
    EXPECT_EQ(api.Tavrix_WriteLogErrorMessage("an error"), 0);
    // A null message is refused even while logging is off, so the argument check does not depend
    // on that setting.
    EXPECT_EQ(api.Tavrix_WriteLogDebugMessage(nullptr), 4);
    // Read once after all the writes, so that the same text proves both what was logged and what
    // was left out.
    const std::string text = QNM::Logging::ReadPlainRingText("Tavrix");
    EXPECT_NE(text.find("DEBUG: first note"), std::string::npos) << text;
    EXPECT_EQ(text.find("second note"), std::string::npos);
    EXPECT_NE(text.find("ERROR: an error"), std::string::npos);
    // Leaves logging switched on, as the test found it.
    EXPECT_EQ(api.Tavrix_EnableLogging(1), 0);
}

}  // namespace
}  // namespace SimulatorTest
