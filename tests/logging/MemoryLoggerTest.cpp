// The record ring: byte layout read through raw offsets, slot order, cutting, output lines,
// enciphered records, refused headers, and dumps to files.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LoggingTestSupport.h"
#include "logging/Blowfish.h"
#include "logging/EncryptedMemoryLogger.h"
#include "logging/LogKeys.h"
#include "logging/LogReading.h"
#include "logging/MemoryLogger.h"
#include "platform/Paths.h"

namespace {

using namespace QNM::Logging;
using logtest::RawI64;
using logtest::RawU16;
using logtest::RawU32;

using logtest::kTime;

// A ring in ordinary memory, 4-byte aligned like a mapped section's payload.
struct HeapRing {
    std::vector<std::uint32_t> words;
    // Lives outside the ring's bytes and is passed by address; tests that pass nullptr instead run
    // the logger without a lock.
    std::uint32_t lock = 0;
    // Rounds up to whole words, so Size() can exceed RingSize by up to 3 bytes: 21033 bytes would
    // take 5259 words, or 21036 bytes. The zero fill makes each slot start out unused.
    HeapRing(std::int64_t count, std::int64_t length)
        : words(static_cast<std::size_t>((RingSize(count, length) + 3) / 4), 0) {}
    unsigned char* Data() { return reinterpret_cast<unsigned char*>(words.data()); }
    std::size_t Size() const { return words.size() * 4; }
};

TEST(RingLayout, SizesClampCountAndLength) {
    // A size is 32 header bytes plus count * (20 + length). Zeros are raised to 1000 records of
    // length 1: 32 + 1000 * 21 = 21032.
    EXPECT_EQ(RingSize(0, 0), 21032u);
    EXPECT_EQ(RingSize(2000000, 1), 32u + 1000000u * 21u);
    EXPECT_EQ(RingSize(10000, 256), 32u + 10000u * 276u);
    // The parameters are signed, so a negative value is raised to the minimum instead of turning
    // into a huge unsigned one.
    EXPECT_EQ(RingSize(-5, -5), RingSize(1000, 1));
}

// The offsets are written out as numbers on purpose: processes share these bytes, and a field that
// moves must fail here even when the logger still agrees with itself.
TEST(RingLayout, HeaderAndRecordsSitAtTheirOffsets) {
    HeapRing ring(1000, 64);
    MemoryLogger logger;
    ASSERT_TRUE(logger.AttachAndInitialize(ring.Data(), ring.Size(), 1000, 64, &ring.lock));
    const unsigned char* h = ring.Data();
    EXPECT_EQ(RawU32(h + 0), 2u);
    EXPECT_EQ(RawU32(h + 4), 64u);
    EXPECT_EQ(RawU32(h + 8), 1000u);
    EXPECT_EQ(RawU32(h + 12), 32u);
    // The last written slot starts at the end of the ring, so that the first write steps on to
    // slot 0.
    EXPECT_EQ(RawU32(h + 16), 999u);
    // This value means that no dump slot is armed; it lies outside every possible slot number.
    EXPECT_EQ(RawU32(h + 20), 0xFFFFFFFFu);
    EXPECT_EQ(RawU32(h + 24), 1u);
    EXPECT_EQ(h[28], 0);

    // Bytes 18 and 19 of a slot are never written.
    ring.Data()[32 + 84 + 18] = 0xAB;
    ASSERT_TRUE(logger.Write(kTime, 42, 0x1234, 3, "first"));
    ASSERT_TRUE(logger.Write(kTime + 1, 43, 0x99, 0, "second"));
    for (std::uint32_t slot = 0; slot < 2; ++slot) {
        // One slot takes 20 + 64 = 84 bytes. Within it the time is at 0, the entry id at 8, the
        // thread id at 12, the depth at 16 and the text at 20.
        const unsigned char* r = ring.Data() + 32 + slot * 84;
        EXPECT_EQ(RawI64(r), kTime + slot);
        EXPECT_EQ(RawU32(r + 8), 42u + slot);
        EXPECT_EQ(RawU16(r + 16), slot == 0 ? 3 : 0);
        EXPECT_STREQ(reinterpret_cast<const char*>(r + 20), slot == 0 ? "first" : "second");
    }
    EXPECT_EQ(RawU32(ring.Data() + 32 + 12), 0x1234u);
    EXPECT_EQ(ring.Data()[32 + 84 + 18], 0xAB);
    EXPECT_EQ(RawU32(h + 16), 1u);
    // Each write has to give the lock back, leaving the word as it was before.
    EXPECT_EQ(ring.lock, 0u);
}

TEST(RingLayout, SlotsRunInOrderAndWrap) {
    HeapRing ring(1000, 16);
    MemoryLogger logger;
    ASSERT_TRUE(logger.AttachAndInitialize(ring.Data(), ring.Size(), 1000, 16, nullptr));
    // Ids equal the write order, so an id read from a slot tells which write landed there: write
    // 1000 goes to slot 1000 % 1000 = 0 and overwrites id 0.
    for (int i = 0; i < 1001; ++i) logger.Write(kTime, static_cast<std::uint32_t>(i), 1, 0, "x");
    // The 1001st record replaced slot 0; the oldest now is the one in slot 1.
    EXPECT_EQ(RawU32(ring.Data() + 32 + 8), 1000u);
    EXPECT_EQ(RawU32(ring.Data() + 32 + 999 * 36 + 8), 999u);
    // RecordAt takes an age, not a slot: index 0 is the slot after the newest one, here slot 1,
    // and index 999 is the newest, here slot 0.
    EXPECT_EQ(RawU32(logger.RecordAt(0) + 8), 1u);
    EXPECT_EQ(RawU32(logger.RecordAt(999) + 8), 1000u);
}

TEST(RingLayout, PlainTextsAreCutToLengthLessOne) {
    HeapRing ring(1000, 256);
    MemoryLogger logger;
    ASSERT_TRUE(logger.AttachAndInitialize(ring.Data(), ring.Size(), 1000, 256, nullptr));
    const std::string t255(255, 'a');
    const std::string t300(300, 'b');
    EXPECT_TRUE(logger.Write(kTime, 1, 1, 0, t255));
    EXPECT_TRUE(logger.Write(kTime, 2, 1, 0, t300.c_str()));
    // Reading up to the terminator proves that one was stored: 255 characters and a zero fill the
    // 256 bytes exactly, so an uncut text would run on into the next record.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ring.Data() + 32 + 20)), t255);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ring.Data() + 32 + 276 + 20)),
              t300.substr(0, 255));
}

TEST(RingLayout, OutputLinesShowStampIdsThreadAndDepth) {
    HeapRing ring(1000, 64);
    MemoryLogger logger;
    ASSERT_TRUE(logger.AttachAndInitialize(ring.Data(), ring.Size(), 1000, 64, nullptr));
    // The ids fall from 42 to 7 to show that output follows the slots and not the ids. Depth 3
    // gives 6 blanks after the one separating blank.
    logger.Write(kTime, 42, 26, 3, "deep");
    logger.Write(kTime, 7, 0x1234, 0, "flat");
    logger.Write(kTime, 8, 1, 1, "one");
    std::ostringstream out;
    logger.WriteAll(out);
    EXPECT_EQ(out.str(),
              "2020/01/31 13:45:07.123 0000000042 0x0000001a       deep\n"
              "2020/01/31 13:45:07.123 0000000007 0x00001234 flat\n"
              "2020/01/31 13:45:07.123 0000000008 0x00000001   one\n");
}

TEST(RingLayout, DumpSlotArmsBehindTheNewestRecord) {
    HeapRing ring(1000, 16);
    MemoryLogger logger;
    ASSERT_TRUE(logger.AttachAndInitialize(ring.Data(), ring.Size(), 1000, 16, nullptr));
    logger.ArmDumpSlot();
    // The slot lies 900 records ahead of the newest one: (999 + 900) % 1000 = 899 on a fresh ring,
    // and 50 + 900 = 950 after the 51 writes below.
    EXPECT_EQ(logger.DumpSlot(), 899u);
    for (int i = 0; i < 51; ++i) logger.Write(kTime, 1, 1, 0, "x");  // LastSlot 50
    logger.ArmDumpSlot();
    EXPECT_EQ(logger.DumpSlot(), 950u);
    // An empty folder and prefix disarm the slot.
    logger.SetAutoSave("", "");
    EXPECT_EQ(logger.DumpSlot(), 0xFFFFFFFFu);
}

// Rings whose header does not fit their memory are refused, never read or written past the end.
TEST(RingLayout, HeadersThatDoNotFitAreRefused) {
    struct Case {
        const char* what;
        std::uint32_t count, length, first;
        std::size_t size;
        bool enciphered;
    };
    const std::size_t size = static_cast<std::size_t>(RingSize(1000, 64));
    // Each row breaks one rule. Length 65 needs 32 + 1000 * 85 = 85032 bytes where 84032 exist.
    // Length 0xFFFFFFF0 plus 20 would wrap to 4 in 32 bits and seem to fit, so the check needs
    // wider arithmetic. An enciphered text needs 2 length bytes and one 8-byte block, hence at
    // least 10.
    const Case cases[] = {
        {"count zero", 0, 64, 32, size, false},
        {"count absurd", 0xFFFFFFFFu, 64, 32, size, false},
        {"length zero", 1000, 0, 32, size, false},
        {"length absurd", 1000, 0xFFFFFFF0u, 32, size, false},
        {"records past the end", 1000, 65, 32, size, false},
        {"first record past the end", 1000, 64, 1u << 30, size, false},
        {"first record inside the header", 1000, 64, 4, size, false},
        {"section smaller than a header", 1000, 64, 32, 20, false},
        {"enciphered length below 10", 1000, 9, 32, size, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HeapRing ring(1000, 64);
        unsigned char* h = ring.Data();
        // The header is built by hand, because AttachAndInitialize would write a valid one.
        auto put = [&](std::size_t at, std::uint32_t v) { std::memcpy(h + at, &v, 4); };
        put(0, 2);
        put(4, c.length);
        put(8, c.count);
        put(12, c.first);
        // A last slot within range, so that a refusal comes from the row's own fault and not from
        // this field.
        put(16, 5);
        put(20, 0xFFFFFFFFu);
        std::unique_ptr<MemoryLogger> logger;
        if (c.enciphered) {
            logger = std::make_unique<EncryptedMemoryLogger>();
        } else {
            logger = std::make_unique<MemoryLogger>();
        }
        // Attach takes the header as it finds it. The size passed may be smaller than the memory
        // behind it, as in the 20-byte row.
        EXPECT_FALSE(logger->Attach(h, c.size, nullptr));
        EXPECT_FALSE(logger->IsAttached());
        EXPECT_NE(logger->AttachError().find("refused"), std::string::npos);
        // A refused logger can still be called: writes report false and WriteAll produces nothing,
        // so callers need no check of their own.
        EXPECT_FALSE(logger->Write(kTime, 1, 1, 0, "nothing"));
        std::ostringstream out;
        logger->WriteAll(out);
        EXPECT_TRUE(out.str().empty());
    }
}

TEST(RingLayout, DamagedLastSlotStaysInsideTheRing) {
    HeapRing ring(1000, 16);
    MemoryLogger logger;
    ASSERT_TRUE(logger.AttachAndInitialize(ring.Data(), ring.Size(), 1000, 16, nullptr));
    const std::uint32_t bad = 0x7FFFFFFF;
    std::memcpy(ring.Data() + 16, &bad, 4);
    EXPECT_NE(logger.RecordAt(3), nullptr);
    EXPECT_TRUE(logger.Write(kTime, 1, 1, 0, "after damage"));
    // An out-of-range last slot makes writing start again at slot 0. Merely wrapping the damaged
    // number would have given (0x7FFFFFFF + 1) % 1000 = 648.
    EXPECT_EQ(RawU32(ring.Data() + 16), 0u);
}

// A lock word that stays held (its holder died, or stray bits are set) costs one bounded wait;
// the logger then writes without it instead of hanging every writer.
TEST(RingLock, StuckLockWordIsAbandonedAfterOneBoundedWait) {
    for (const std::uint32_t stuck : {0x00100000u, 0x80000000u, 0x00000001u}) {
        SCOPED_TRACE(stuck);
        HeapRing ring(1000, 16);
        MemoryLogger logger;
        ASSERT_TRUE(logger.AttachAndInitialize(ring.Data(), ring.Size(), 1000, 16, &ring.lock));
        // Set only after attaching, so that the set-up itself meets a free lock.
        ring.lock = stuck;
        const std::string folder = logtest::DataFolder() + "/" + logtest::UniqueName("stuck");
        std::filesystem::create_directories(folder);
        logger.SetAutoSave(folder, "stuck");
        // Fills slots 0 to 898 and stops just short of the armed slot 899; the next write triggers
        // the dump.
        for (int i = 0; i < 899; ++i) ASSERT_TRUE(logger.Write(kTime, 1, 1, 0, "x"));
        // The dump's exclusive hold cannot be had: the snapshot is taken without it.
        EXPECT_TRUE(logger.Write(kTime, 1, 1, 0, "at the dump slot"));
        // Disarming does not drop a snapshot already taken: its file is still expected below.
        logger.SetAutoSave("", "");
        logger.WaitForDumps();
        // The logger must not clear or release a lock it never obtained, since a live holder may
        // still own the word.
        EXPECT_EQ(ring.lock, stuck);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                                std::filesystem::directory_iterator()),
                  1);
        const auto start = std::chrono::steady_clock::now();
        // The wait was used up by the earlier writes. If each write waited anew, these would take
        // a hundred waits; the 30 seconds only leave room for slow machines.
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(logger.Write(kTime, 1, 1, 0, "y"));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    }
}

class EncipheredRing : public ::testing::Test {
protected:
    void SetUp() override {
        a = logtest::RandomKeyText();
        b = logtest::RandomKeyText();
        logger.UseKeyTexts(a, b);
        ASSERT_TRUE(logger.AttachAndInitialize(ring.Data(), ring.Size(), 1000, 256, nullptr));
        // The reference: the bare cipher (checked against the published vectors in
        // BlowfishTest), with the key built here from the texts.
        for (int i = 0; i < 8; ++i) {
            // Each key byte is the AND of the two texts' bytes, with 0 replaced by 1: 'a' (0x61)
            // and 'C' (0x43) give 0x41, while 'A' (0x41) and '>' (0x3E) give 0 and so 1. It must
            // match what UseKeyTexts derives, or no record here can be read.
            const unsigned char both = static_cast<unsigned char>(a[i] & b[i]);
            key[i] = both == 0 ? 1 : both;
        }
    }
    std::string Decipher(const unsigned char* data, std::size_t size) const {
        // Works on a copy, so the ring keeps its ciphertext. The size must be a multiple of 8, and
        // the result still includes the padding, which callers cut off at the first zero byte.
        std::string out(reinterpret_cast<const char*>(data), size);
        Blowfish(key, sizeof key)
            .DecryptEcb(reinterpret_cast<std::uint8_t*>(out.data()), out.size());
        return out;
    }
    std::string a, b;
    // Declared before the logger, which works in this memory, so that it outlives it.
    HeapRing ring{1000, 256};
    EncryptedMemoryLogger logger;
    std::uint8_t key[8] = {};
};

TEST_F(EncipheredRing, RecordsHoldLengthAndCiphertextAtTheirOffsets) {
    struct Case {
        std::size_t textLength;
        std::uint16_t stored;
        std::size_t kept;
    };
    // The text and its terminator are padded to whole 8-byte blocks: 5 + 1 gives 8, and 246 + 1
    // and 247 + 1 both give 248. A 300-character text is first cut to 247, the most that fits.
    const Case cases[] = {{5, 8, 5}, {246, 248, 246}, {247, 248, 247}, {300, 248, 247}};
    std::uint32_t slot = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.textLength);
        std::string text(c.textLength, 'x');
        for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
        ASSERT_TRUE(logger.Write(kTime, slot, 1, 0, text));
        const unsigned char* r = ring.Data() + 32 + slot * 276;
        // The stored size is that of the ciphertext, not of the text, and takes the first 2 bytes
        // of the text area; the ciphertext follows at 22.
        EXPECT_EQ(RawU16(r + 20), c.stored);
        const std::string plain = Decipher(r + 22, c.stored);
        EXPECT_EQ(std::string(plain.c_str()), text.substr(0, c.kept));
        // Nothing readable is left after the ciphertext.
        for (std::size_t i = 22 + c.stored; i < 276; ++i) ASSERT_EQ(r[i], 0) << "byte " << i;
        ++slot;
    }
}

TEST_F(EncipheredRing, FramesDecipherToThePlainLines) {
    logger.Write(kTime, 42, 26, 1, "hello frames");
    std::ostringstream out;
    logger.WriteAll(out);
    const std::string frames = out.str();
    ASSERT_GE(frames.size(), 3u);
    const auto* bytes = reinterpret_cast<const unsigned char*>(frames.data());
    const std::uint16_t length = RawU16(bytes);
    // A frame is a 2-byte length, the ciphertext and a newline. This line has 46 + 2 + 12 + 1 = 61
    // characters, which pad to 64, so the single used record gives 67 bytes.
    ASSERT_EQ(frames.size(), 2u + length + 1u);
    EXPECT_EQ(length % 8, 0);
    EXPECT_EQ(bytes[2 + length], 0x0A);
    // The enciphered line ends with a newline of its own, besides the one that closes the frame.
    EXPECT_EQ(std::string(Decipher(bytes + 2, length).c_str()),
              "2020/01/31 13:45:07.123 0000000042 0x0000001a   hello frames\n");
}

TEST_F(EncipheredRing, BadStoredTextsShowTheErrorText) {
    // Stored sizes that cannot be right: empty, not a multiple of 8, or larger than the record.
    // They have to be caught before anything is deciphered.
    const std::uint16_t lengths[] = {0, 12, 300, 0xFFFF};
    for (std::uint16_t n : lengths) {
        SCOPED_TRACE(n);
        logger.Write(kTime, 1, 1, 0, "will be damaged");
        // Index 999 is the newest record, however few have been written.
        unsigned char* r = const_cast<unsigned char*>(logger.RecordAt(999));
        std::memcpy(r + 20, &n, 2);
        // Only the text is enciphered, so the stamp and the ids remain readable beside the error
        // text.
        EXPECT_EQ(logger.PlainLine(r),
                  "2020/01/31 13:45:07.123 0000000001 0x00000001 Error: encrypting string.\n");
    }
}

TEST_F(EncipheredRing, OtherKeyGivesUnreadableLinesWithoutFailing) {
    logger.Write(kTime, 1, 1, 0, "secret words here");
    EncryptedMemoryLogger other;
    other.UseKeyTexts(logtest::RandomKeyText(), logtest::RandomKeyText());
    // Attaching without initialising keeps the records that the first logger wrote.
    ASSERT_TRUE(other.Attach(ring.Data(), ring.Size(), nullptr));
    const std::string line = other.PlainLine(other.RecordAt(999));
    // Nothing stored tells a wrong key from the right one, so the reader shows whatever the
    // deciphering yields.
    EXPECT_EQ(line.find("secret"), std::string::npos);
    std::ostringstream out;
    other.WriteAll(out);
    EXPECT_FALSE(out.str().empty());
}

TEST(FrameDecoding, TruncatedAndMalformedInputStopsCleanly) {
    const std::string a = logtest::RandomKeyText();
    const std::string b = logtest::RandomKeyText();
    HeapRing ring(1000, 64);
    EncryptedMemoryLogger logger;
    logger.UseKeyTexts(a, b);
    ASSERT_TRUE(logger.AttachAndInitialize(ring.Data(), ring.Size(), 1000, 64, nullptr));
    logger.Write(kTime, 1, 1, 0, "one");
    logger.Write(kTime, 2, 1, 0, "two");
    std::ostringstream out;
    logger.WriteAll(out);
    std::string frames = out.str();

    auto decode = [&](const std::string& data) {
        return DecodeFrames(logger.Cipher(), reinterpret_cast<const unsigned char*>(data.data()),
                            data.size());
    };
    // A single zero byte after the last frame counts as the end of the data, not as an error.
    const DecodedFrames whole = decode(frames + std::string(1, '\0'));
    ASSERT_EQ(whole.lines.size(), 2u);
    EXPECT_TRUE(whole.stopReason.empty());
    EXPECT_NE(whole.lines[1].find(" two\n"), std::string::npos);

    // Even the longest cut lacks the newline that closes the second frame, so at most the first
    // line may come out.
    for (std::size_t cut = 1; cut < frames.size(); ++cut) {
        const DecodedFrames part = decode(frames.substr(0, cut));
        EXPECT_LE(part.lines.size(), 1u);
    }
    std::string odd = frames;
    odd[0] = 5;  // a length that is not a multiple of 8, framed consistently
    // The first frame holds 46 + 3 + 1 characters, padded to 56 bytes, so the high length byte is
    // already 0. Erasing 51 bytes after the first 5 leaves the closing newline where the new
    // length expects it. The old length is read from the unchanged copy.
    odd.erase(2 + 5, RawU16(reinterpret_cast<const unsigned char*>(frames.data())) - 5);
    const DecodedFrames bad = decode(odd);
    ASSERT_FALSE(bad.lines.empty());
    // A frame with an impossible length but intact framing gives an error line and is counted; it
    // does not end up as silence.
    EXPECT_EQ(bad.lines[0], "Error: encrypting string.\n");
    EXPECT_EQ(bad.unreadableFrames, 1u);
}

TEST(Base64Decoding, RoundTripsAndRefusesGarbage) {
    std::vector<unsigned char> out;
    // A newline after the padding is accepted.
    ASSERT_TRUE(DecodeBase64("aGVsbG8=\n", out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "hello");
    ASSERT_TRUE(DecodeBase64("AA==", out));
    // The output is replaced, not appended to: the five bytes of "hello" are gone.
    EXPECT_EQ(out.size(), 1u);
    // Refused in turn: missing padding, a character outside the alphabet, and padding in the
    // middle.
    EXPECT_FALSE(DecodeBase64("aGVsbG8", out));
    EXPECT_FALSE(DecodeBase64("aG*sbG8=", out));
    EXPECT_FALSE(DecodeBase64("aGVs=G8=", out));
}

// Dumps: a write landing on the armed slot hands a snapshot to a thread that writes a file.
class Dumps : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder for each test, so that counting its files counts this test's dumps alone.
        folder = logtest::DataFolder() + "/" + logtest::UniqueName("dumps");
        std::filesystem::create_directories(folder);
    }
    std::vector<std::filesystem::path> Files() {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            files.push_back(entry.path());
        }
        // A directory is listed in no fixed order. The names carry the stamp and a zero-padded id,
        // so sorting them puts 0000000899 before 0000001799, the order in which they were written.
        std::sort(files.begin(), files.end());
        return files;
    }
    std::string folder;
};

TEST_F(Dumps, FreshRingDumpsNineHundredRecordsAtSlot899AndAgain900Later) {
    HeapRing ring(1000, 32);
    // Kept outside the block, so that it can be checked after the logger is destroyed.
    std::uint32_t lock = 0;
    {
        MemoryLogger logger;
        ASSERT_TRUE(logger.AttachAndInitialize(ring.Data(), ring.Size(), 1000, 32, &lock));
        logger.SetAutoSave(folder, "svc");
        EXPECT_EQ(logger.DumpSlot(), 899u);
        for (std::uint32_t i = 0; i < 899; ++i)
            logger.Write(kTime, i, 1, 0, logtest::Numbered("r", i));
        logger.WaitForDumps();
        EXPECT_TRUE(Files().empty());
        logger.Write(kTime, 899, 1, 0, "r899");
        logger.WaitForDumps();
        ASSERT_EQ(Files().size(), 1u);
        // The stamp and id in the name are those of the record that hit the slot, the newest one
        // in the file.
        EXPECT_EQ(Files()[0].filename().string(), "svc-20200131-134507-0000000899.log");
        const auto lines = logtest::SplitLines(logtest::ReadFile(Files()[0].string()));
        ASSERT_EQ(lines.size(), 900u);
        EXPECT_NE(lines.front().find(" r0"), std::string::npos);
        EXPECT_NE(lines.back().find(" r899"), std::string::npos);
        // The slot is armed again at once, 900 further on: (899 + 900) % 1000 = 799.
        EXPECT_EQ(logger.DumpSlot(), 799u);
        // Ids 900 to 1798 end at slot 798, one short of the dump. Id 1799 lands on slot 799, and
        // the second file starts where the first one stopped.
        for (std::uint32_t i = 900; i < 1799; ++i)
            logger.Write(kTime, i, 1, 0, logtest::Numbered("r", i));
        logger.WaitForDumps();
        EXPECT_EQ(Files().size(), 1u);
        logger.Write(kTime, 1799, 1, 0, "r1799");
    }  // the destructor waits for the dump thread
    EXPECT_EQ(lock, 0u);
    ASSERT_EQ(Files().size(), 2u);
    const auto lines = logtest::SplitLines(logtest::ReadFile(Files()[1].string()));
    ASSERT_EQ(lines.size(), 900u);
    EXPECT_NE(lines.front().find(" r900"), std::string::npos);
    EXPECT_NE(lines.back().find(" r1799"), std::string::npos);
}

TEST_F(Dumps, FileNamesJoinFolderPrefixStampAndId) {
    // The parts are joined as they stand, so the folder has to bring its own separator;
    // SetAutoSave sees to that in the cases below.
    EXPECT_EQ(MemoryLogger::DumpFileName("/logs/", "svc", kTime, 42),
              "/logs/svc-20200131-134507-0000000042.log");
    EXPECT_EQ(MemoryLogger::DumpFileName("", "", kTime, 7), "-20200131-134507-0000000007.log");
    HeapRing ring(1000, 16);
    MemoryLogger logger;
    ASSERT_TRUE(logger.AttachAndInitialize(ring.Data(), ring.Size(), 1000, 16, nullptr));
    // A full path is the logger's own folder, and a folder without a separator at its end gets
    // the system's; no folder, or one relative to the current directory (a service's is the
    // system folder), is the fixed dump folder in the common data folder.
    const std::string fixed = MemoryLogger::FixedDumpFolder() + QNM::Platform::kPathSeparator;
    EXPECT_EQ(MemoryLogger::FixedDumpFolder(),
              logtest::DataFolder() + QNM::Platform::NativePath("/Veltrana/Logging/Dumps"));
    const std::pair<std::string, std::string> cases[] = {
#if defined(_WIN32)
        {"C:\\Logs", "C:\\Logs\\"},
        {"C:\\Logs\\", "C:\\Logs\\"},
        {"Logs\\", fixed},
#else
        {"/var/logs", "/var/logs/"},
        {"/var/logs/", "/var/logs/"},
        {"C:\\Logs\\", fixed},
#endif
        {"logs", fixed},
        {"./", fixed},
    };
    for (const auto& [given, shown] : cases) {
        SCOPED_TRACE(given);
        logger.SetAutoSave(given, "p");
        EXPECT_EQ(logger.DumpFolder(), shown);
    }
    // Disarming also drops the earlier folder and goes back to the fixed one.
    logger.SetAutoSave("", "");
    EXPECT_EQ(logger.DumpFolder(), fixed);
}

TEST_F(Dumps, EncipheredDumpReadsWithTheKeyOfItsRing) {
    HeapRing ring(1000, 64);
    EncryptedMemoryLogger logger;
    const std::string a = logtest::RandomKeyText();
    const std::string b = logtest::RandomKeyText();
    logger.UseKeyTexts(a, b);
    ASSERT_TRUE(logger.AttachAndInitialize(ring.Data(), ring.Size(), 1000, 64, nullptr));
    logger.SetAutoSave(folder, "enc");
    for (std::uint32_t i = 0; i < 900; ++i)
        logger.Write(kTime, i, 1, 0, logtest::Numbered("line ", i));
    logger.WaitForDumps();
    ASSERT_EQ(Files().size(), 1u);
    const std::string data = logtest::ReadFile(Files()[0].string());
    // The file holds the same frames as WriteAll, so the cipher of the logger that owns the ring
    // reads it back.
    const DecodedFrames frames = DecodeFrames(
        logger.Cipher(), reinterpret_cast<const unsigned char*>(data.data()), data.size());
    EXPECT_TRUE(frames.stopReason.empty());
    ASSERT_EQ(frames.lines.size(), 900u);
    EXPECT_NE(frames.lines[899].find(" line 899\n"), std::string::npos);
}

// Another thread (in the service, another process) re-arms the dump slot without the ring
// lock while a writer takes its snapshots: every dump still holds 900 whole records.
TEST_F(Dumps, ReArmingWhileAWriterDumpsKeepsEveryDumpWhole) {
    HeapRing ring(1000, 32);
    std::uint32_t lock = 0;
    MemoryLogger logger;
    ASSERT_TRUE(logger.AttachAndInitialize(ring.Data(), ring.Size(), 1000, 32, &lock));
    logger.SetAutoSave(folder, "rearm");
    std::atomic<bool> writing{true};
    std::thread armer([&] {
        while (writing.load()) {
            logger.SetAutoSave(folder, "rearm");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Each re-arming moves the slot 900 records ahead of the newest one, so a dump only happens
    // when the writer gets that far before the next one.
    for (std::uint32_t i = 0; i < 100000; ++i)
        logger.Write(kTime, i, 1, 0, "w " + std::to_string(i));
    writing = false;
    armer.join();
    // With the other thread stopped nothing moves the slot any more, and it is at most 900 records
    // away. These 1000 writes must reach it, so at least one file exists.
    for (std::uint32_t i = 0; i < 1000; ++i) logger.Write(kTime, i, 1, 0, "w after");
    logger.WaitForDumps();
    ASSERT_FALSE(Files().empty());
    for (const auto& file : Files()) {
        SCOPED_TRACE(file.string());
        const auto lines = logtest::SplitLines(logtest::ReadFile(file.string()));
        EXPECT_EQ(lines.size(), 900u);
        // Both kinds of text start with "w " after the blank that ends the thread id, so an empty
        // or half-written record would lack the pattern.
        for (const auto& line : lines) ASSERT_NE(line.find(" w "), std::string::npos) << line;
    }
    EXPECT_EQ(lock, 0u);
}

TEST_F(Dumps, UncreatableFileLosesTheDumpQuietly) {
    HeapRing ring(1000, 16);
    MemoryLogger logger;
    ASSERT_TRUE(logger.AttachAndInitialize(ring.Data(), ring.Size(), 1000, 16, nullptr));
    // The path is absolute, so it is kept as given; its folders do not exist and are not created.
    logger.SetAutoSave(folder + "/missing/folder", "x");
    // The write that lands on the dump slot succeeds as well: a lost file must not look like a
    // lost record.
    for (int i = 0; i < 900; ++i) EXPECT_TRUE(logger.Write(kTime, 1, 1, 0, "x"));
    logger.WaitForDumps();
    EXPECT_TRUE(Files().empty());
    // The slot has moved on as after a successful dump, so the next one is tried 900 records
    // later.
    EXPECT_EQ(logger.DumpSlot(), 799u);
}

}  // namespace
