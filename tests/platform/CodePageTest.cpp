// The driver's texts and UTF-8: the system's conversion on Windows (run under Wine with the
// code pages 1252, 1251 and 932 through LC_ALL), no conversion on Linux.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/CodePage.h"

namespace {

struct TextCase {
    std::uint32_t codePage;
    const char* what;
    std::string utf8;
    std::string driver;  // the same text as the driver holds it
};

// Texts whose characters the code page has: converted both ways, byte for byte.
const std::vector<TextCase>& KnownTexts() {
    static const std::vector<TextCase> cases = {
        {1252, "e with acute", "caf\xC3\xA9", "caf\xE9"},
        {1252, "euro sign",
         "\xE2\x82\xAC"
         "5",
         "\x80"
         "5"},
        {1252, "German",
         "Stra\xC3\x9F"
         "e \xC3\x84"
         "nderung",
         "Stra\xDF"
         "e \xC4"
         "nderung"},
        {1251, "Cyrillic", "\xD0\x96\xD1\x83\xD1\x80\xD0\xBD\xD0\xB0\xD0\xBB",
         "\xC6\xF3\xF0\xED\xE0\xEB"},
        {1251, "euro sign", "\xE2\x82\xAC", "\x88"},
        {932, "two-byte characters", "\xE6\x97\xA5\xE6\x9C\xAC", "\x93\xFA\x96\x7B"},
        {932, "half-width katakana", "\xEF\xBD\xB1", "\xB1"},
        // Linux: the driver's texts are UTF-8 already, and bytes that are not stay as they are.
        {65001, "e with acute", "caf\xC3\xA9", "caf\xC3\xA9"},
        {65001, "not UTF-8", "caf\xE9", "caf\xE9"},
    };
    return cases;
}

// Characters the code page lacks: the default character takes their place.
const std::vector<TextCase>& MissingCharacters() {
    static const std::vector<TextCase> cases = {
        {1252, "Cyrillic",
         "\xD0\x96"
         "1",
         "?1"},
        {1251, "Japanese",
         "\xE6\x97\xA5"
         "1",
         "?1"},
        {932, "euro sign",
         "\xE2\x82\xAC"
         "1",
         "?1"},
    };
    return cases;
}

TEST(CodePageTest, TheCodePageIsTheOneTheTestRunWasStartedWith) {
    // The ctest entries that run this program under another Wine locale say which code page
    // that locale must give; without it the cases of whatever code page there is run.
    const char* expected = std::getenv("TAVRIX_EXPECTED_CODE_PAGE");
    if (expected == nullptr) GTEST_SKIP() << "no code page expected";
    EXPECT_EQ(QNM::Platform::DriverCodePage(), std::strtoul(expected, nullptr, 10));
}

TEST(CodePageTest, TextsOfTheCodePageConvertBothWays) {
    int matched = 0;
    for (const TextCase& c : KnownTexts()) {
        if (c.codePage != QNM::Platform::DriverCodePage()) continue;
        ++matched;
        EXPECT_EQ(QNM::Platform::DriverTextToUtf8(c.driver), c.utf8) << c.what;
        EXPECT_EQ(QNM::Platform::Utf8ToDriverText(c.utf8), c.driver) << c.what;
    }
    if (matched == 0) GTEST_SKIP() << "no cases for code page " << QNM::Platform::DriverCodePage();
}

TEST(CodePageTest, CharactersTheCodePageLacksBecomeTheDefaultCharacter) {
    int matched = 0;
    for (const TextCase& c : MissingCharacters()) {
        if (c.codePage != QNM::Platform::DriverCodePage()) continue;
        ++matched;
        EXPECT_EQ(QNM::Platform::Utf8ToDriverText(c.utf8), c.driver) << c.what;
    }
    if (matched == 0)
        GTEST_SKIP() << "every character fits code page " << QNM::Platform::DriverCodePage();
}

TEST(CodePageTest, PlainTextsAndTheEmptyTextStayAsTheyAre) {
    const std::string plain = "SuppressAllDlgs(\"KMW47TQZ83XRJ\") T123456789T 0042";
    for (const std::string& text : {std::string(), plain, std::string(1, '\x7F')}) {
        EXPECT_EQ(QNM::Platform::DriverTextToUtf8(text), text);
        EXPECT_EQ(QNM::Platform::Utf8ToDriverText(text), text);
    }
}

TEST(CodePageTest, EveryByteOfASingleByteCodePageGivesUtf8ThatComesBack) {
    if (QNM::Platform::DriverCodePage() != 1252 && QNM::Platform::DriverCodePage() != 1251) {
        GTEST_SKIP() << "not a single-byte code page of the tests";
    }
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        const std::string driver(1, static_cast<char>(byte));
        const std::string utf8 = QNM::Platform::DriverTextToUtf8(driver);
        ASSERT_FALSE(utf8.empty()) << byte;
        EXPECT_NE(utf8, "\xEF\xBF\xBD") << "byte " << byte << " became U+FFFD";
        EXPECT_EQ(QNM::Platform::Utf8ToDriverText(utf8), driver) << "byte " << byte;
    }
}

}  // namespace
