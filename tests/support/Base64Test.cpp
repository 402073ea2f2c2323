// Base64Encode against the RFC 4648 vectors and OpenSSL's independent encoder and decoder.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/Base64.h"

namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

std::vector<std::uint8_t> RandomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(generator());
    return bytes;
}

std::string ReferenceEncode(const std::vector<std::uint8_t>& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::vector<std::uint8_t> ReferenceDecode(const std::string& text) {
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    EXPECT_GE(n, 0);
    out.resize(static_cast<std::size_t>(n < 0 ? 0 : n));
    // EVP_DecodeBlock keeps the zero bytes that stand for the padding.
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') ++padding;
    if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
    out.resize(out.size() - padding);
    return out;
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
            std::string out = "previous";
            ASSERT_TRUE(Base64Encode(Bytes(c.input), out, breakLines));
            EXPECT_EQ(out, c.output) << c.input;
        }
    }
}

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
        for (std::size_t line = 0; line < lineFeeds; ++line) {
            ASSERT_EQ(broken[line * 73 + 72], '\n') << n << " line " << line;
        }
        std::string joined = broken;
        std::erase(joined, '\n');
        ASSERT_EQ(joined, plain) << n;
    }
}

}  // namespace
