// The parts of a recording on their own: Base64 image texts kept with their exact layout, the
// secrets left out and matched again, and a recording read back with every fault named by line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "recorder/CallArguments.h"
#include "recorder/ImageText.h"
#include "recorder/RecordedSession.h"
#include "recorder/Secrets.h"

using namespace QNM::Recording;

namespace {

// Gives the same bytes for the same count, so a test can call it again instead of keeping a copy.
// The values run 11, 48, 85 and wrap at 256 (the eighth is 270 - 256 = 14). As 37 is odd, they
// repeat only after 256 bytes. A count of 0 gives an empty vector.
std::vector<std::uint8_t> Bytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return bytes;
}

// Encodes, decodes and encodes again; the second text must equal the first, line breaks included.
TEST(ImageTextTest, EveryLayoutGivesTheSameTextBack) {
    struct Case {
        std::size_t bytes;
        Base64Layout layout;
    };
    // The sizes are chosen for the ends of Base64 groups and lines. One byte ends in "==" and two
    // in "=". 54 bytes make 54 / 3 * 4 = 72 characters, one full line, while 55 make 76, so four
    // characters pass to a second line.
    const Case cases[] = {
        {0, {}},
        {1, {}},
        {2, {}},
        {54, {72, false, false}},  // exactly one full line, no break after it
        {54, {72, false, true}},   // exactly one full line, a break after it
        {55, {72, false, false}},
        {200, {72, true, false}},
        {200, {76, false, true}},
        {4000, {64, true, true}},
    };
    for (const Case& c : cases) {
        const std::string text = EncodeImageText(Bytes(c.bytes), c.layout);
        // Encoding nothing gives a text that decoding refuses, so there is no image to compare and
        // the row ends here.
        if (c.bytes == 0) {
            EXPECT_FALSE(DecodeImageText(text)) << "an empty text is no image";
            continue;
        }
        const auto image = DecodeImageText(text);
        ASSERT_TRUE(image) << c.bytes;
        EXPECT_EQ(image->bytes, Bytes(c.bytes)) << c.bytes;
        // The texts are compared, not the layouts, because a text need not reveal its layout: 72
        // characters without a break look the same whether lines were wrapped at 72 or not at all.
        EXPECT_EQ(EncodeImageText(image->bytes, image->layout), text) << c.bytes;
    }
}

// A text is refused if its exact form could not be given back. In order, the rows have padding on
// a line before the last, a character outside the alphabet, an incomplete group of four, padding
// inside a group, and more data after the padding.
TEST(ImageTextTest, TextsNotInOneLayoutAreRefused) {
    for (const char* text : {"QUJD\nREVG\nR0g=\nSUo=", "QUJD!", "QUJ", "QU=D", "QUJDRA==QUJD"})
        EXPECT_FALSE(DecodeImageText(text)) << text;
    // The extension follows the first bytes: "II", 42, 0 opens a little-endian TIFF and FF D8 FF a
    // JPEG. Other data gets "bin", also when it is shorter than these signatures.
    EXPECT_EQ(ImageFileExtension({'I', 'I', 42, 0, 1}), "tif");
    EXPECT_EQ(ImageFileExtension({0xFF, 0xD8, 0xFF, 0xE0}), "jpg");
    EXPECT_EQ(ImageFileExtension({1, 2}), "bin");
}

// What is recorded must still match the text it was made from, so each row goes through
// RedactSecrets and then MatchesRedacted. The first row lists no secret, yet its quoted argument
// is replaced.
TEST(SecretsTest, TheAccessCodeAndListedSecretsAreLeftOutAndMatchedAgain) {
    struct Case {
        std::string text;
        // Every occurrence of a listed text is replaced. An empty entry has to be passed over,
        // since an empty text is found at every position.
        std::vector<std::string> secrets;
        std::string recorded;
    };
    const Case cases[] = {
        {"SuppressAllDlgs(\"KMW47TQZ83XRJ\")", {}, "SuppressAllDlgs(\"[secret]\")"},
        {"Teller 4711 at desk 4711", {"4711"}, "Teller [secret] at desk [secret]"},
        {"nothing secret", {"4711"}, "nothing secret"},
        {"4711", {"4711", ""}, "[secret]"},
    };
    for (const Case& c : cases) {
        const std::string recorded = RedactSecrets(c.text, c.secrets);
        EXPECT_EQ(recorded, c.recorded);
        EXPECT_TRUE(MatchesRedacted(recorded, c.text)) << c.text;
    }
    // The placeholder stands for differing text, but what surrounds it must match exactly. Here
    // the blank after the bracket is too much.
    EXPECT_FALSE(MatchesRedacted("SuppressAllDlgs(\"[secret]\")", "SuppressAllDlgs(\"X\") "));
    EXPECT_FALSE(MatchesRedacted("Teller [secret] at", "Clerk 1 at"));
    // Without a placeholder the whole text must be equal; a matching beginning is not enough.
    EXPECT_FALSE(MatchesRedacted("plain", "plainer"));
}

// The kind of a char* depends on the type after it, so KindOf needs the whole argument list.
// Followed by a number, it is a buffer to fill and the number is its size; otherwise it is a text
// passed in. The static_assert lines make a wrong kind stop the build.
TEST(CallArgumentsTest, KindsFollowTheTypesOfTheExportsTable) {
    using GetMicr = std::tuple<std::int32_t, char*, std::int32_t>;
    static_assert(KindOf<GetMicr, 0>() == ArgumentKind::Number);
    static_assert(KindOf<GetMicr, 1>() == ArgumentKind::OutText);
    using TransportInfo = std::tuple<char*, char*, char*, std::int32_t>;
    // Argument 0 is followed by another char*, so it is input, while argument 2 stands before the
    // number and is output.
    static_assert(KindOf<TransportInfo, 0>() == ArgumentKind::Text);
    static_assert(KindOf<TransportInfo, 2>() == ArgumentKind::OutText);
    using SetText = std::tuple<const char*>;
    static_assert(KindOf<SetText, 0>() == ArgumentKind::Text);
    using GetState = std::tuple<std::int32_t*>;
    static_assert(KindOf<GetState, 0>() == ArgumentKind::OutNumber);
    char buffer[8];
    std::int32_t state = 0;
    // The same rule applied to real values: the buffer's view takes its size, 8, from the argument
    // after it.
    const auto views =
        ViewArguments(std::int32_t{3}, static_cast<char*>(buffer), std::int32_t{8}, &state);
    ASSERT_EQ(views.size(), 4u);
    // The view must hold the caller's own address, so that what a call writes there can be seen
    // through it.
    EXPECT_EQ(views[1].buffer, buffer);
    EXPECT_EQ(views[1].size, 8);
    EXPECT_EQ(views[3].out, &state);
}

// Gives each test a folder of its own with one image file, and writes the session file anew for
// each load.
class RecordedSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_Folder = std::filesystem::temp_directory_path() /
                   ("tavrix-recording-" +
                    std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run may have left, so that a stray image cannot hide a
        // missing one.
        std::filesystem::remove_all(m_Folder);
        std::filesystem::create_directories(m_Folder);
        // The only image in the folder. Recordings that name another file are meant to fail.
        std::ofstream(m_Folder / "item-1-Front-Bitonal.tif", std::ios::binary) << "II*";
    }
    void TearDown() override { std::filesystem::remove_all(m_Folder); }

    // Replaces the session file, so one test can load many contents in turn. Binary mode keeps the
    // line ends as written, and the stream is closed before the loader reads.
    SessionLoad Load(const std::string& content) {
        std::ofstream(m_Folder / "session.jsonl", std::ios::binary) << content;
        return LoadRecordedSession(m_Folder.string());
    }

    std::filesystem::path m_Folder;
};

const char* const kHeader = R"({"seq":1,"t":0,"kind":"session","format":1,"driver":"d"})"
                            "\n";

// An event, a call made while it is open, and the event's end.
TEST_F(RecordedSessionTest, AWholeRecordingIsReadWithItsEventsEnded) {
    const auto load = Load(
        std::string(kHeader) +
        R"({"seq":2,"t":5,"kind":"event","code":13,"arg":1})"
        "\n"
        R"({"seq":3,"t":6,"kind":"call","name":"Tavrix_GetImageBase64","args":[0,0,null,99],"out":[null,null,{"image":"item-1-Front-Bitonal.tif","wrap":72,"crlf":false,"end":true},null],"result":0})"
        "\n"
        R"({"seq":4,"t":9,"kind":"end","event":2})"
        "\n");
    ASSERT_TRUE(load.session) << load.error;
    const auto& entries = load.session->entries;
    ASSERT_EQ(entries.size(), 4u);
    // Entries count from 0 but "seq" from 1: the event with seq 2 is entries[1], and its end, seq
    // 4, is entries[3].
    EXPECT_EQ(entries[1].endIndex, 3u);
    // The call lies between the event and its end, so it is one level deep.
    EXPECT_EQ(entries[2].depth, 1u);
    EXPECT_EQ(entries[2].out[2].type, RecordedValue::Type::Image);
    EXPECT_TRUE(entries[2].out[2].layout.finalBreak);
}

TEST_F(RecordedSessionTest, EveryFaultIsNamedWithItsLine) {
    struct Case {
        const char* what;
        std::string lines;
        // Looked for inside the message, so a row may give only its beginning.
        std::string error;
    };
    const Case cases[] = {
        {"a missing image",
         R"({"seq":2,"t":1,"kind":"call","name":"Tavrix_GetImageBase64","args":[0,0,null,9],"out":[null,null,{"image":"item-2-Rear-Color.jpg"},null],"result":0})"
         "\n",
         "session.jsonl line 2: image file \"item-2-Rear-Color.jpg\" is missing"},
        {"an image outside the folder",
         R"({"seq":2,"t":1,"kind":"call","name":"Tavrix_GetImageBase64","args":[0,0,null,9],"out":[null,null,{"image":"../item-1-Front-Bitonal.tif"},null],"result":0})"
         "\n",
         "session.jsonl line 2: image file"},
        {"a line cut off", R"({"seq":2,"t":1,"kind":"call","name":"Tavr)",
         "session.jsonl line 2: the line is cut off"},
        {"a broken line", "{\"seq\":2,\n", "session.jsonl line 2: not a JSON object"},
        {"lines swapped",
         R"({"seq":3,"t":1,"kind":"call","name":"Tavrix_StartUp","args":[],"result":0})"
         "\n",
         "session.jsonl line 2: out of order: it is entry 3"},
        {"time going back",
         R"({"seq":2,"t":9,"kind":"call","name":"Tavrix_StartUp","args":[],"result":0})"
         "\n"
         R"({"seq":3,"t":8,"kind":"call","name":"Tavrix_StartUp","args":[],"result":0})"
         "\n",
         "session.jsonl line 3: out of order: its time"},
        {"an end without its event",
         R"({"seq":2,"t":9,"kind":"end","event":1})"
         "\n",
         "session.jsonl line 2: out of order: it ends an event"},
        {"an unknown export",
         R"({"seq":2,"t":9,"kind":"call","name":"Tavrix_Format","args":[],"result":0})"
         "\n",
         "session.jsonl line 2: \"Tavrix_Format\" is no export"},
    };
    for (const Case& c : cases) {
        const auto load = Load(std::string(kHeader) + c.lines);
        EXPECT_FALSE(load.session) << c.what;
        EXPECT_NE(load.error.find(c.error), std::string::npos) << c.what << ": " << load.error;
    }
    // A folder that does not exist also comes back as an error text, here without a line to name.
    EXPECT_NE(LoadRecordedSession((m_Folder / "none").string()).error.find("cannot be read"),
              std::string::npos);
}

}  // namespace
