// The call map: filling and refilling, exact-name dispatch, calls racing a refill, the
// parameter rules of the handlers and the byte clean-up of the driver's log text.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "driver/TavrixDllWrapper.h"
#include "methods/TavrixCallMap.h"

using QNM::Driver::TavrixDllWrapper;
using QNM::Methods::TavrixCallMap;

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Calls one method with parameters given as JSON text ("" for a request without params).
struct Caller {
    // Held by reference, so the map must outlive the Caller, and several callers can work on one
    // map.
    TavrixCallMap& map;
    // Holds what the latest Call got back from CallMethod; the next Call overwrites it.
    bool found = false;
    std::string Call(const std::string& method, const char* params = "") {
        rapidjson::Document document;
        // Without a Parse the document stays a JSON null, which is how a handler sees a request
        // that came without params.
        if (*params != '\0') document.Parse(params);
        rapidjson::StringBuffer buffer;
        Writer writer(buffer);
        // A marker no handler answers with. An empty string would not do, since "" is a real
        // answer, for example that of GetVersion without a driver.
        std::string result = "untouched";
        found = map.CallMethod(method, result, document, writer);
        return result;
    }
};

// Size is compared with MethodCount after the first fill and after a second one, so a refill that
// appended instead of replacing would show as a doubled size.
TEST(TavrixCallMapTest, FillsEveryMethodAndRefillsWithoutDuplicates) {
    const std::size_t methods = TavrixCallMap::MethodCount();
    ASSERT_GT(methods, 0u);
    TavrixCallMap map;
    TavrixDllWrapper wrapper;
    EXPECT_EQ(map.Size(), 0u);
    // A null wrapper on an empty map fills nothing; there is no table of handlers without a driver
    // behind them.
    map.InitializeCallMap(nullptr, "1.0");
    EXPECT_EQ(map.Size(), 0u);
    map.InitializeCallMap(&wrapper, "2.2.1.9");
    EXPECT_EQ(map.Size(), methods);
    map.InitializeCallMap(&wrapper, "2.2.1.9");
    EXPECT_EQ(map.Size(), methods);
    // A null wrapper later keeps the table that is there.
    map.InitializeCallMap(nullptr, "3");
    EXPECT_EQ(map.Size(), methods);
}

TEST(TavrixCallMapTest, NamesAreExactAndCaseSensitive) {
    TavrixCallMap map;
    TavrixDllWrapper wrapper;  // no library: the driver calls fail, dispatch still succeeds
    Caller caller{map};
    // Before the first fill even a valid name is unknown: CallMethod returns false and leaves the
    // result alone.
    EXPECT_EQ(caller.Call("StartUp"), "untouched");
    EXPECT_FALSE(caller.found);
    map.InitializeCallMap(&wrapper, "2.2.1.9");
    struct Case {
        const char* method;
        bool found;
    };
    // "StartUp " with its trailing space and the empty name must miss too, so names are neither
    // trimmed nor folded before the look-up.
    for (const Case& c :
         {Case{"StartUp", true}, Case{"startup", false}, Case{"STARTUP", false},
          Case{"StartUp ", false}, Case{"", false}, Case{"GetTavrixserverLogging", false}}) {
        const std::string result = caller.Call(c.method);
        EXPECT_EQ(caller.found, c.found) << c.method;
        // "false" is StartUp's own answer without a library; "untouched" shows that no handler
        // ran.
        EXPECT_EQ(result, c.found ? "false" : "untouched") << c.method;
    }
}

TEST(TavrixCallMapTest, HandlersWithoutALoadedDriverAnswerWhatTheWrapperGives) {
    TavrixCallMap map;
    TavrixDllWrapper wrapper;
    map.InitializeCallMap(&wrapper, "2.2.1.9");
    Caller caller{map};
    struct Case {
        const char* method;
        const char* params;
        const char* result;
    };
    // The version given to InitializeCallMap comes back from GetInfo for Version/TavrixServer. A
    // well-formed question with no match, such as "version" in lower case, gives "", while a
    // missing or non-string ValueName gives "false".
    const Case cases[] = {
        {"GetTransportState", "", "-1"},
        {"GetTransportState", R"({"Ignored":1})", "-1"},
        {"GetFeedMode", "", "0"},
        {"GetTransportID", "", "0"},
        {"GetVersion", "", ""},
        {"StartFeeding", R"({"Source":0,"Count":5})", "false"},
        {"StartFeeding", R"({"Source":0,"Count":"5"})", "false"},
        {"GetInfo", R"({"SectionName":"Version","ValueName":"TavrixServer"})", "2.2.1.9"},
        {"GetInfo", R"({"SectionName":"version","ValueName":"TavrixServer"})", ""},
        {"GetInfo", R"({"SectionName":"Version"})", "false"},
        {"GetInfo", R"({"SectionName":"Version","ValueName":5})", "false"},
        {"GetPassthroughProperty", R"({})", "false"},
        {"CallPassthroughMethod", "{\"MethodString\":\"X()\"}", ""},
        {"EnableLogging", R"({"Enable":true})", "false"},
        {"EnableLogging", "", "false"},
        {"SaveLogToFile", R"({"Anything":"x"})", "false"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(caller.Call(c.method, c.params), c.result) << c.method << " " << c.params;
        // A handler that refuses its parameters still counts as found: the refusal is in the
        // result text, not in CallMethod's return value.
        EXPECT_TRUE(caller.found) << c.method;
    }
}

TEST(TavrixCallMapTest, CallsDuringARefillWaitForItAndAreNeverLost) {
    TavrixCallMap map;
    TavrixDllWrapper wrapper;
    map.InitializeCallMap(&wrapper, "2.2.1.9");
    std::atomic<bool> stop{false};
    // Lost counts calls that met no method, as a half-filled table would cause; wrong counts calls
    // that were dispatched but answered something else.
    std::atomic<int> lost{0};
    std::atomic<int> wrong{0};
    std::atomic<int> calls{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) {
        clients.emplace_back([&] {
            // One Caller per thread, because found is a plain bool; only the map is shared.
            Caller caller{map};
            while (!stop) {
                const std::string result = caller.Call(
                    "GetInfo", R"({"SectionName":"Version","ValueName":"TavrixServer"})");
                if (!caller.found) ++lost;
                if (caller.found && result != "2.2.1.9") ++wrong;
                ++calls;
            }
        });
    }
    // The refills run here while the four clients call. The wait after them keeps the clients
    // going until 100 calls are counted, so zero losses cannot come from zero calls.
    for (int refill = 0; refill < 300; ++refill) map.InitializeCallMap(&wrapper, "2.2.1.9");
    while (calls < 100) std::this_thread::yield();
    // Must come before the joins, since the client loops end on nothing else.
    stop = true;
    for (auto& t : clients) t.join();
    EXPECT_EQ(lost.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
}

TEST(TavrixCallMapTest, CallsDuringTheDriverStartWaitForItsEnd) {
    TavrixCallMap map;
    TavrixDllWrapper wrapper;
    // Has to precede the client thread; otherwise its call could reach the still empty map and
    // return at once with nothing found.
    map.BeginDriverStart();
    std::atomic<bool> returned{false};
    // Result and found need no atomics: the client writes them and this thread reads them only
    // after join. Returned is read while the client may still run, so it is atomic.
    std::string result;
    bool found = false;
    std::thread client([&] {
        Caller caller{map};
        result = caller.Call("GetInfo", R"({"SectionName":"Version","ValueName":"TavrixServer"})");
        found = caller.found;
        returned = true;
    });
    // Before the start ends the table is filled; the call must still be waiting.
    map.InitializeCallMap(&wrapper, "2.2.1.9");
    // Time enough for a call that did not wait to return and set the flag.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(returned.load());
    // Releases the waiting call; a join before it would wait for a client that cannot finish.
    map.EndDriverStart();
    client.join();
    EXPECT_TRUE(found);
    EXPECT_EQ(result, "2.2.1.9");
}

// Bytes from 0x80 up become '!', one for one, so the two bytes of an e with acute give "!!" and
// the length stays the same. The return value tells whether anything was replaced.
TEST(TavrixCallMapTest, ReplaceInvalidCharacters) {
    TavrixCallMap map;
    struct Case {
        std::string in;
        std::string out;
        bool replaced;
    };
    const Case cases[] = {
        {"a\xC3\xA9", "a!!", true},
        {"plain ASCII\n\t", "plain ASCII\n\t", false},
        {"", "", false},
        {std::string("\x00\x7F\x80\xFF", 4), std::string("\x00\x7F!!", 4), true},
    };
    for (const Case& c : cases) {
        // The clean-up works in place, so it gets a copy and c.in stays for the size comparison.
        std::string text = c.in;
        EXPECT_EQ(map.ReplaceInvalidCharacters(text), c.replaced);
        EXPECT_EQ(text, c.out);
        EXPECT_EQ(text.size(), c.in.size());
    }
}

}  // namespace
