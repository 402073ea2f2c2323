// The front-end: argument conversions, trace scopes and their depths, and the channels bound to
// their shared rings by the initialisers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "LoggingTestSupport.h"
#include "logging/LogReading.h"
#include "logging/LogSettings.h"
#include "logging/LogWriter.h"

namespace {

using namespace QNM::Logging;

// DWORD has to stay a type apart from unsigned int: the first prints as 0x and eight lowercase hex
// digits (4660 gives 0x00001234), the second in decimal. Pointers get uppercase digits, and the
// pieces are joined without separators.
TEST(LogText, ConversionsFollowTheArgumentKinds) {
    const void* pointer = reinterpret_cast<const void*>(std::uintptr_t{0xBEEF});
    const std::string text = "str";
    const char* cstr = "cs";
    std::size_t size = 26;
    EXPECT_EQ(MakeLogText("This Thread: [", DWORD(4660), "] Execute Thread: [", DWORD(26), "]"),
              "This Thread: [0x00001234] Execute Thread: [0x0000001a]");
    EXPECT_EQ(MakeLogText(-5, " ", false, " ", true), "-5 false true");
    EXPECT_EQ(MakeLogText(4000000000u, " ", -9000000000LL, " ", size), "4000000000 -9000000000 26");
    EXPECT_EQ(MakeLogText(pointer), "0x0000BEEF");
    EXPECT_EQ(MakeLogText(text, cstr, 'c'), "strcsc");
    EXPECT_EQ(MakeLogText(DWORD(0xFFFFFFFFu)), "0xffffffff");
}

TEST(LogText, CappedBuildStopsAtTheCap) {
    const std::string big(2u << 20, 'z');
    // The cap counts the joined text, not each piece: the 3 bytes of "abc" leave room for 7 of the
    // first long argument and none for the second. Numbers are cut in the same way.
    EXPECT_EQ(MakeLogTextCapped(10, "abc", big, big.c_str()), "abczzzzzzz");
    EXPECT_EQ(MakeLogTextCapped(2, 12345), "12");
    EXPECT_EQ(MakeLogText("a", big).size(), big.size() + 1);
}

// A writer on a ring of this test alone.
class Channel : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(logger.Attach(logtest::UniqueName("FrontRing"), 1000, 256, true));
        writer.Attach(&logger);
    }
    // The texts and depths of the used records, oldest first.
    std::vector<std::pair<std::string, int>> Lines() {
        std::vector<std::pair<std::string, int>> lines;
        auto& ring = logger.Logger();
        for (std::uint32_t i = 0; i < ring.RecordCount(); ++i) {
            // RecordAt counts all slots from the oldest position, so in a ring that is not yet
            // full the unused slots come first and have to be skipped.
            if (!ring.IsUsed(i)) continue;
            std::string line = ring.PlainLine(ring.RecordAt(i));
            line.pop_back();
            // Stamp (23), entry id (10) and thread id (10), each followed by one blank, put the
            // text area at 46. From there two blanks stand for one depth level, so a text that
            // itself began with blanks would be read as deeper.
            const std::size_t textAt = 23 + 1 + 10 + 1 + 10 + 1;
            std::size_t blanks = 0;
            while (textAt + blanks < line.size() && line[textAt + blanks] == ' ') ++blanks;
            lines.emplace_back(line.substr(textAt + blanks), static_cast<int>(blanks / 2));
        }
        return lines;
    }
    // Declared before the writer, which is given its address, so that it is destroyed after it.
    SharedEncryptedLogger logger;
    LogWriter writer;
};

int Traced(LogWriter& writer, int x) {
    FunctionTrace trace(writer, true, "Outer::Run", x, "two");
    {
        FunctionTrace inner(writer, false, "Inner::Step");
        FunctionTrace innermost(writer, true, "Inner::Leaf", true);
        // Neither call writes a line. The exit line comes when the scope ends and shows the value
        // given last, hence the single "returned last".
        innermost.Returned("first");
        innermost.Returned(std::string("last"));
    }
    // Returned hands its argument back, so it can wrap a return expression: 42 is logged and 42 is
    // returned.
    return trace.Returned(x + 1);
}

void Throws(LogWriter& writer) {
    FunctionTrace trace(writer, true, "Thrower");
    // Unwinding destroys the trace, which still writes its exit line. As its flag is true and
    // Returned was not called, the line carries the note; Inner::Step passes false and gets none.
    throw std::runtime_error("out");
}

TEST_F(Channel, TraceScopesWriteEntryAndExitLinesAtTheirDepths) {
    // This line may be written while Traced has scopes open. Depth is counted per thread; a shared
    // counter could give it depth 1 or 2.
    std::thread other([this] { writer.Write("other thread"); });
    EXPECT_EQ(Traced(writer, 41), 42);
    other.join();
    EXPECT_THROW(Throws(writer), std::runtime_error);
    EXPECT_EQ(TraceDepth(), 0);

    auto lines = Lines();
    // The other thread's line may land anywhere; it is always at depth 0.
    for (auto it = lines.begin(); it != lines.end(); ++it) {
        if (it->first == "other thread") {
            EXPECT_EQ(it->second, 0);
            // The erase invalidates the iterator, so the loop has to be left at once.
            lines.erase(it);
            break;
        }
    }
    const std::vector<std::pair<std::string, int>> expected = {
        {"-> Outer::Run(41, two)", 0}, {"-> Inner::Step()", 1},
        {"-> Inner::Leaf(true)", 2},   {"<- Inner::Leaf(true) returned last", 2},
        {"<- Inner::Step()", 1},       {"<- Outer::Run(41, two) returned 42", 0},
        {"-> Thrower()", 0},           {"<- Thrower() :  Did not log a return.", 0},
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(Channel, LongLinesAreCutAndStillStored) {
    const std::string big(2u << 20, 'y');
    EXPECT_TRUE(writer.Write("x", big));
    // Of the 256 bytes, 2 hold the stored length; the remaining 254 fit 31 whole cipher blocks,
    // 248 bytes, and one of those is the terminator.
    EXPECT_EQ(writer.TextCapacity(), 247u);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, "x" + std::string(246, 'y'));
}

TEST(UnattachedWriter, DropsLinesButCountsDepth) {
    LogWriter writer;
    EXPECT_FALSE(writer.Write("dropped"));
    {
        FunctionTrace trace(writer, false, "Scope");
        EXPECT_EQ(TraceDepth(), 1);
    }
    EXPECT_EQ(TraceDepth(), 0);
}

// The settings file decides the geometry of a ring the channel creates.
TEST(ChannelSettings, MissingFileGivesDefaultsAndValuesAreClamped) {
    const std::string folder = logtest::DataFolder() + "/Veltrana/Logging/TavrixRemote";
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/TavrixRemoteLogging.ini";
    // The first read must find no file: it then creates one and returns the defaults.
    std::filesystem::remove(path);
    LogSettings settings = ReadLogSettings(LogChannel::Service);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(settings.ringName, "TXMemVw");
    EXPECT_EQ(settings.count, 10000);
    EXPECT_EQ(settings.length, 256);

    struct Case {
        const char* count;
        const char* length;
        // 64 bits wide, because the largest ring is 32 + 1000000 * 65555 bytes, far beyond 32
        // bits.
        std::uint64_t ringSize;
    };
    // The settings raise a length to at least 10, although RingSize itself would accept 1. So
    // "500" and "0" give 32 + 1000 * 30 = 30032 bytes.
    const Case cases[] = {{"500", "0", RingSize(1000, 10)},
                          {"5000000", "70000", RingSize(1000000, 65535)},
                          {"-3", "-1", RingSize(1000, 10)},
                          {"2000", "64", RingSize(2000, 64)}};
    for (const Case& c : cases) {
        // The unnamed stream closes at the end of this statement, so the values are on disk before
        // they are read back.
        std::ofstream(path) << "[Logging]\nNumberOfRecords=" << c.count
                            << "\nLengthOfRecord=" << c.length << "\n";
        settings = ReadLogSettings(LogChannel::Service);
        EXPECT_EQ(RingSize(settings.count, settings.length), c.ringSize)
            << c.count << " " << c.length;
    }
    std::filesystem::remove(path);
    EXPECT_EQ(ReadLogSettings(LogChannel::Library).length, 1024);
}

TEST(ServiceChannel, AttachesToTheServiceRingWithTheChannelKey) {
    ASSERT_TRUE(ServiceLog().Write("service line ", 1));
    ASSERT_TRUE(LibraryLog().Write("library line"));
    EXPECT_EQ(ServiceLog().Backend()->Logger().DumpSlot(), 0xFFFFFFFFu);
    // A second writer of the channel, as the driver wrapper keeps one, shares the ring.
    SharedEncryptedLogger own;
    ASSERT_TRUE(ServiceChannelInitialiser(own));
    LogWriter second;
    second.Attach(&own);
    ASSERT_TRUE(second.Write("from the second writer"));
    std::istringstream frames(ReadServiceRingFrames());
    const std::string bytes = frames.str();
    // Not attached to any ring; it only supplies the cipher with the channel key.
    EncryptedMemoryLogger channel;
    channel.UseChannelKey();
    const DecodedFrames decoded = DecodeFrames(
        channel.Cipher(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    EXPECT_TRUE(decoded.stopReason.empty());
    ASSERT_GE(decoded.lines.size(), 2u);
    // Counted from the end, since the ring may hold older records. The library line was written
    // between these two, so finding them adjacent also shows that it went to another ring.
    EXPECT_NE(decoded.lines[decoded.lines.size() - 2].find("service line 1"), std::string::npos);
    EXPECT_NE(decoded.lines.back().find("from the second writer"), std::string::npos);
}

}  // namespace
