// Outgoing texts are always valid UTF-8: bad bytes become U+FFFD, good text is untouched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "websocket/Utf8Text.h"
#include "websocket/WebSocketHandler.h"

using QNM::WebSocket::IsValidUtf8;
using QNM::WebSocket::kCurrentClient;
using QNM::WebSocket::kNoClient;
using QNM::WebSocket::MakeValidUtf8;
using QNM::WebSocket::WebSocketHandler;

namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(Utf8Text, ValidTextPassesUnchanged) {
    // The nul case passes its length, 3 + 1 + 6 = 10, because a plain literal would end at the
    // nul. U+FFFF is a noncharacter but still well-formed, so it must pass.
    const std::vector<std::string> valid = {
        "",
        "plain ASCII {\"id\":1}",
        std::string("nul\0inside", 10),
        "\xC3\xA9",          // U+00E9
        "\xE4\xB8\xAD",      // U+4E2D
        "\xEF\xBF\xBF",      // U+FFFF
        "\xF0\x9F\x98\x80",  // U+1F600
        "\xF4\x8F\xBF\xBF",  // U+10FFFF
        "\xED\x9F\xBF",      // U+D7FF, just below the surrogates
    };
    for (const std::string& text : valid) {
        EXPECT_TRUE(IsValidUtf8(text)) << text;
        std::string copy = text;
        MakeValidUtf8(copy);
        EXPECT_EQ(copy, text);
    }
}

TEST(Utf8Text, InvalidBytesAreReplaced) {
    // Each rejected byte gets its own replacement, not each broken sequence: E2 82 before a space
    // yields two. Scanning resumes right after the bad byte, so the "(" following C3 survives. The
    // literal with FF is split because the hex escape would otherwise take in the "b".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a\xFF"
         "b",
         "a" + kReplacement + "b"},
        {"\x80", kReplacement},
        {"\xC3", kReplacement},                     // cut at the end
        {"\xC3(", kReplacement + "("},              // bad continuation
        {"\xC0\xAF", kReplacement + kReplacement},  // overlong
        {"\xE0\x80\xAF", kReplacement + kReplacement + kReplacement},
        {"\xED\xA0\x80", kReplacement + kReplacement + kReplacement},  // surrogate
        {"\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},
        {"\xF5\x80", kReplacement + kReplacement},
        {"ok \xC3\xA9 \xE2\x82 end", "ok \xC3\xA9 " + kReplacement + kReplacement + " end"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_FALSE(IsValidUtf8(input));
        std::string text = input;
        MakeValidUtf8(text);
        EXPECT_EQ(text, expected);
        EXPECT_TRUE(IsValidUtf8(text));
    }
}

TEST(Utf8Text, EveryByteStringBecomesValid) {
    // All two-byte strings: whatever the bytes, the result is valid and valid input survives.
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            // The braces select the initializer-list constructor, giving a string of exactly these
            // two bytes, nul included. The casts are required, as narrowing an int is an error
            // there.
            const std::string input{static_cast<char>(a), static_cast<char>(b)};
            std::string text = input;
            MakeValidUtf8(text);
            ASSERT_TRUE(IsValidUtf8(text)) << a << " " << b;
            if (IsValidUtf8(input)) {
                ASSERT_EQ(text, input);
            }
        }
    }
}

TEST(WebSocketHandlerWithoutClient, WritesFailAndNoSessionIsCurrent) {
    WebSocketHandler handler;
    EXPECT_FALSE(handler.WriteToWebsocket("{\"a\":1}"));
    EXPECT_FALSE(handler.WriteToClient(kCurrentClient, "x"));
    EXPECT_EQ(handler.CurrentSession(), kNoClient);
    // CurrentSession returns kNoClient here, yet that value must not count as a current session,
    // or work tagged with no client would pass the check.
    EXPECT_FALSE(handler.IsCurrentSession(kNoClient));
    EXPECT_FALSE(handler.IsCurrentSession(1));
    // kCurrentClient passes even with nobody connected, so a true answer does not promise that a
    // write succeeds: WriteToClient with the same value failed above.
    EXPECT_TRUE(handler.IsCurrentSession(kCurrentClient));
}

}  // namespace
