// tavrix-logread run as support staff would: on live rings, on a dump file, on the Base64
// server-log answer, and on bad input.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logging/EncryptedMemoryLogger.h"
#include "logging/LogKeys.h"
#include "logging/LogReading.h"
#include "logging/LogSettings.h"
#include "logging/LogWriter.h"
#include "support/Base64.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/PrivateTestEnvironment.h"

using QNM::Util::Base64Encode;

namespace {

using namespace QNM::Logging;

TavrixTest::PrivateTestEnvironment& TheEnvironment() {
    static TavrixTest::PrivateTestEnvironment environment("ttool", "tooltest");
    return environment;
}
const bool kEnvironmentReady = (TheEnvironment(), true);

std::string ToolPath() {
    return TavrixTest::ProgramBeside("tavrix-logread");
}

struct ToolRun {
    int status = -1;
    std::string out;
};

// Runs the tool with its standard error folded into the output.
ToolRun Tool(const std::vector<std::string>& arguments) {
    (void)kEnvironmentReady;
    ToolRun run;
    run.status = TavrixTest::RunProgram(ToolPath(), arguments, &run.out);
    return run;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(LogReadTool, PrintsTheLiveServiceRingOldestFirst) {
    ServiceLog().Write("first service line");
    { FunctionTrace trace(ServiceLog(), false, "Scope::Name", 7); }
    const ToolRun run = Tool({"ring", "TXMemVw"});
    ASSERT_EQ(run.status, 0) << run.out;
    const auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_TRUE(EndsWith(lines[0], " first service line"));
    EXPECT_TRUE(EndsWith(lines[1], " -> Scope::Name(7)"));
    EXPECT_TRUE(EndsWith(lines[2], " <- Scope::Name(7)"));

    EXPECT_EQ(run.out.find("do not decipher"), std::string::npos) << run.out;

    // The wrong key: one hint naming the key file, not garbage alone. (A record deciphered
    // with the wrong key can, rarely, end in a NUL after a printable byte and so read as a
    // short text: the count of garbled records is not checked exactly.)
    const ToolRun wrongKey = Tool({"ring", "TXMemVw", "--default-key"});
    EXPECT_EQ(wrongKey.status, 3) << wrongKey.out;
    EXPECT_EQ(wrongKey.out.find("first service line"), std::string::npos);
    const std::string hint = " of 3 records do not decipher to text";
    const std::size_t at = wrongKey.out.find(hint);
    ASSERT_NE(at, std::string::npos) << wrongKey.out;
    EXPECT_EQ(wrongKey.out.find(hint, at + 1), std::string::npos) << wrongKey.out;
    EXPECT_NE(wrongKey.out.find(LogKeyFilePath()), std::string::npos) << wrongKey.out;
    EXPECT_NE(wrongKey.out.find("--channel-key"), std::string::npos) << wrongKey.out;
}

TEST(LogReadTool, PrintsAPlainRingAndFollowsIt) {
    PlainRingWriter writer;
    ASSERT_TRUE(writer.Open("ToolPlain", 1000, 64));
    writer.WriteLine("before");
    TavrixTest::ChildProcess follower(ToolPath(),
                                      {"ring", "ToolPlain", "--follow", "--interval", "0.05"});
    ASSERT_TRUE(follower.Started());
    std::string seen;
    for (int i = 0; i < 600 && seen.find(" before") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        seen = follower.Output();
    }
    writer.WriteLine("after");
    for (int i = 0; i < 600 && seen.find(" after") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        seen = follower.Output();
    }
    // Gone before this process closes the ring, so the ring goes with it.
    follower.Kill();
    const auto lines = Lines(seen);
    ASSERT_EQ(lines.size(), 2u) << seen;
    EXPECT_TRUE(EndsWith(lines[0], " before"));
    EXPECT_TRUE(EndsWith(lines[1], " after"));
}

// Waits until the follower has printed a line that holds `text` (it reads the ring every 50 ms).
std::string OutputWith(TavrixTest::ChildProcess& follower, const std::string& text) {
    std::string seen = follower.Output();
    for (int i = 0; i < 1200 && seen.find(text) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        seen = follower.Output();
    }
    return seen;
}

TEST(LogReadTool, FollowsARingAsJsonLinesAcrossItsWrap) {
    PlainRingWriter writer;
    constexpr int kSlots = 8;
    ASSERT_TRUE(writer.Open("ToolJson", kSlots, 64));
    TavrixTest::ChildProcess follower(
        ToolPath(), {"ring", "ToolJson", "--follow", "--interval", "0.05", "--json"});
    ASSERT_TRUE(follower.Started());
    // Three rounds of the ring, a few records at a time so that none is overwritten unread;
    // one record is no UTF-8 text (as one deciphered with another key would be).
    constexpr int kRecords = 3 * kSlots;
    constexpr int kBadRecord = 11;
    std::string seen;
    for (int first = 1; first <= kRecords; first += 5) {
        const int last = std::min(kRecords, first + 4);
        for (int i = first; i <= last; ++i) {
            if (i == kBadRecord) {
                writer.WriteLine("bad \xff\xfe \"quoted\"", 2);
            } else {
                writer.WriteLine("record " + std::to_string(i), static_cast<std::uint16_t>(i % 3));
            }
        }
        seen = OutputWith(follower,
                          last == kBadRecord ? "bad " : "record " + std::to_string(last) + "\"");
    }
    follower.Kill();

    const std::regex rfc3339(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$)");
    const auto lines = Lines(seen);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kRecords)) << seen;
    std::int64_t previousEntry = -1;  // entry ids count up from 0
    for (int i = 1; i <= kRecords; ++i) {
        const std::string& line = lines[static_cast<std::size_t>(i - 1)];
        rapidjson::Document record;
        record.Parse(line.c_str(), line.size());
        ASSERT_FALSE(record.HasParseError()) << line;
        ASSERT_TRUE(record.IsObject()) << line;
        ASSERT_TRUE(record["time"].IsString()) << line;
        EXPECT_TRUE(std::regex_match(record["time"].GetString(), rfc3339)) << line;
        EXPECT_GT(static_cast<std::int64_t>(record["entry"].GetUint()), previousEntry) << line;
        previousEntry = record["entry"].GetUint();
        EXPECT_TRUE(record["thread"].IsUint()) << line;
        EXPECT_STREQ(record["ring"].GetString(), "ToolJson");
        if (i == kBadRecord) {
            EXPECT_STREQ(record["text"].GetString(), "bad ?? \"quoted\"");
            EXPECT_EQ(record["depth"].GetUint(), 2u);
            ASSERT_TRUE(record.HasMember("error")) << line;
            EXPECT_NE(std::string(record["error"].GetString()).find("not UTF-8"),
                      std::string::npos);
        } else {
            EXPECT_EQ(record["text"].GetString(), "record " + std::to_string(i)) << line;
            EXPECT_EQ(record["depth"].GetUint(), static_cast<unsigned>(i % 3)) << line;
            EXPECT_FALSE(record.HasMember("error")) << line;
        }
    }
}

TEST(LogReadTool, JsonLinesOfRecordsEncipheredWithAnotherKeySayWhy) {
    ServiceLog().Write("a service line for JSON");
    const ToolRun run = Tool({"ring", "TXMemVw", "--default-key", "--json"});
    ASSERT_EQ(run.status, 0) << run.out;
    const auto lines = Lines(run.out);
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        rapidjson::Document record;
        record.Parse(line.c_str(), line.size());
        ASSERT_FALSE(record.HasParseError()) << line;
        EXPECT_STREQ(record["ring"].GetString(), "TXMemVw");
        // Another key gives bytes, rarely a short text that reads as one: no line may show the
        // service's own text, and most say what is wrong.
        EXPECT_EQ(line.find("a service line for JSON"), std::string::npos) << line;
    }
    std::size_t withError = 0;
    for (const std::string& line : lines) withError += line.find("\"error\":") != std::string::npos;
    EXPECT_GT(withError * 2, lines.size()) << run.out;
}

TEST(LogReadTool, DecodesDumpFilesAndTheServerLogAnswer) {
    SharedEncryptedLogger ring;
    ASSERT_TRUE(ring.Attach("ToolDump", 1000, 128, true));
    ring.Logger().UseChannelKey();
    ring.Logger().SetAutoSave(TheEnvironment().Folder(), "tool");
    for (int i = 0; i < 900; ++i) {
        ring.Logger().Write(160000000000000000LL, static_cast<std::uint32_t>(i), 1, 0,
                            "dumped " + std::to_string(i));
    }
    ring.Logger().WaitForDumps();
    std::string dump;
    for (const auto& entry : std::filesystem::directory_iterator(TheEnvironment().Folder())) {
        if (entry.path().filename().string().rfind("tool-", 0) == 0) dump = entry.path().string();
    }
    ASSERT_FALSE(dump.empty());
    ToolRun run = Tool({"dump", dump});
    ASSERT_EQ(run.status, 0) << run.out;
    auto lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 900u);
    EXPECT_TRUE(EndsWith(lines[899], " dumped 899"));

    // The server-log answer: Base64 of the frames and one NUL, in 72-character lines.
    std::ostringstream frames;
    ring.Logger().WriteAll(frames);
    const std::string bytes = frames.str();
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    data.push_back(0);
    std::string encoded;
    ASSERT_TRUE(Base64Encode(data, encoded, true));
    const std::string answer = TheEnvironment().Folder() + "/answer.txt";
    std::ofstream(answer) << encoded;
    run = Tool({"base64", answer});
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(Lines(run.out), lines);

    // The whole answer as saved from the connection, and only its result string.
    std::string escaped;
    for (const char c : encoded) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    struct Saved {
        const char* what;
        std::string text;
    };
    const Saved saved[] = {
        {"whole answer", "{\"id\":7,\"jsonrpc\":\"2.0\",\"result\":\"" + escaped + "\"}\n"},
        {"result string", "\"" + escaped + "\""},
    };
    for (const Saved& s : saved) {
        SCOPED_TRACE(s.what);
        std::ofstream(answer, std::ios::trunc) << s.text;
        run = Tool({"base64", answer});
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(Lines(run.out), lines);
    }

    // Read with the other key: the lines are garbage, and the reader says why once.
    run = Tool({"dump", dump, "--default-key"});
    EXPECT_NE(run.out.find("900 of 900 records do not decipher to text"), std::string::npos)
        << run.out.substr(run.out.size() > 2000 ? run.out.size() - 2000 : 0);
    EXPECT_EQ(run.status, 3);
}

// Pointed at a common data folder without the key file (a wrong TAVRIX_COMMON_DATA_DIR, or a
// user who may not read it), the reader says which file it needs, fails, and makes none: a key
// file made there would hold keys no writer ever used.
TEST(LogReadTool, NeverMakesAKeyFileAndFailsWithoutOne) {
    ServiceLog().Write("a record of the service");
    const std::string folder = TheEnvironment().Folder();
    const std::string dump = folder + "/keyless-dump.bin";
    std::ofstream(dump, std::ios::binary) << std::string(
        "\x08\x00"
        "abcdefgh\n",
        11);
    const std::string answer = folder + "/keyless-answer.txt";
    std::ofstream(answer) << "AAAA";

    const std::string elsewhere = folder + "/elsewhere";
    std::filesystem::create_directories(elsewhere);
    TavrixTest::ScopedEnvironmentValue common("TAVRIX_COMMON_DATA_DIR", elsewhere);
    const std::string keyFile = LogKeyFilePath();
    ASSERT_EQ(keyFile.rfind(elsewhere, 0), 0u) << keyFile;

    struct Case {
        const char* what;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"enciphered ring", {"ring", "TXMemVw"}},
        {"ring read with a key", {"ring", "TXMemVw", "--channel-key"}},
        {"dump", {"dump", dump}},
        {"server-log answer", {"base64", answer}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ToolRun run = Tool(c.arguments);
        EXPECT_EQ(run.status, 1) << run.out;
        EXPECT_NE(run.out.find("key file " + keyFile + " does not exist"), std::string::npos)
            << run.out;
        EXPECT_EQ(run.out.find("a record of the service"), std::string::npos) << run.out;
        EXPECT_FALSE(std::filesystem::exists(keyFile));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(keyFile).parent_path()));
    }

    // What needs no key is still read.
    const ToolRun plainDump = Tool({"dump", dump, "--plain"});
    EXPECT_EQ(plainDump.status, 0) << plainDump.out;
    EXPECT_FALSE(std::filesystem::exists(keyFile));
}

TEST(LogReadTool, RefusesBadInputWithAReason) {
    // The key file, as a service that logged here made it: the reader only reads it.
    ASSERT_EQ(ProcessLogKeys().problem, "");
    const std::string folder = TheEnvironment().Folder();
    struct Case {
        const char* what;
        std::string content;
        const char* command;
        const char* expected;
    };
    const Case cases[] = {
        {"truncated frame", std::string("\x10\x00\x01\x02", 4), "dump", "truncated frame"},
        {"missing line feed",
         std::string("\x08\x00"
                     "abcdefgh"
                     "Z",
                     11),
         "dump", "0x0A"},
        {"odd length",
         std::string("\x03\x00"
                     "abc"
                     "\n",
                     6),
         "dump", "Error: encrypting string."},
        {"not Base64", "!!!!", "base64", "not Base64"},
        {"error answer",
         "{\"id\":1,\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32601,\"message\":\"Method not "
         "found\"}}",
         "base64", "is an error answer, not a log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = folder + "/bad.bin";
        std::ofstream(path, std::ios::binary) << c.content;
        const ToolRun run = Tool({c.command, path});
        EXPECT_NE(run.out.find(c.expected), std::string::npos) << run.out;
    }
    const ToolRun missing = Tool({"ring", "NoSuchRing"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.out.find("does not exist"), std::string::npos) << missing.out;
    const std::string space = std::getenv("TAVRIX_SHM_NAMESPACE");
#if defined(_WIN32)
    const std::string object = "Global\\" + space + ".NoSuchRing";
#else
    const std::string object = "/dev/shm/" + space + ".NoSuchRing";
#endif
    EXPECT_NE(missing.out.find("the shared-memory file " + object + ";"), std::string::npos)
        << missing.out;
    EXPECT_NE(missing.out.find("TAVRIX_SHM_NAMESPACE is \"" + space + "\""), std::string::npos)
        << missing.out;
    const ToolRun usage = Tool({});
    EXPECT_EQ(usage.status, 2);
}

}  // namespace
