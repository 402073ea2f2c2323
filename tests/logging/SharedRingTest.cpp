// Named sections and shared rings across real processes: creation and headers, refusal of bad
// objects, lifetime, concurrent writers, entry ids, dumps armed elsewhere, and the key file.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LoggingTestSupport.h"
#include "logging/EncryptedMemoryLogger.h"
#include "logging/LogEntryId.h"
#include "logging/LogKeys.h"
#include "logging/LogReading.h"
#include "logging/LogWriter.h"
#include "logging/SharedMemory.h"
#include "logging/SharedMemoryLogger.h"

namespace {

using namespace QNM::Logging;

using logtest::kTime;

#if defined(_WIN32)
TEST(Sections, NamesMapIntoTheTestNamespace) {
    const std::string space = std::getenv("TAVRIX_SHM_NAMESPACE");
    EXPECT_EQ(SharedMemory::ObjectName("Global\\TXMemVw"), "Global\\" + space + ".TXMemVw");
    EXPECT_EQ(SharedMemory::ObjectName("TXMemVw"), space + ".TXMemVw");
    EXPECT_EQ(SharedMemory::ObjectFile("Global\\TXMemVw"), "Global\\" + space + ".TXMemVw");
}
#else
std::string ObjectPath(const std::string& name) {
    return "/dev/shm" + SharedMemory::ObjectName(name);
}

TEST(Sections, NamesMapIntoTheTestNamespace) {
    const std::string space = std::getenv("TAVRIX_SHM_NAMESPACE");
    EXPECT_EQ(SharedMemory::ObjectName("Global\\TXMemVw"), "/" + space + ".TXMemVw");
    EXPECT_EQ(SharedMemory::ObjectName("TXMemVw"),
              "/" + space + ".TXMemVw.u" + std::to_string(::getuid()));
}
#endif

TEST(Sections, CreatorWritesTheHeaderOthersShareItAndTheLastCloseRemovesIt) {
    const std::string name = "Global\\" + logtest::UniqueName("Section");
    {
        SharedMemory first(name, 100);
        ASSERT_NE(first.Payload(), nullptr) << first.Error();
        EXPECT_TRUE(first.Created());
        const auto* header = static_cast<const unsigned char*>(first.Payload()) - 12;
        EXPECT_EQ(logtest::RawU32(header), 1u);
        EXPECT_EQ(logtest::RawU32(header + 4), 100u);
        EXPECT_EQ(logtest::RawU32(header + 8), 12u);
#if !defined(_WIN32)
        struct stat info {};
        ASSERT_EQ(::stat(ObjectPath(name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0666u);
#endif

        static_cast<unsigned char*>(first.Payload())[99] = 77;
        SharedMemory second(name, 5000);  // an existing section keeps its creator's size
        ASSERT_NE(second.Payload(), nullptr);
        EXPECT_FALSE(second.Created());
        EXPECT_EQ(second.PayloadSize(), 100u);
        unsigned char seen = 0;
        if (auto* bytes = static_cast<unsigned char*>(second.Payload())) seen = bytes[99];
        EXPECT_EQ(seen, 77);
    }
    EXPECT_FALSE(SharedMemory::Exists(name));
}

// A payload whose size and header do not fit the header's 32-bit fields (or, in a 32-bit
// process, a size) is refused before anything is made: never a section smaller than it says.
TEST(Sections, PayloadsTooLargeForTheHeaderAreRefused) {
    const std::size_t sizes[] = {std::size_t{0xFFFFFFFFu}, std::size_t{0xFFFFFFFFu} - 11,
                                 std::numeric_limits<std::size_t>::max() - 4};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string name = "Global\\" + logtest::UniqueName("Huge");
        SharedMemory section(name, size);
        EXPECT_EQ(section.Payload(), nullptr);
        EXPECT_EQ(section.PayloadSize(), 0u);
        EXPECT_NE(section.Error().find("too large"), std::string::npos) << section.Error();
        EXPECT_FALSE(SharedMemory::Exists(name));
    }
}

// Made with the system's own calls, past the platform layer: Linux only (see
// docs/developers.md, "The Windows build under Wine").
#if !defined(_WIN32)
// Objects that another process made wrongly are refused, never mapped past their end.
TEST(Sections, ObjectsWithoutAFittingHeaderAreRefused) {
    struct Case {
        const char* what;
        std::size_t size;
        std::uint32_t kind, payload, offset;
    };
    const Case cases[] = {
        {"size zero", 0, 0, 0, 0},
        {"no kind", 64, 0, 52, 12},
        {"payload past the end", 64, 1, 1000, 12},
        {"odd payload offset", 64, 1, 10, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "Global\\" + logtest::UniqueName("Bad");
        const std::string object = SharedMemory::ObjectName(name);
        const int fd = ::shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(c.size)), 0);
        if (c.size >= 12) {
            const std::uint32_t header[3] = {c.kind, c.payload, c.offset};
            ASSERT_EQ(::pwrite(fd, header, sizeof header, 0), 12);
        }
        ::flock(fd, LOCK_SH);  // a live holder: the object is not a leftover
        SharedMemory section(name, 52);
        EXPECT_EQ(section.Payload(), nullptr);
        EXPECT_EQ(section.PayloadSize(), 0u);
        EXPECT_NE(section.Error().find("refused"), std::string::npos) << section.Error();
        // A logger moving from a good ring to this one leaves the old ring before it is closed.
        SharedMemoryLogger<MemoryLogger> logger;
        ASSERT_TRUE(logger.Attach(logtest::UniqueName("Good"), 1000, 16, true));
        EXPECT_FALSE(logger.Attach(name.substr(7), 1000, 16, true));
        EXPECT_FALSE(logger.Logger().IsAttached());
        EXPECT_FALSE(logger.Logger().Write(1, 1, 1, 0, "no"));
        EXPECT_FALSE(logger.AttachError().empty());
        ::close(fd);
        ::shm_unlink(object.c_str());
    }
}

// An object whose creator died before sizing it is replaced by the next opener after its
// header wait; a reader that opened the unfinished object meanwhile follows the name to the
// replacement instead of refusing it.
TEST(Sections, AReaderWaitingOnAnUnfinishedObjectFollowsItsReplacement) {
    const std::string name = "Global\\" + logtest::UniqueName("Unfinished");
    const std::string object = SharedMemory::ObjectName(name);
    const int fd = ::shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);  // size zero and no holder
    std::unique_ptr<SharedMemory> replacement;
    std::thread opener([&] { replacement = std::make_unique<SharedMemory>(name, 52); });
    // Well inside the opener's header wait, so both wait on the unfinished object.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    SharedMemory reader(name, 0, SharedMemory::Leftovers::Keep,
                        SharedMemory::Creation::OpenExisting);
    opener.join();
    ASSERT_NE(replacement->Payload(), nullptr) << replacement->Error();
    EXPECT_TRUE(replacement->Created());
    ASSERT_NE(reader.Payload(), nullptr) << reader.Error();
    EXPECT_FALSE(reader.Created());
    EXPECT_EQ(reader.PayloadSize(), 52u);
}

TEST(Sections, LeftoverOfEndedProcessesIsUsedAndItsLockWordCleared) {
    const std::string name = logtest::UniqueName("Left");
    const std::string lockObject = SharedMemory::ObjectName("Global\\" + name + "Lk");
    // A lock section left by a process that died inside a write.
    const int fd = ::shm_open(lockObject.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    ASSERT_GE(fd, 0);
    const std::uint32_t words[4] = {1, 4, 12, 0x80000003u};
    ASSERT_EQ(::ftruncate(fd, 16), 0);
    ASSERT_EQ(::pwrite(fd, words, sizeof words, 0), 16);
    ::close(fd);
    SharedMemoryLogger<MemoryLogger> logger;
    ASSERT_TRUE(logger.Attach(name, 1000, 16, true));
    EXPECT_TRUE(logger.Logger().Write(1, 1, 1, 0, "not stuck"));
    std::uint32_t word = 0;
    const int check = ::shm_open(lockObject.c_str(), O_RDONLY, 0);
    ASSERT_GE(check, 0);
    ASSERT_EQ(::pread(check, &word, 4, 12), 4);
    ::close(check);
    EXPECT_EQ(word, 0u);
}
#endif

TEST(SharedRings, SecondAttachKeepsTheCreatorsGeometry) {
    const std::string name = logtest::UniqueName("Geometry");
    SharedMemoryLogger<MemoryLogger> first;
    ASSERT_TRUE(first.Attach(name, 2000, 40, true));
    SharedMemoryLogger<MemoryLogger> second;
    ASSERT_TRUE(second.Attach(name, 1000, 300, true));
    EXPECT_EQ(second.Logger().RecordCount(), 2000u);
    EXPECT_EQ(second.Logger().RecordTextLength(), 40u);
    EXPECT_EQ(first.LockName(), "Global\\" + name + "Lk");
    ASSERT_TRUE(second.Logger().Write(5, 6, 7, 0, "seen by both"));
    EXPECT_NE(first.Logger().PlainLine(first.Logger().RecordAt(1999)).find("seen by both"),
              std::string::npos);
    // The session namespace is a ring of its own.
    SharedMemoryLogger<MemoryLogger> session;
    ASSERT_TRUE(session.Attach(name, 1000, 16, false));
    EXPECT_EQ(session.Logger().RecordCount(), 1000u);
}

// A ring that falls back to the session namespace (a user who may not create machine-wide
// objects) takes its lock there too: a machine-wide lock left behind would be one the user
// cannot create either, and the ring would be written without any lock.
TEST(SharedRings, TheLockFollowsItsRingIntoTheSessionNamespace) {
    const std::string name = logtest::UniqueName("LockFollows");
    struct Case {
        bool global;
        std::string lockName;
    };
    const Case cases[] = {
        {true, "Global\\" + name + "Lk"}, {false, name + "Lk"}, {true, "Global\\" + name + "Lk"}};
    // One logger attached in turn, as a channel initialiser does when the machine-wide attach
    // fails.
    SharedMemoryLogger<MemoryLogger> logger;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lockName);
        ASSERT_TRUE(logger.Attach(name, 1000, 16, c.global));
        EXPECT_EQ(logger.LockName(), c.lockName);
        EXPECT_TRUE(SharedMemory::Exists(c.lockName));
        // Another process's logger of the same ring finds the same lock.
        SharedMemoryLogger<MemoryLogger> peer;
        ASSERT_TRUE(peer.Attach(name, 1000, 16, c.global));
        EXPECT_EQ(peer.LockName(), c.lockName);
    }
}

// Another process, without the logging classes, reads what this one wrote at the ring's raw
// offsets: header words first, then each slot's entry id and text.
TEST(SharedRings, AnotherProcessReadsTheRecordsAtTheirRawOffsets) {
    const std::string name = logtest::UniqueName("Raw");
    SharedMemoryLogger<MemoryLogger> writer;
    ASSERT_TRUE(writer.Attach(name, 1000, 48, true));
    const std::vector<std::string> texts = {"first line", std::string(47, 'w'), "third"};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        ASSERT_TRUE(
            writer.Logger().Write(kTime, static_cast<std::uint32_t>(700 + i), 1, 0, texts[i]));
    }
    std::string output;
    ASSERT_EQ(logtest::RunHelper({"raw-records", name, "3"}, &output), 0) << output;
    const auto lines = logtest::SplitLines(output);
    ASSERT_EQ(lines.size(), 4u) << output;
    EXPECT_EQ(lines[0], "48 1000 32");
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(lines[i + 1],
                  logtest::Numbered("", static_cast<long long>(700 + i)) + " " + texts[i]);
    }
}

// Several processes writing one ring at once: every slot of the pass goes to exactly one line.
TEST(SharedRings, ConcurrentProcessesNeverShareASlotInOnePass) {
    const std::string name = logtest::UniqueName("Race");
    constexpr int kProcesses = 4;
    constexpr int kLines = 5000;
    SharedMemoryLogger<MemoryLogger> reader;
    ASSERT_TRUE(reader.Attach(name, kProcesses * kLines, 40, true));
    // Held here as a running service holds it, so the counter outlives each writer.
    LogEntryId counter;
    const std::string start = logtest::DataFolder() + "/" + logtest::UniqueName("start");
    std::vector<TavrixTest::ChildProcess> helpers;
    for (int p = 0; p < kProcesses; ++p) {
        helpers.push_back(
            logtest::StartHelper({"write-plain", name, "1000", "16", std::to_string(kLines),
                                  logtest::Numbered("p", p), start}));
        ASSERT_TRUE(helpers.back().Started());
    }
    std::ofstream(start).put('x');
    for (auto& helper : helpers) EXPECT_EQ(helper.Wait(), 0) << helper.Output();

    std::set<std::string> texts;
    std::set<std::uint32_t> ids;
    auto& ring = reader.Logger();
    ASSERT_EQ(ring.RecordCount(), static_cast<std::uint32_t>(kProcesses * kLines));
    for (std::uint32_t i = 0; i < ring.RecordCount(); ++i) {
        ASSERT_TRUE(ring.IsUsed(i)) << "slot of age " << i << " is empty";
        const unsigned char* r = ring.RecordAt(i);
        texts.insert(reinterpret_cast<const char*>(r + 20));
        ids.insert(logtest::RawU32(r + 8));
    }
    EXPECT_EQ(texts.size(), static_cast<std::size_t>(kProcesses * kLines));
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(kProcesses * kLines));
    for (int p = 0; p < kProcesses; ++p) {
        EXPECT_EQ(texts.count(logtest::Numbered(logtest::Numbered("p", p) + " line ", kLines - 1)),
                  1u);
    }
}

TEST(SharedRings, ProcessesDrawDistinctEntryIds) {
    LogEntryId local;
    ASSERT_TRUE(local.IsShared());
    const std::string start = logtest::DataFolder() + "/" + logtest::UniqueName("ids");
    TavrixTest::ChildProcess helpers[] = {logtest::StartHelper({"entry-ids", "20000", start}),
                                          logtest::StartHelper({"entry-ids", "20000", start})};
    std::ofstream(start).put('x');
    std::set<std::string> all;
    for (auto& helper : helpers) {
        ASSERT_EQ(helper.Wait(), 0) << helper.Output();
        for (const auto& id : logtest::SplitLines(helper.Output())) all.insert(id);
    }
    EXPECT_EQ(all.size(), 40000u);
}

// A dump armed by another process fires in whichever process writes the armed slot; a writer
// without folder and prefix writes "-<date>-<time>-<id>.log" into the fixed dump folder of the
// common data folder, never into its current directory (a service's is the system folder).
TEST(SharedRings, DumpArmedByAnotherProcessFiresHereIntoTheFixedDumpFolder) {
    const std::string name = logtest::UniqueName("Armed");
    SharedMemoryLogger<MemoryLogger> writer;
    ASSERT_TRUE(writer.Attach(name, 1000, 32, true));
    std::string slot;
    ASSERT_EQ(logtest::RunHelper({"arm", name, "/nonexistent", "elsewhere"}, &slot), 0);
    EXPECT_EQ(slot, "899\n");
    EXPECT_EQ(writer.Logger().DumpSlot(), 899u);

    const std::string dumps = MemoryLogger::FixedDumpFolder();
    std::filesystem::create_directories(dumps);
    const auto Listing = [](const std::string& folder) {
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(folder)) {
            if (e.is_regular_file()) files.push_back(e.path().filename().string());
        }
        return files;
    };
    const std::size_t before = Listing(dumps).size();
    const std::string current = logtest::DataFolder() + "/" + logtest::UniqueName("cwd");
    std::filesystem::create_directories(current);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(current);
    for (int i = 0; i < 900; ++i) writer.Logger().Write(20000000000000000LL, 5000 + i, 1, 0, "d");
    writer.Logger().WaitForDumps();
    std::filesystem::current_path(previous);

    EXPECT_TRUE(Listing(current).empty());
    std::vector<std::string> files;
    for (const std::string& file : Listing(dumps)) {
        if (file.find("-0000005899.log") != std::string::npos) files.push_back(file);
    }
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(Listing(dumps).size(), before + 1);
    EXPECT_EQ(files[0].front(), '-');
    EXPECT_EQ(logtest::SplitLines(logtest::ReadFile(dumps + "/" + files[0])).size(), 900u);
}

TEST(KeyFile, IsCreatedPrivateOnceAndSharedByRacingProcesses) {
    const std::string path = logtest::DataFolder() + "/" + logtest::UniqueName("keys") + "/k.ini";
    const std::string start = logtest::DataFolder() + "/" + logtest::UniqueName("kstart");
    std::vector<TavrixTest::ChildProcess> helpers;
    for (int i = 0; i < 4; ++i) helpers.push_back(logtest::StartHelper({"keys", path, start}));
    std::ofstream(start).put('x');
    std::set<std::string> digests;
    for (auto& helper : helpers) {
        EXPECT_EQ(helper.Wait(), 0) << helper.Output();
        digests.insert(helper.Output());
    }
    EXPECT_EQ(digests.size(), 1u);
#if !defined(_WIN32)
    // (Windows files have no such mode bits: who may read them is up to their access lists.)
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
    const LogKeys again = LoadOrCreateLogKeys(path);
    EXPECT_TRUE(again.problem.empty());
    EXPECT_EQ(again.texts.channelA.size(), 8u);
    EXPECT_NE(again.texts.defaultA, again.texts.channelA);
}

TEST(KeyFile, DamagedFileGivesOwnKeysAndAMessageWithoutKeys) {
    const std::string path = logtest::DataFolder() + "/" + logtest::UniqueName("badkeys");
    std::ofstream(path, std::ios::binary) << "[Keys]\nDefaultA=short\nDefaultB=12345678\n";
    const LogKeys keys = LoadOrCreateLogKeys(path);
    EXPECT_FALSE(keys.problem.empty());
    EXPECT_EQ(keys.problem.find("12345678"), std::string::npos);
    EXPECT_EQ(keys.texts.defaultA.size(), 8u);
    EXPECT_EQ(logtest::ReadFile(path), "[Keys]\nDefaultA=short\nDefaultB=12345678\n");
}

TEST(KeyFile, BuildKeyAndsTheTextsAndAvoidsZeroBytes) {
    const auto key = BuildKey(std::string("\x0F\xF0"
                                          "abcdef",
                                          8),
                              std::string("\xF0\x0F"
                                          "ABCDEF",
                                          8));
    ASSERT_EQ(key.size(), 8u);
    EXPECT_EQ(key[0], 1);
    EXPECT_EQ(key[1], 1);
    EXPECT_EQ(key[2], 'a' & 'A');
}

// The service channel's lines, written by another process, read here with the same key file.
TEST(KeyFile, ServiceLinesOfAnotherProcessAreReadableHere) {
    // This process holds the service ring (as a running service does) while the other writes.
    ASSERT_TRUE(ServiceLog().Write("holder"));
    ASSERT_EQ(logtest::RunHelper({"write-service", "3", "child"}), 0);
    const std::string bytes = ReadServiceRingFrames();
    EncryptedMemoryLogger channel;
    channel.UseChannelKey();
    const DecodedFrames decoded = DecodeFrames(
        channel.Cipher(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    bool found = false;
    for (const auto& line : decoded.lines)
        found = found || line.find("child line 2") != std::string::npos;
    EXPECT_TRUE(found);
}

TEST(PlainRing, DriverRingTextReadsOldestFirst) {
    const std::string name = logtest::UniqueName("Tavrix");
    PlainRingWriter writer;
    ASSERT_TRUE(writer.Open(name, 1000, 128));
    EXPECT_EQ(ReadPlainRingText(name), "");
    writer.WriteLine("first");
    writer.WriteLine("second", 2);
    const auto lines = logtest::SplitLines(ReadPlainRingText(name));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(lines[0].size() - 6), " first");
    EXPECT_EQ(lines[1].substr(lines[1].size() - 11), "     second");
}

}  // namespace
