// Base64Encode against the RFC 4648 vectors and POCO's independent encoder and decoder.
#include <Poco/Base64Decoder.h>
#include <Poco/Base64Encoder.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/Base64.h"

using QNM::Util::Base64Encode;

namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

// The fixed seed makes the standard generator give the same bytes on every run, so a failure at
// one size can be repeated. The cast keeps the low eight bits of each draw.
std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
    return bytes;
}

std::string ReferenceEncode(const std::vector<std::uint8_t>& bytes) {
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    // A line length of 0 turns off the encoder's own line breaks, so its text can be compared
    // directly with the unbroken output under test.
    encoder.rdbuf()->setLineLength(0);
    encoder.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    // Closing writes the last incomplete group and its padding. Without it, the text would lack
    // its end whenever the size is not a multiple of three.
    encoder.close();
    return out.str();
}

std::vector<std::uint8_t> ReferenceDecode(const std::string& text) {
    std::istringstream in(text);
    Poco::Base64Decoder decoder(in);
    return {std::istreambuf_iterator<char>(decoder), std::istreambuf_iterator<char>()};
}

TEST(Base64Test, Rfc4648Vectors) {
    struct Case {
        const char* input;
        const char* output;
    } const cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"abc", "YWJj"},
    };
    for (const Case& c : cases) {
        for (bool breakLines : {false, true}) {
            // The old content shows that the result replaces the string instead of being appended,
            // even for empty input.
            std::string out = "previous";
            ASSERT_TRUE(Base64Encode(Bytes(c.input), out, breakLines));
            EXPECT_EQ(out, c.output) << c.input;
        }
    }
}

// A full line is 54 bytes: 18 groups of three bytes become 18 * 4 = 72 characters. So 53 bytes
// give 68 characters plus "AAA=" and no line feed, while 54 bytes already end with one.
TEST(Base64Test, LineFeedAfterEvery72CharactersAndNoneAfterTheRemainder) {
    const std::string line72(72, 'A');
    struct Case {
        std::size_t size;
        std::string withBreaks;
    } const cases[] = {
        {0, ""},
        {1, "AA=="},
        {2, "AAA="},
        {3, "AAAA"},
        {53, std::string(68, 'A') + "AAA="},
        {54, line72 + "\n"},
        {55, line72 + "\nAA=="},
        {56, line72 + "\nAAA="},
        {108, line72 + "\n" + line72 + "\n"},
        {110, line72 + "\n" + line72 + "\nAAA="},
    };
    for (const Case& c : cases) {
        // Six zero bits encode as 'A', so the expected text follows from the size alone.
        const std::vector<std::uint8_t> zeros(c.size, 0);
        std::string broken;
        ASSERT_TRUE(Base64Encode(zeros, broken, true));
        EXPECT_EQ(broken, c.withBreaks) << c.size;
        std::string plain;
        ASSERT_TRUE(Base64Encode(zeros, plain, false));
        EXPECT_EQ(plain.find('\n'), std::string::npos) << c.size;
        std::string joined = c.withBreaks;
        std::erase(joined, '\n');
        EXPECT_EQ(plain, joined) << c.size;
    }
}

TEST(Base64Test, MatchesTheIndependentCoderForManySizes) {
    std::vector<std::size_t> sizes;
    // These sizes cover all three remainders modulo 3 on both sides of the line ends at 54, 108,
    // 162 and 216 bytes.
    for (std::size_t n = 0; n <= 220; ++n) sizes.push_back(n);
    for (std::size_t n :
         {1000u, 4095u, 4096u, 65536u, 1u << 20, 3'000'001u, 3'000'002u, 3'000'000u}) {
        sizes.push_back(n);
    }
    for (std::size_t n : sizes) {
        const std::vector<std::uint8_t> bytes = RandomBytes(n, static_cast<std::uint32_t>(n));
        std::string plain;
        ASSERT_TRUE(Base64Encode(bytes, plain, false));
        ASSERT_EQ(plain, ReferenceEncode(bytes)) << n;
        EXPECT_EQ(ReferenceDecode(plain), bytes) << n;

        std::string broken;
        ASSERT_TRUE(Base64Encode(bytes, broken, true));
        const std::size_t lineFeeds = n / 54;
        ASSERT_EQ(broken.size(), plain.size() + lineFeeds) << n;
        // A line with its feed takes 73 characters, so the feeds stand at 72, 145 and so on. For
        // 110 bytes, 110 / 54 gives two of them.
        for (std::size_t line = 0; line < lineFeeds; ++line) {
            ASSERT_EQ(broken[line * 73 + 72], '\n') << n << " line " << line;
        }
        std::string joined = broken;
        std::erase(joined, '\n');
        ASSERT_EQ(joined, plain) << n;
    }
}

}  // namespace
