// Trimming, lowering and case-blind comparison of byte texts.
#include <gtest/gtest.h>

#include <string>

#include "support/StringHelpers.h"

using QNM::Util::CompareNoCase;
using QNM::Util::EqualsNoCase;
using QNM::Util::IsTrueText;
using QNM::Util::ToLower;
using QNM::Util::TrimLeft;
using QNM::Util::TrimRight;

namespace {

// Both directions run over the same table, with one expected text for each. A NUL is not white
// space, so "\0 a" keeps the space behind it; that text is built with an explicit length of 3
// because a plain literal would end at the NUL. The byte \xA0 stays at both ends too.
TEST(StringHelpersTest, TrimLeftAndRight) {
    struct Case {
        std::string input;
        std::string left;
        std::string right;
    } const cases[] = {
        {"", "", ""},
        {" \t\r\n\v\f", "", ""},
        {"  a b  ", "a b  ", "  a b"},
        {"\r\nkey = value\r", "key = value\r", "\r\nkey = value"},
        {"x", "x", "x"},
        {std::string("\0 a", 3), std::string("\0 a", 3), std::string("\0 a", 3)},
        {"\xA0word\xA0", "\xA0word\xA0", "\xA0word\xA0"},
    };
    for (const Case& c : cases) {
        // The trim functions edit their argument in place, so each direction starts from its own
        // copy of the input.
        std::string left = c.input;
        TrimLeft(left);
        EXPECT_EQ(left, c.left) << '"' << c.input << '"';
        std::string right = c.input;
        TrimRight(right);
        EXPECT_EQ(right, c.right) << '"' << c.input << '"';
    }
}

TEST(StringHelpersTest, ToLowerChangesOnlyAsciiCapitals) {
    // '@' and '[' are the direct neighbours of 'A' and 'Z' in ASCII, so a range that is one too
    // wide on either side would change them. \xC4 and \xD6 are capitals in Latin-1 and must keep
    // their bytes.
    std::string text = "ABC xyz [Logging] \xC4\xD6 @Z[";
    ToLower(text);
    EXPECT_EQ(text, "abc xyz [logging] \xC4\xD6 @z[");
}

TEST(StringHelpersTest, CaseBlindComparison) {
    struct Case {
        std::string left;
        std::string right;
        int sign;
    } const cases[] = {
        {"", "", 0},
        {"Logging", "logging", 0},
        {"LOGGING", "logginG", 0},
        {"a", "B", -1},
        {"B", "a", 1},
        {"abc", "abcd", -1},
        {"abcd", "ABC", 1},
        {"\xE9", "a", 1},  // bytes compare unsigned
        {"[", "a", -1},    // '[' sorts before the lowered letters
        {"_", "A", -1},    // lowered 'A' is 'a', which is above '_'
    };
    for (const Case& c : cases) {
        const int result = CompareNoCase(c.left, c.right);
        // Only the sign of the result is promised, so it is reduced to -1, 0 or 1 first: a result
        // of 5 gives 1 - 0 = 1.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.left << " vs " << c.right;
        EXPECT_EQ(EqualsNoCase(c.left, c.right), c.sign == 0) << c.left << " vs " << c.right;
    }
}

TEST(StringHelpersTest, IsTrueText) {
    for (const char* text : {"true", "TRUE", "True", "tRuE"}) EXPECT_TRUE(IsTrueText(text)) << text;
    // The match covers the whole text: neither surrounding blanks, nor a shorter or longer word,
    // nor another way of saying yes is accepted.
    for (const char* text : {"true ", " true", "1", "yes", "", "tru", "truee", "false"}) {
        EXPECT_FALSE(IsTrueText(text)) << text;
    }
}

}  // namespace
