// Blowfish against the published test vectors and, where OpenSSL is at hand (Linux), against
// OpenSSL's Blowfish on random keys and buffers.
#include <gtest/gtest.h>
#if defined(TAVRIX_TEST_WITH_OPENSSL)
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>
#endif

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "logging/Blowfish.h"

namespace {

using QNM::Logging::Blowfish;
using QNM::Util::ByteBuffer;

// Runs the cipher against known answers, against OpenSSL where that is built in, and against its
// limits on key and buffer length. For the known answers, hex text becomes a key, the key makes a
// cipher object, and that object enciphers and deciphers one buffer in place, so the ciphertext
// has to be compared between the two calls. Last come the buffer helpers, which pad a length that
// EncryptEcb would refuse with an exception.
std::vector<std::uint8_t> Hex(const char* text) {
    std::vector<std::uint8_t> bytes;
    // Two digits make one byte. Testing both characters ends the loop before a lone last digit, so
    // ABC would give the single byte AB.
    for (std::size_t i = 0; text[i] && text[i + 1]; i += 2) {
        bytes.push_back(
            static_cast<std::uint8_t>(std::stoi(std::string(text + i, 2), nullptr, 16)));
    }
    return bytes;
}

// Hex text, 16 digits a field, so the key and both blocks are 8 bytes each.
struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// The classic set of 8-byte key / plaintext / ciphertext triples published with the cipher.
const Vector kVectors[] = {
    {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
    {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
    {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
    {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
    {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
    {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
    {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
    {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
    {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
    {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
    {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
    {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
    {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
    {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
    {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
    {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
    {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
    {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
    {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
    {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
    {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
    {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
};

TEST(Blowfish, PublishedVectorsEncipherAndDecipher) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.key);
        const auto key = Hex(v.key);
        auto block = Hex(v.plain);
        const Blowfish cipher(key.data(), key.size());
        cipher.EncryptEcb(block.data(), block.size());
        EXPECT_EQ(block, Hex(v.cipher));
        cipher.DecryptEcb(block.data(), block.size());
        EXPECT_EQ(block, Hex(v.plain));
    }
}

// The published key-schedule set: the first 1 to 24 bytes of one key, each enciphering the same
// block.
TEST(Blowfish, PublishedVariableKeyLengthVectors) {
    const auto key = Hex("F0E1D2C3B4A5968778695A4B3C2D1E0F0011223344556677");
    const char* const ciphers[] = {
        "F9AD597C49DB005E", "E91D21C1D961A6D6", "E9C2B70A1BC65CF3", "BE1E639408640F05",
        "B39E44481BDB1E6E", "9457AA83B1928C0D", "8BB77032F960629D", "E87A244E2CC85E82",
        "15750E7A4F4EC577", "122BA70B3AB64AE0", "3A833C9AFFC537F6", "9409DA87A90F6BF2",
        "884F80625060B8B4", "1F85031C19E11968", "79D9373A714CA34F", "93142887EE3BE15C",
        "03429E838CE2D14B", "A4299E27469FF67B", "AFD5AED1C1BC96A8", "10851C0E3858DA9F",
        "E6F51ED79B9DB21F", "64A6E14AFD36B46F", "80C7D7D45A5479AD", "05044B62FA52D080",
    };
    // Length 1 keys the cipher with F0 alone and expects ciphers[0]; length 24 uses the whole key
    // and expects ciphers[23]. The table therefore needs one entry per key byte.
    for (std::size_t length = 1; length <= key.size(); ++length) {
        SCOPED_TRACE(length);
        auto block = Hex("FEDCBA9876543210");
        const Blowfish cipher(key.data(), length);
        cipher.EncryptEcb(block.data(), block.size());
        EXPECT_EQ(block, Hex(ciphers[length - 1]));
        cipher.DecryptEcb(block.data(), block.size());
        EXPECT_EQ(block, Hex("FEDCBA9876543210"));
    }
}

#if defined(TAVRIX_TEST_WITH_OPENSSL)
TEST(Blowfish, MatchesOpenSslOnRandomKeysAndBuffers) {
    // The fixed seed lets a failing round be repeated on the next run.
    std::mt19937 engine(12345);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 200; ++round) {
        // Key lengths run from 1 to 56 and start over: round 55 uses 56 bytes, round 56 a single
        // one. Over 200 rounds each length comes up at least three times. Buffers hold 1 to 37
        // blocks, which is 8 to 296 bytes.
        const std::size_t keyLength = 1 + static_cast<std::size_t>(round % 56);
        const std::size_t blocks = 1 + static_cast<std::size_t>(engine() % 37);
        std::vector<std::uint8_t> key(keyLength);
        std::vector<std::uint8_t> data(8 * blocks);
        for (auto& b : key) b = static_cast<std::uint8_t>(byte(engine));
        for (auto& b : data) b = static_cast<std::uint8_t>(byte(engine));

        BF_KEY reference;
        BF_set_key(&reference, static_cast<int>(keyLength), key.data());
        std::vector<std::uint8_t> expected(data.size());
        // BF_ecb_encrypt handles one 8-byte block per call, so the reference walks the buffer
        // itself, while EncryptEcb takes the whole buffer at once.
        for (std::size_t i = 0; i < data.size(); i += 8) {
            BF_ecb_encrypt(data.data() + i, expected.data() + i, &reference, BF_ENCRYPT);
        }
        const Blowfish ours(key.data(), key.size());
        // Works on a copy, because data is needed unchanged for the comparison after deciphering.
        std::vector<std::uint8_t> actual = data;
        ours.EncryptEcb(actual.data(), actual.size());
        ASSERT_EQ(actual, expected) << "key length " << keyLength << ", blocks " << blocks;
        ours.DecryptEcb(actual.data(), actual.size());
        ASSERT_EQ(actual, data);
    }
}
#endif

TEST(Blowfish, KeysBeyond56BytesUseTheirFirst56) {
    // Blowfish's key schedule mixes 72 key bytes into its 18 subkeys of 32 bits, repeating a
    // shorter key. Used in full, this key would supply its own byte 56, which is 137, where the
    // cut key starts over at byte 0, which is 1. Equal output shows that the tail was dropped.
    std::vector<std::uint8_t> longKey(72);
    for (std::size_t i = 0; i < longKey.size(); ++i)
        longKey[i] = static_cast<std::uint8_t>(i * 7 + 1);
    std::vector<std::uint8_t> a(16, 0x5A);
    std::vector<std::uint8_t> b = a;
    Blowfish(longKey.data(), longKey.size()).EncryptEcb(a.data(), a.size());
    Blowfish(longKey.data(), 56).EncryptEcb(b.data(), b.size());
    EXPECT_EQ(a, b);
}

TEST(Blowfish, LengthErrorsCarryTheirTexts) {
    const std::uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // The inner catch checks the text and throws again; without that, EXPECT_THROW would see no
    // exception and fail.
    EXPECT_THROW(
        {
            try {
                Blowfish(key, 0);
            } catch (const std::length_error& e) {
                EXPECT_STREQ(e.what(), "Incorrect key length");
                throw;
            }
        },
        std::length_error);
    const Blowfish cipher(key, 8);
    std::uint8_t buffer[16] = {};
    // Zero is refused as well as lengths that are no multiple of 8. All three fit in the 16-byte
    // buffer, so it is the length rule that is tested, not the buffer's end.
    for (std::size_t length : {std::size_t{0}, std::size_t{7}, std::size_t{12}}) {
        try {
            cipher.EncryptEcb(buffer, length);
            ADD_FAILURE() << "no error for length " << length;
        } catch (const std::length_error& e) {
            EXPECT_EQ(std::string(e.what()), "Incorrect buffer length-" + std::to_string(length));
        }
    }
}

TEST(Blowfish, BufferHelpersPadAndRefuseBadLengths) {
    const std::uint8_t key[8] = {9, 8, 7, 6, 5, 4, 3, 2};
    const Blowfish cipher(key, 8);
    struct Case {
        std::size_t size;
        std::size_t padded;
    };
    // Padding goes up to the next multiple of 8 and adds nothing to a full block: 8 stays 8, 9
    // becomes 16, 247 becomes 248.
    for (const Case c : {Case{1, 8}, Case{8, 8}, Case{9, 16}, Case{247, 248}}) {
        std::vector<unsigned char> plain(c.size, 'q');
        ByteBuffer buffer(plain.data(), plain.size());
        EXPECT_TRUE(EncryptBuffer(cipher, buffer));
        ASSERT_EQ(buffer.Size(), c.padded);
        EXPECT_TRUE(DecryptBuffer(cipher, buffer));
        // Deciphering does not take the padding off. A 9-byte text comes back as 16 bytes, the
        // last 7 of them zero, so a caller that needs the exact length has to keep it elsewhere.
        plain.resize(c.padded, 0);
        EXPECT_EQ(0, std::memcmp(buffer.Data(), plain.data(), plain.size()));
    }
    const unsigned char twelve[12] = {42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    ByteBuffer odd(twelve, sizeof twelve);
    // Twelve bytes are a block and a half; the helper answers false instead of throwing, and
    // leaves size and contents as they were.
    EXPECT_FALSE(DecryptBuffer(cipher, odd));
    ASSERT_EQ(odd.Size(), 12u);
    EXPECT_EQ(0, std::memcmp(odd.Data(), twelve, sizeof twelve));
    ByteBuffer empty;
    // An empty buffer is refused too, although 0 is a multiple of 8.
    EXPECT_FALSE(DecryptBuffer(cipher, empty));
}

}  // namespace
