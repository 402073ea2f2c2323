// The name tables, the JSON text writer and the builders of event "params", against a
// stand-in driver wrapper and real INI files in a scratch folder.
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "driver/abi/TavrixDriver.h"
#include "driver/events/EventArgumentBuilders.h"
#include "driver/events/EventNames.h"
#include "driver/events/EventParams.h"
#include "platform/Environment.h"
#include "tests/events/FakeDriverWrapper.h"

using QNM::Driver::AddIniFileObject;
using QNM::Driver::AddIqaResults;
using QNM::Driver::AddItemOutput;
using QNM::Driver::AddStartUpOptions;
using QNM::Driver::AddTransportInfo;
using QNM::Driver::AppendJsonString;
using QNM::Driver::ColorTypeName;
using QNM::Driver::EventParamsKind;
using QNM::Driver::EventParamsOf;
using QNM::Driver::EventTextStream;
using QNM::Driver::EventWriter;
using QNM::Driver::IqaFlags;
using QNM::Driver::IqaTestName;
using QNM::Driver::IqaTestResultValueCount;
using QNM::Driver::IsForwardedEvent;
using QNM::Driver::SideName;
using QNM::Driver::TransportEventName;
using QNM::Driver::TransportInfoPathBesideDriverOptions;
using QNM::Driver::WriteEventParams;

namespace {

namespace fs = std::filesystem;

// Writes the members of `write` into an object of its own and returns the whole text.
template <class Write>
std::string ObjectText(Write write) {
    std::string text;
    EventTextStream stream(text);
    EventWriter writer(stream);
    // The braces are written here, so a callback adds only keys and values, and one that adds
    // nothing gives "{}".
    writer.StartObject();
    write(writer);
    writer.EndObject();
    return text;
}

// Gives each test a folder of its own under the system's temporary folder. Process id and test
// name together keep test programs that run side by side out of each other's files.
class ScratchFolder : public ::testing::Test {
protected:
    void SetUp() override {
        m_Folder = fs::temp_directory_path() /
                   ("tavrix-events-" + std::to_string(QNM::Platform::CurrentProcessId()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are used again, so a run that was cut short may have left a folder of the
        // same name. Removing a path that does not exist is no error.
        fs::remove_all(m_Folder);
        fs::create_directories(m_Folder);
    }
    void TearDown() override { fs::remove_all(m_Folder); }

    std::string WriteFile(const std::string& name, const std::string& content) {
        const fs::path path = m_Folder / name;
        // Binary mode keeps "\r\n" and "\n" exactly as the test wrote them on every system. The
        // temporary stream closes at the end of this statement, so the content is on disk before
        // the path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    // Only builds the path and creates nothing, which suits tests that need a file to be absent.
    std::string PathOf(const std::string& name) const { return (m_Folder / name).string(); }

    fs::path m_Folder;
};

TEST(EventNameTables, GiveTheTextOfEveryCodeAndTheFallbackOfUnknownOnes) {
    struct Case {
        // The four name functions share this signature, so one loop can check them all.
        std::string (*table)(std::int32_t);
        std::int32_t code;
        const char* text;
    };
    // Besides the valid codes, each table gets a negative code and one just past its end. Sides,
    // colours and IQA tests answer those with empty text, while event names answer with
    // "TransportUnknownState". TAVRIX_COLOR_UNKNOWN is a code with a text of its own and not such
    // a fallback.
    const std::vector<Case> cases = {
        {SideName, TAVRIX_SIDE_FRONT, "Front"},
        {SideName, TAVRIX_SIDE_REAR, "Rear"},
        {SideName, TAVRIX_SIDE_COUNT, ""},
        {SideName, -1, ""},
        {ColorTypeName, TAVRIX_COLOR_BITONAL, "Bitonal"},
        {ColorTypeName, TAVRIX_COLOR_GRAYSCALE, "Grayscale"},
        {ColorTypeName, TAVRIX_COLOR_COLOR, "Color"},
        {ColorTypeName, TAVRIX_COLOR_ULTRAVIOLET, "Ultraviolet"},
        {ColorTypeName, TAVRIX_COLOR_BITONAL_UV, "BitonalUV"},
        {ColorTypeName, TAVRIX_COLOR_GRAYSCALE_UV, "GrayscaleUV"},
        {ColorTypeName, TAVRIX_COLOR_UNKNOWN, "Unknown"},
        {ColorTypeName, TAVRIX_COLOR_TYPE_COUNT, ""},
        {ColorTypeName, -2, ""},
        {IqaTestName, 0, "InvalidID"},
        {IqaTestName, 1, "UndersizeImage"},
        {IqaTestName, 5, "FrontRearDimensionMismatch"},
        {IqaTestName, 9, "CarbonStrip"},
        {IqaTestName, 12, "TornEdges"},
        {IqaTestName, 13, "TornCorners"},
        {IqaTestName, 14, "SpotNoise"},
        {IqaTestName, 15, ""},
        {IqaTestName, -1, ""},
        {TransportEventName, TAVRIX_EVENT_NEW_STATE, "TransportNewState"},
        {TransportEventName, TAVRIX_EVENT_SET_ITEM_OUTPUT, "TransportSetItemOutput"},
        {TransportEventName, TAVRIX_EVENT_PASS_THROUGH, "TransportPassThroughEvent"},
        {TransportEventName, TAVRIX_EVENT_OVERRIDE_OPTIONS, "TransportOverrideOptions"},
        {TransportEventName, TAVRIX_EVENT_READY_TO_SET_ENDORSEMENT,
         "TransportReadyToSetEndorsement"},
        {TransportEventName, TAVRIX_EVENT_COUNT, "TransportUnknownState"},
        {TransportEventName, 25, "TransportUnknownState"},
        {TransportEventName, -1, "TransportUnknownState"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.table(c.code), c.text) << "code " << c.code;
    }
    // Indexed by test number: entry 9 (CarbonStrip) is 1 and entry 12 (TornEdges) is 9. These
    // counts decide how many "TestResultValue" members a test gets, as the IqaResults tests below
    // show.
    const std::vector<std::int32_t> resultValues = {0, 3, 3, 3, 3, 3, 4, 2, 2, 1, 5, 2, 9, 9, 2};
    for (std::int32_t test = 0; test < 15; ++test) {
        EXPECT_EQ(IqaTestResultValueCount(test), resultValues[static_cast<std::size_t>(test)])
            << IqaTestName(test);
    }
    EXPECT_EQ(IqaTestResultValueCount(15), 0);
    EXPECT_EQ(IqaTestResultValueCount(-3), 0);
}

// The events' table of the driver ABI numbers its rows 0 to TAVRIX_EVENT_COUNT - 1, one name
// each; only the override of options stays with the service.
TEST(EventNames, TheEventTableNumbersItsRowsInOrderWithOneNameEach) {
    // A fixed number on purpose: adding an event to the table fails here until this test is
    // brought in line.
    EXPECT_EQ(TAVRIX_EVENT_COUNT, 20);
    std::set<std::string> names;
    for (std::int32_t code = 0; code < TAVRIX_EVENT_COUNT; ++code) {
        const std::string name = TransportEventName(code);
        EXPECT_TRUE(name.starts_with("Transport")) << code;
        EXPECT_NE(name, "TransportUnknownState") << code;
        // insert reports false in its second member when the name is already in the set, which is
        // how a name used for two codes shows up.
        EXPECT_TRUE(names.insert(name).second) << name << " twice";
        EXPECT_EQ(IsForwardedEvent(code), code != TAVRIX_EVENT_OVERRIDE_OPTIONS) << name;
    }
    // A code past the table still counts as forwarded but has no params of its own, so the
    // EventParams cases below expect "{}" for it.
    EXPECT_TRUE(IsForwardedEvent(TAVRIX_EVENT_COUNT));
    EXPECT_EQ(EventParamsOf(TAVRIX_EVENT_COUNT), EventParamsKind::None);
    // A suspended item shares the params kind of the item output events, and so carries the whole
    // item with its images.
    EXPECT_EQ(EventParamsOf(TAVRIX_EVENT_ITEM_IS_SUSPENDED), EventParamsKind::ItemOutput);
}

// The fast text path must give exactly the bytes of RapidJSON's own writer.
std::string RapidJsonString(const std::string& text) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // The length is passed explicitly because a text may hold a NUL byte, at which a plain C
    // string would end. The result is taken by its size for the same reason.
    writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    return std::string(buffer.GetString(), buffer.GetSize());
}

TEST(EventJsonWriter, EscapesEveryByteAsRapidJsonDoes) {
    // The explicit length of 10 keeps the NUL and the six letters after it, where a plain literal
    // would stop at "nul". The last text mixes a control byte that JSON leaves as it is, a
    // two-byte UTF-8 character and a byte that is not valid UTF-8.
    std::vector<std::string> texts = {"",
                                      "plain",
                                      "\"quoted\" \\ back/slash",
                                      "\r\n",
                                      std::string("nul\0inside", 10),
                                      "\x7f\xc3\xa9\xff"};
    for (int byte = 0; byte < 256; ++byte) {
        // Each byte value is tried alone and then as the eighth of 18 bytes, so an escape is met
        // both at the edges of a text and with plain characters on either side.
        texts.push_back(std::string(1, static_cast<char>(byte)));
        texts.push_back("abcdefg" + std::string(1, static_cast<char>(byte)) + "hijklmnopq");
    }
    // The seed is fixed and the sequence of mt19937 is laid down by the C++ standard, so a failure
    // comes back with the same texts on the next run.
    std::mt19937 random(12345);
    for (int i = 0; i < 50; ++i) {  // long texts, escapes at every alignment
        // Lengths run from 1000 to 1049, so the end of the text also falls on different
        // alignments. About three bytes in a hundred can take any value and the others are capital
        // letters, which leaves long plain stretches between escapes.
        std::string text(1000 + static_cast<std::size_t>(i), 'A');
        for (char& c : text)
            c = static_cast<char>(random() % 100 < 3 ? random() % 256 : 'A' + random() % 26);
        texts.push_back(text);
    }
    std::string base64;  // a Base64 image with CRLF line breaks
    // 2000 lines of 76 characters and two line-break bytes make 156000 bytes with 4000 escapes,
    // the load of a large image.
    for (int line = 0; line < 2000; ++line) base64 += std::string(76, 'Q') + "\r\n";
    texts.push_back(base64);

    for (const std::string& text : texts) {
        std::string out;
        AppendJsonString(out, text);
        // The comparison covers the surrounding quotes too, since RapidJSON's String writes them.
        // ASSERT stops at the first difference, so one wrong escape does not repeat itself through
        // the many texts that hold it.
        ASSERT_EQ(out, RapidJsonString(text)) << "text of " << text.size() << " bytes";
    }
}

// Mixes text, a negative number, a nested object and an empty text, because the separator before
// each member depends on what was written before it. The first member of the inner object must get
// no comma although the outer object already has members.
TEST(EventJsonWriter, WritesValuesAmongMembersWithTheirSeparators) {
    const std::string text = ObjectText([](EventWriter& writer) {
        writer.Key("a");
        writer.Value("x\ty");
        writer.Key("b");
        writer.Value(std::int32_t{-5});
        writer.Key("c");
        writer.StartObject();
        writer.Key("d");
        writer.Value(std::string());
        writer.EndObject();
    });
    // In a raw string, \t is a backslash and a letter, so this expects the escaped form and not a
    // tab byte.
    EXPECT_EQ(text, R"({"a":"x\ty","b":-5,"c":{"d":""}})");
}

using IniFileObject = ScratchFolder;

// One file holds the awkward forms together. A key before the first section and a comment line
// with "=" in it are dropped, and both kinds of line end are accepted. Spaces around a key and its
// value are trimmed, but those inside a section's brackets stay. Quotes count as part of the value
// and come out escaped.
TEST_F(IniFileObject, WritesSectionsAndKeysInFileOrderWithEveryValueAsText) {
    const std::string path = WriteFile("Options.ini",
                                       "top = before any section\n"
                                       "[Feeder]\r\n"
                                       "Speed = 300\r\n"
                                       "; comment = no\n"
                                       "Mode=\"a b\"\n"
                                       "[ Spaced ]\n"
                                       "Empty=\n"
                                       "[Feeder]\n"
                                       "Other=1\n");
    // "Other=1" does not appear in the result, although its section header is listed a second
    // time.
    const std::string text =
        ObjectText([&](EventWriter& writer) { AddIniFileObject(writer, path); });
    // The second "Feeder" header lists the keys of the first one: lookups search the
    // first section of a name.
    EXPECT_EQ(text, R"({"Feeder":{"Speed":"300","Mode":"\"a b\""},)"
                    R"(" Spaced ":{"Empty":""},"Feeder":{"Speed":"300","Mode":"\"a b\""}})");
}

TEST_F(IniFileObject, OneSectionWithANumberGivesTheNumberAsText) {
    // The digits come out in quotes: a value's type is not guessed from its looks, so the client
    // gets the same kind of member whatever the file holds.
    const std::string path = WriteFile("One.ini", "[Only]\nCount=42\n");
    EXPECT_EQ(ObjectText([&](EventWriter& writer) { AddIniFileObject(writer, path); }),
              R"({"Only":{"Count":"42"}})");
}

// An absent file, a file without content and an empty path must all look the same to the client:
// an object without members, and no error.
TEST_F(IniFileObject, AnAbsentOrEmptyFileGivesNoMembersAndNoFileIsCreated) {
    const std::string absent = PathOf("NotThere.ini");
    EXPECT_EQ(ObjectText([&](EventWriter& writer) { AddIniFileObject(writer, absent); }), "{}");
    // Reading must leave the disk as it was, or a mistyped path would leave an empty options file
    // behind.
    EXPECT_FALSE(fs::exists(absent));

    const std::string empty = WriteFile("Empty.ini", "");
    EXPECT_EQ(ObjectText([&](EventWriter& writer) { AddIniFileObject(writer, empty); }), "{}");
    EXPECT_EQ(ObjectText([&](EventWriter& writer) { AddIniFileObject(writer, ""); }), "{}");
}

TEST_F(IniFileObject, StartUpOptionsNameTheThreeFilesAndNeverCreateAnyOfThem) {
    FakeDriverWrapper wrapper;
    wrapper.genericOptionFile = WriteFile("Generic.ini", "[OptionalDevices]\nNeedIQA=true\n");
    wrapper.driverOptionFile = WriteFile("Driver.ini", "[Transport]\nPockets=2\n");
    // Neither this file nor its folder exists. The member "TransportInfo" is still written, as an
    // empty object, so the client finds all three names whatever is on disk.
    wrapper.transportInfoFile = PathOf("client-chosen/Info.ini");
    EXPECT_EQ(ObjectText([&](EventWriter& writer) { AddStartUpOptions(writer, wrapper); }),
              R"({"GenericOptions":{"OptionalDevices":{"NeedIQA":"true"}},)"
              R"("DriverOptions":{"Transport":{"Pockets":"2"}},"TransportInfo":{}})");
    EXPECT_FALSE(fs::exists(wrapper.transportInfoFile));
    // The parent folder is checked as well, since creating just the folder would go unnoticed by
    // the check of the file.
    EXPECT_FALSE(fs::exists(m_Folder / "client-chosen"));
}

// With transportInfoFile left empty, the builder takes TransportInfo.ini from the folder of the
// driver options file. The file must therefore bear exactly that name and lie next to Driver.ini.
TEST_F(IniFileObject, TransportInfoWithoutAFileNameIsReadBesideTheDriverOptions) {
    FakeDriverWrapper wrapper;
    wrapper.driverOptionFile = WriteFile("Driver.ini", "");
    WriteFile("TransportInfo.ini", "[Info]\nSerial=X1\n");
    EXPECT_EQ(ObjectText([&](EventWriter& writer) { AddTransportInfo(writer, wrapper); }),
              R"({"TransportInfo":{"Info":{"Serial":"X1"}}})");

    struct Case {
        const char* driverOptions;
        const char* transportInfo;
    };
    // The folder ends at the last separator, and both slash and backslash count on every system:
    // "a\\b/Driver.ini" keeps "a\\b/". Without a separator, or with an empty path, the bare file
    // name remains.
    for (const Case& c : std::vector<Case>{{"/opt/x/Driver.ini", "/opt/x/TransportInfo.ini"},
                                           {"C:\\x\\Driver.ini", "C:\\x\\TransportInfo.ini"},
                                           {"a\\b/Driver.ini", "a\\b/TransportInfo.ini"},
                                           {"Driver.ini", "TransportInfo.ini"},
                                           {"", "TransportInfo.ini"}}) {
        EXPECT_EQ(TransportInfoPathBesideDriverOptions(c.driverOptions), c.transportInfo);
    }
}

TEST(IqaResults, WithoutAFailureOfExactlyOneOnlyTheSummaryIsWritten) {
    // Each of these values is copied into "AnyTestFailed" as it is, but only 1 opens the details.
    // A plain test for non-zero would wrongly open them for 2 and -1.
    for (std::int32_t anyFailed : {0, 2, -1}) {
        FakeDriverWrapper wrapper;
        wrapper.anyTestFailed = anyFailed;
        EXPECT_EQ(ObjectText([&](EventWriter& writer) { AddIqaResults(writer, wrapper); }),
                  R"({"IQA":{"AnyTestFailed":)" + std::to_string(anyFailed) + "}}");
        // Pins the number of questions to the driver for one event, so a change that asks more or
        // less often shows up here.
        EXPECT_EQ(wrapper.anyTestFailedCalls, 2);
    }
}

TEST(IqaResults, AFailureGivesEverySideColourAndTestWithFailuresAndResultValues) {
    FakeDriverWrapper wrapper;
    wrapper.anyTestFailed = 1;
    // The key is side, colour, test. Combinations that are not set have a failure count of 0 but
    // are still listed with their time and result values.
    wrapper.failureCounts[{1, 2, 12}] = 2;  // Rear, Color, TornEdges
    wrapper.failureCounts[{0, 0, 9}] = -3;  // negative counts give no failures
    const std::string text =
        ObjectText([&](EventWriter& writer) { AddIqaResults(writer, wrapper); });

    rapidjson::Document document;
    ASSERT_FALSE(document.Parse(text.c_str()).HasParseError());
    const auto& iqa = document["IQA"];
    ASSERT_EQ(iqa.MemberCount(), 3u);  // AnyTestFailed, Front, Rear
    EXPECT_EQ(iqa["AnyTestFailed"].GetInt(), 1);
    for (const char* side : {"Front", "Rear"}) {
        const auto& colors = iqa[side];
        // Only three of the six colour types appear here. The ultraviolet ones have no IQA
        // results, although they do have images in the item output.
        ASSERT_EQ(colors.MemberCount(), 3u) << side;
        auto color = colors.MemberBegin();
        for (const char* name : {"Bitonal", "Grayscale", "Color"}) {
            // Walking by position checks the order of the members, which a lookup by name would
            // not notice.
            EXPECT_STREQ((color++)->name.GetString(), name);
        }
        for (auto c = colors.MemberBegin(); c != colors.MemberEnd(); ++c) {
            // Tests 1 to 14 are listed. Number 0, "InvalidID", is left out, so the first member is
            // "UndersizeImage".
            ASSERT_EQ(c->value.MemberCount(), 14u);
            EXPECT_STREQ(c->value.MemberBegin()->name.GetString(), "UndersizeImage");
        }
    }
    // Members of one test, whole and in order.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    iqa["Rear"]["Color"]["TornEdges"].Accept(writer);
    EXPECT_STREQ(buffer.GetString(),
                 R"({"TestFailureCount":2,"TestTime":1212,)"
                 R"("FailureNumber1":{"TestFailureID":-1321,"TestFailureText":"F12/12/1"},)"
                 R"("FailureNumber2":{"TestFailureID":-1322,"TestFailureText":"F12/12/2"},)"
                 R"("TestResultValue1":12121,"TestResultValue2":12122,"TestResultValue3":12123,)"
                 R"("TestResultValue4":12124,"TestResultValue5":12125,"TestResultValue6":12126,)"
                 R"("TestResultValue7":12127,"TestResultValue8":12128,"TestResultValue9":12129})");
    buffer.Clear();
    // A RapidJSON writer takes one root value, so the second object needs a fresh writer on the
    // cleared buffer.
    rapidjson::Writer<rapidjson::StringBuffer> writer2(buffer);
    iqa["Front"]["Bitonal"]["CarbonStrip"].Accept(writer2);
    // The count of -3 is passed on unchanged but gives no "FailureNumber" members. Side 0, colour
    // 0 and test 9 give the time 9 and the single result value 90 + 1 = 91.
    EXPECT_STREQ(buffer.GetString(),
                 R"({"TestFailureCount":-3,"TestTime":9,"TestResultValue1":91})");
}

const char* const kItemOutputWithoutImages =
    R"("ItemFeedSource":1,"TargetLogicalPocket":2,)"
    R"("MicrText":{"Reader1":"M1","Reader2":"M2","Reader3":"M3","Reader4":"M4","Reader5":"M5"},)"
    R"("OcrText":{"Reader1":"","Reader2":"O\"2\"","Reader3":"","Reader4":"","Reader5":"",)"
    R"("Reader6":"","Reader7":"","Reader8":"","Reader9":"","Reader10":""},)"
    R"("EncodeText":"E",)"
    R"("EndorseText":{"Front":{"Line1":"","Line2":"","Line3":"","Line4":"","Line5":"",)"
    R"("Line6":"","Line7":"","Line8":"","Line9":"","Line10":""},)"
    R"("Rear":{"Line1":"","Line2":"","Line3":"","Line4":"","Line5":"",)"
    R"("Line6":"","Line7":"","Line8":"","Line9":"","Line10":"R10"}},)"
    R"("StampNumber":{"Front":7,"Rear":-7},)"
    R"("MicrofilmText":"mf","MicrofilmBlipType":3,"FinalPhysicalPocket":4,"ItemState":5,)"
    R"("ItemReference":6,"ImageFileSetDirectory":"C:\\img","ImageFileSetHeaderText":"h",)"
    R"("ImageFileSetName":"n","ImageFileSetItemText":"i",)"
    R"("ImageAddress":{"Front":{"Bitonal":0,"Grayscale":1,"Color":2,"Ultraviolet":3,)"
    R"("BitonalUV":4,"GrayscaleUV":5},"Rear":{"Bitonal":10,"Grayscale":11,"Color":12,)"
    R"("Ultraviolet":13,"BitonalUV":14,"GrayscaleUV":-2}},)"
    R"("ImageByteCount":{"Front":{"Bitonal":3,"Grayscale":3,"Color":0,"Ultraviolet":0,)"
    R"("BitonalUV":0,"GrayscaleUV":0},"Rear":{"Bitonal":6,"Grayscale":6,"Color":0,)"
    R"("Ultraviolet":0,"BitonalUV":0,"GrayscaleUV":0}},)"
    R"("ImageBase64":{"Front":{"Bitonal":"","Grayscale":"","Color":"","Ultraviolet":"",)"
    R"("BitonalUV":"","GrayscaleUV":""},"Rear":{"Bitonal":"","Grayscale":"","Color":"",)"
    R"("Ultraviolet":"","BitonalUV":"","GrayscaleUV":""}})";

TEST(ItemOutput, WithoutImagesHasTwelveEmptyImagesAndNeverReadsAnImage) {
    FakeDriverWrapper wrapper;
    // Leaving out the images keeps their twelve members with empty texts, so the shape of the
    // object is the same either way.
    EXPECT_EQ(ObjectText([&](EventWriter& writer) { AddItemOutput(writer, wrapper, false); }),
              std::string("{") + kItemOutputWithoutImages + "}");
    // An empty text alone would not prove this, because the image could have been fetched and
    // thrown away.
    EXPECT_EQ(wrapper.imageReads, 0);
}

TEST(ItemOutput, WithImagesReadsAllTwelveAndEscapesTheirLineBreaks) {
    FakeDriverWrapper wrapper;
    const std::string text =
        ObjectText([&](EventWriter& writer) { AddItemOutput(writer, wrapper, true); });
    // Two sides times six colours: each image is asked for once, even where the byte count is 0
    // and the answer is empty.
    EXPECT_EQ(wrapper.imageReads, 12);
    const std::string images =
        R"("ImageBase64":{"Front":{"Bitonal":"QUJD\r\n0","Grayscale":"QUJD\r\n0","Color":"",)"
        R"("Ultraviolet":"","BitonalUV":"","GrayscaleUV":""},"Rear":{"Bitonal":"QUJD\r\n1",)"
        R"("Grayscale":"QUJD\r\n1","Color":"","Ultraviolet":"","BitonalUV":"","GrayscaleUV":""}}})";
    // Guards the subtraction below: with a shorter text it would wrap around to a huge position
    // and substr would throw.
    ASSERT_GE(text.size(), images.size());
    // Only the end is compared, because the members before the images are covered by the test
    // without images.
    EXPECT_EQ(text.substr(text.size() - images.size()), images);
}

// The "params" text of one event, as the event request carries it.
std::string Params(FakeDriverWrapper& wrapper, std::int32_t code, std::intptr_t lparam,
                   IqaFlags& flags) {
    // The flags go in by reference, since some events change them. The caller's object shows the
    // change after the call.
    return ObjectText(
        [&](EventWriter& writer) { WriteEventParams(writer, wrapper, code, lparam, flags); });
}

TEST(EventParams, EachEventWritesItsMembersInOrder) {
    // The address of this text travels as an integer in lparam and is read back as a C string, so
    // the text has to outlive the call. Its quotes check that the name is escaped.
    static const char kPassThroughName[] = "Jam \"A\"";
    struct Case {
        std::int32_t code;
        std::intptr_t lparam;
        std::int32_t itemIdStatus;
        std::string params;
    };
    // Two 16-bit values share lparam. For a new state the upper half is the previous state and the
    // lower half the new one: 3 and 5 give 3 * 65536 + 5 = 196613. For an endorsement the mode is
    // above and the side below. The case 0xFFFF0001 is negative as a 32-bit number, yet its upper
    // half must read as 65535. A status other than 0 from the item id call gives "ItemID":0.
    const std::vector<Case> cases = {
        {TAVRIX_EVENT_NEW_STATE, (TAVRIX_STATE_ENABLING_OPTIONS << 16) | TAVRIX_STATE_FEEDING, 0,
         R"({"NewState":5,"PreviousState":3})"},
        {TAVRIX_EVENT_NEW_STATE, TAVRIX_STATE_EXCEPTION, 0,
         R"({"NewState":6,"PreviousState":0,"ExceptionType":12,"ExceptionDevice":-1})"},
        {TAVRIX_EVENT_NEW_STATE, static_cast<std::int32_t>(0xFFFF0001u), 0,
         R"({"NewState":1,"PreviousState":65535})"},
        {TAVRIX_EVENT_IS_DEAD, 77, 0, "{}"},
        {TAVRIX_EVENT_STARTING_UP, 0, 0, "{}"},
        {TAVRIX_EVENT_CHANGE_OPTIONS, -1, 0, R"({"PreviousState":-1})"},
        {TAVRIX_EVENT_READY_TO_FEED, TAVRIX_STATE_READY_TO_FEED, 0, R"({"PreviousState":4})"},
        {TAVRIX_EVENT_IN_EXCEPTION_STATE, 0, 0, R"({"ExceptionType":12,"ExceptionDevice":-1})"},
        {TAVRIX_EVENT_EXCEPTION_COMPLETE, 0, 0, R"({"ExceptionType":12,"ExceptionDevice":-1})"},
        {TAVRIX_EVENT_FEEDING, 0, 0, "{}"},
        {TAVRIX_EVENT_FEEDING_STOPPED, -2, 0, R"({"Reason":-2,"ItemsFed":9,"ItemsRequested":10})"},
        {TAVRIX_EVENT_NEW_ITEM, 0, 0, R"({"ItemID":4711})"},
        {TAVRIX_EVENT_NEW_ITEM, 0, 3, R"({"ItemID":0})"},
        {TAVRIX_EVENT_PASS_THROUGH, reinterpret_cast<std::intptr_t>(kPassThroughName), 0,
         R"({"EventName":"Jam \"A\"","EventArguments":"a=1"})"},
        {TAVRIX_EVENT_TRACK_IS_CLEAR, 0, 0, "{}"},
        {TAVRIX_EVENT_READY_TO_SET_ENDORSEMENT,
         (TAVRIX_ENDORSE_BEFORE_CODE_LINE << 16) | TAVRIX_SIDE_REAR, 0,
         R"({"SideNumber":1,"EndorseMode":1})"},
        {TAVRIX_EVENT_READY_TO_SET_ENDORSEMENT,
         (TAVRIX_ENDORSE_AFTER_CODE_LINE << 16) | TAVRIX_SIDE_FRONT, 0,
         std::string(R"({"SideNumber":0,"EndorseMode":2,)") + kItemOutputWithoutImages +
             R"(,"ItemID":4711})"},
        {TAVRIX_EVENT_READY_TO_SET_ENDORSEMENT,
         (TAVRIX_ENDORSE_AFTER_CODE_LINE << 16) | TAVRIX_SIDE_REAR, 1,
         std::string(R"({"SideNumber":1,"EndorseMode":2,)") + kItemOutputWithoutImages +
             R"(,"ItemID":0})"},
        {TAVRIX_EVENT_COUNT, 0, 0, "{}"},
        {25, 9, 0, "{}"},
    };
    for (const Case& c : cases) {
        // A fresh wrapper for each case keeps the count of image reads from adding up over the
        // cases.
        FakeDriverWrapper wrapper;
        wrapper.itemIdStatus = c.itemIdStatus;
        IqaFlags flags;
        EXPECT_EQ(Params(wrapper, c.code, c.lparam, flags), c.params) << "code " << c.code;
        // Holds for the endorsement cases too, which write a whole item but leave its images
        // empty.
        EXPECT_EQ(wrapper.imageReads, 0) << "code " << c.code;
    }
}

TEST(EventParams, ItemOutputEventsCarryImagesIqaByTheirFlagAndTheArgumentAsItemId) {
    struct Case {
        std::int32_t code;
        IqaFlags flags;
        bool withIqa;
    };
    // The flags are upstream, then downstream. Item output and suspended items follow the first,
    // an item in its pocket follows the second, and each event is tried with only its own flag set
    // and with only the other one.
    const std::vector<Case> cases = {
        {TAVRIX_EVENT_SET_ITEM_OUTPUT, {false, true}, false},
        {TAVRIX_EVENT_SET_ITEM_OUTPUT, {true, false}, true},
        {TAVRIX_EVENT_ITEM_IS_SUSPENDED, {true, false}, true},
        {TAVRIX_EVENT_ITEM_IS_SUSPENDED, {false, true}, false},
        {TAVRIX_EVENT_ITEM_IN_POCKET, {true, false}, false},
        {TAVRIX_EVENT_ITEM_IN_POCKET, {false, true}, true},
    };
    // Copied and not taken by const reference, because Params needs flags it may change.
    for (Case c : cases) {
        FakeDriverWrapper wrapper;
        const std::string text = Params(wrapper, c.code, -42, c.flags);
        EXPECT_EQ(wrapper.imageReads, 12) << c.code;
        // The id is the event's argument, -42, and not the 4711 that the wrapper would give. "IQA"
        // stands between the images and the id and holds only the summary, since no test failed.
        const std::string tail =
            c.withIqa ? R"(},"IQA":{"AnyTestFailed":0},"ItemID":-42})" : R"(},"ItemID":-42})";
        ASSERT_GE(text.size(), tail.size());
        EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << c.code;
    }
}

TEST(EventParams, ChangeOptionsAndReadyToFeedRereadTheIqaSettings) {
    struct Case {
        const char* needIqa;
        const char* upstream;
        const char* downstream;
        bool expectUpstream;
        bool expectDownstream;
    };
    // NeedIQA is the main switch: unless it is "true" in upper or lower case, both flags end up
    // false whatever the other two say. Other words, such as "yes", and an empty text count as
    // false.
    const std::vector<Case> cases = {
        {"TRUE", "true", "False", true, false},  {"true", "no", "tRuE", false, true},
        {"false", "true", "true", false, false}, {"", "true", "true", false, false},
        {"yes", "true", "true", false, false},
    };
    for (std::int32_t code : {TAVRIX_EVENT_CHANGE_OPTIONS, TAVRIX_EVENT_READY_TO_FEED}) {
        for (const Case& c : cases) {
            FakeDriverWrapper wrapper;
            wrapper.genericOptions[{"OptionalDevices", "NeedIQA"}] = c.needIqa;
            wrapper.genericOptions[{"OptionalDevices", "NeedIQAUpstream"}] = c.upstream;
            wrapper.genericOptions[{"OptionalDevices", "NeedIQADownstream"}] = c.downstream;
            // Both flags start as true, so an expected false proves that the event wrote it and
            // did not just leave a default.
            IqaFlags flags{true, true};
            Params(wrapper, code, 0, flags);
            EXPECT_EQ(flags.upstream, c.expectUpstream) << code << " " << c.needIqa;
            EXPECT_EQ(flags.downstream, c.expectDownstream) << code << " " << c.needIqa;
        }
    }
    // Other events keep the flags and read no settings.
    FakeDriverWrapper wrapper;
    // Two different values, so that a reset or a swap of the flags would be seen.
    IqaFlags flags{true, false};
    Params(wrapper, TAVRIX_EVENT_FEEDING, 0, flags);
    Params(wrapper, 0, 5, flags);
    EXPECT_TRUE(flags.upstream);
    EXPECT_FALSE(flags.downstream);
    // The flags alone could look right after an unneeded reread, so the reads themselves are
    // counted.
    EXPECT_EQ(wrapper.genericOptionReads, 0);
}

}  // namespace
