// Writers of the large member blocks of event "params": option files, transport
// information, image quality results and item output. Each writes object members into
// an object its caller has opened; the wrapper is the driver wrapper (or a stand-in).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "driver/abi/TavrixDriver.h"
#include "driver/events/EventJsonWriter.h"
#include "driver/events/EventNames.h"

namespace QNM::Driver {

// One member per section of the INI file at `path`, each an object of its keys with
// their values as texts. An absent file writes nothing and is not created.
void AddIniFileObject(EventWriter& writer, std::string path);

// The transport information file read when the driver names none: "TransportInfo.ini"
// in the folder of the driver option file.
std::string TransportInfoPathBesideDriverOptions(const std::string& driverOptionFileName);

// What the service's monitors take from an event's arguments while they are written, so that
// counting asks the driver nothing more.
struct EventFigures {
    // Stays empty until AddItemOutput has read the pocket, so a reader can tell "not reported"
    // from pocket 0.
    std::optional<std::int32_t> finalPocket;     // the item output's final physical pocket
    std::optional<std::int32_t> exceptionType;   // the exception the driver reports
    // Fifteen elements let the test number serve as the index without an offset. The size has to
    // stay above kIqaLastTest, or the addition in AddIqaResults would write past the end.
    std::array<std::int32_t, 15> iqaFailures{};  // failures reported, by test number (1 to 14)
};

namespace EventBuilderDetail {

// Sides and colour types count from 0, so their loops stop below these limits. Tests, readers and
// endorse lines count from 1, so their loops include the limit: five MICR readers are numbers 1 to
// 5.
inline constexpr std::int32_t kSides = TAVRIX_SIDE_COUNT;
inline constexpr std::int32_t kImageColorTypes = TAVRIX_COLOR_TYPE_COUNT;
inline constexpr std::int32_t kIqaColorTypes = TAVRIX_IQA_COLOR_TYPE_COUNT;
inline constexpr std::int32_t kIqaFirstTest = 1;
inline constexpr std::int32_t kIqaLastTest = 14;
inline constexpr std::int32_t kMicrReaders = 5;
inline constexpr std::int32_t kOcrReaders = 10;
inline constexpr std::int32_t kEndorseLines = 10;

// Built by appending: GCC 12 at -O3 reports a false -Wrestrict overlap for a literal +
// std::to_string(...) concatenation.
inline std::string Numbered(const char* prefix, std::int32_t number) {
    // The number follows the prefix directly, without a separator or padding: "Reader" and 10 give
    // "Reader10".
    std::string text = prefix;
    text += std::to_string(number);
    return text;
}

// The key and its object are written even when the file is absent or its name is empty. The member
// is then an empty object, so the client always finds the key.
inline void WriteNamedIniObject(EventWriter& writer, const char* key, std::string path) {
    writer.Key(key);
    writer.StartObject();
    AddIniFileObject(writer, std::move(path));
    writer.EndObject();
}

// "Front" and "Rear", each an object keyed by the six colour names, values from read(side,
// colour).
template <class Read>
void WritePerSideAndColor(EventWriter& writer, const char* key, Read read) {
    // Calls read once for each pair, 2 sides by 6 colours, so 12 times: all colours of side 0
    // first, then those of side 1. The type that read returns decides whether the members are
    // numbers or texts.
    writer.Key(key);
    writer.StartObject();
    for (std::int32_t side = 0; side < kSides; ++side) {
        writer.Key(SideName(side));
        writer.StartObject();
        for (std::int32_t color = 0; color < kImageColorTypes; ++color) {
            writer.Key(ColorTypeName(color));
            writer.Value(read(side, color));
        }
        writer.EndObject();
    }
    writer.EndObject();
}

}  // namespace EventBuilderDetail

// Only the file name comes from the driver; the options themselves are read from that file at the
// time of the call, so the event shows what is on disk.
template <class Wrapper>
void AddGenericOptions(EventWriter& writer, Wrapper& wrapper) {
    EventBuilderDetail::WriteNamedIniObject(writer, "GenericOptions",
                                            wrapper.GetGenericOptionFileName());
}

template <class Wrapper>
void AddDriverOptions(EventWriter& writer, Wrapper& wrapper) {
    EventBuilderDetail::WriteNamedIniObject(writer, "DriverOptions",
                                            wrapper.GetDriverOptionFileName());
}

template <class Wrapper>
void AddTransportInfo(EventWriter& writer, Wrapper& wrapper) {
    // A name set in the driver takes precedence, and the driver option file name is asked for only
    // when it is empty. With "/opt/scan/driver.ini" the fallback is "/opt/scan/TransportInfo.ini";
    // a name without a folder gives plain "TransportInfo.ini", relative to the working directory.
    std::string path = wrapper.GetTransportInfoFileName();
    if (path.empty())
        path = TransportInfoPathBesideDriverOptions(wrapper.GetDriverOptionFileName());
    EventBuilderDetail::WriteNamedIniObject(writer, "TransportInfo", std::move(path));
}

// Adds three sibling members to the object the caller has open, and neither opens nor closes that
// object itself.
template <class Wrapper>
void AddStartUpOptions(EventWriter& writer, Wrapper& wrapper) {
    AddGenericOptions(writer, wrapper);
    AddDriverOptions(writer, wrapper);
    AddTransportInfo(writer, wrapper);
}

// The figures are optional and change nothing in the JSON; with a null pointer the same members
// are written and no counts are kept.
template <class Wrapper>
void AddIqaResults(EventWriter& writer, Wrapper& wrapper, EventFigures* figures = nullptr) {
    using EventBuilderDetail::kIqaColorTypes;
    using EventBuilderDetail::kIqaFirstTest;
    using EventBuilderDetail::kIqaLastTest;
    using EventBuilderDetail::kSides;
    using EventBuilderDetail::Numbered;
    writer.Key("IQA");
    writer.StartObject();
    writer.Key("AnyTestFailed");
    writer.Value(static_cast<std::int32_t>(wrapper.IQAAnyTestFailed()));
    // Details are written only for the exact answer 1. With any other value the "IQA" object holds
    // "AnyTestFailed" alone, and the driver is spared the many calls per side, colour and test.
    if (wrapper.IQAAnyTestFailed() == 1) {
        for (std::int32_t side = 0; side < kSides; ++side) {
            writer.Key(SideName(side));
            writer.StartObject();
            // Image quality results cover only bitonal, grayscale and colour (0 to 2), fewer than
            // the six types of the image members.
            for (std::int32_t color = 0; color < kIqaColorTypes; ++color) {
                writer.Key(ColorTypeName(color));
                writer.StartObject();
                for (std::int32_t test = kIqaFirstTest; test <= kIqaLastTest; ++test) {
                    writer.Key(IqaTestName(test));
                    writer.StartObject();
                    // Read once and used three times: for the figures, for "TestFailureCount" and
                    // as the limit of the failure loop, so the count and the entries that follow
                    // agree.
                    const std::int32_t failures = wrapper.IQAGetTestFailureCount(side, color, test);
                    // Adds up one test over both sides and all three colours: 2 failures on the
                    // front bitonal image and 1 on the rear give 3. Nothing is reset here, so the
                    // caller must pass fresh figures for each event.
                    if (figures != nullptr && failures > 0) figures->iqaFailures[test] += failures;
                    writer.Key("TestFailureCount");
                    writer.Value(failures);
                    writer.Key("TestTime");
                    writer.Value(
                        static_cast<std::int32_t>(wrapper.IQAGetTestTime(side, color, test)));
                    // Failure numbers start at 1, in the driver call as in the key. A count of 2
                    // writes "FailureNumber1" and "FailureNumber2"; zero or a negative count
                    // writes none.
                    for (std::int32_t failure = 1; failure <= failures; ++failure) {
                        writer.Key(Numbered("FailureNumber", failure));
                        writer.StartObject();
                        writer.Key("TestFailureID");
                        writer.Value(static_cast<std::int32_t>(
                            wrapper.IQAGetTestFailureID(side, color, test, failure)));
                        writer.Key("TestFailureText");
                        writer.Value(wrapper.IQAGetTestFailureText(side, color, test, failure));
                        writer.EndObject();
                    }
                    // The number of result values depends on the test, so it is looked up for each
                    // one. They are written whether or not this test failed.
                    const std::int32_t values = IqaTestResultValueCount(test);
                    for (std::int32_t value = 1; value <= values; ++value) {
                        writer.Key(Numbered("TestResultValue", value));
                        writer.Value(static_cast<std::int32_t>(
                            wrapper.IQAGetTestResultValue(side, color, test, value)));
                    }
                    writer.EndObject();
                }
                writer.EndObject();
            }
            writer.EndObject();
        }
    }
    writer.EndObject();
}

// Writes its members straight into the caller's open object. The exports behind these getters take
// no item id, so the values are those of the item the driver currently holds, and the call belongs
// inside that item's event.
template <class Wrapper>
void AddItemOutput(EventWriter& writer, Wrapper& wrapper, bool includeImages,
                   EventFigures* figures = nullptr) {
    using EventBuilderDetail::kEndorseLines;
    using EventBuilderDetail::kMicrReaders;
    using EventBuilderDetail::kOcrReaders;
    using EventBuilderDetail::kSides;
    using EventBuilderDetail::Numbered;
    using EventBuilderDetail::WritePerSideAndColor;
    // These two helpers keep each key directly followed by its value, the order the writer is used
    // in throughout.
    auto integer = [&writer](const char* key, std::int32_t value) {
        writer.Key(key);
        writer.Value(value);
    };
    auto text = [&writer](const char* key, const std::string& value) {
        writer.Key(key);
        writer.Value(value);
    };

    integer("ItemFeedSource", wrapper.GetItemFeedSource());
    integer("TargetLogicalPocket", wrapper.GetTargetLogicalPocket());

    writer.Key("MicrText");
    writer.StartObject();
    for (std::int32_t reader = 1; reader <= kMicrReaders; ++reader) {
        // The text made by Numbered is a temporary that lives until the whole call has ended, so
        // its c_str() stays valid inside the helper.
        text(Numbered("Reader", reader).c_str(), wrapper.GetMicrText(reader));
    }
    writer.EndObject();

    writer.Key("OcrText");
    writer.StartObject();
    for (std::int32_t reader = 1; reader <= kOcrReaders; ++reader) {
        text(Numbered("Reader", reader).c_str(), wrapper.GetOcrText(reader));
    }
    writer.EndObject();

    text("EncodeText", wrapper.GetEncodeText());

    writer.Key("EndorseText");
    writer.StartObject();
    for (std::int32_t side = 0; side < kSides; ++side) {
        writer.Key(SideName(side));
        writer.StartObject();
        // Every line from 1 to 10 gets a member on both sides, so a line without text still
        // appears under its key.
        for (std::int32_t line = 1; line <= kEndorseLines; ++line) {
            text(Numbered("Line", line).c_str(), wrapper.GetEndorseText(side, line));
        }
        writer.EndObject();
    }
    writer.EndObject();

    writer.Key("StampNumber");
    writer.StartObject();
    for (std::int32_t side = 0; side < kSides; ++side) {
        integer(SideName(side).c_str(), wrapper.GetStampNumber(side));
    }
    writer.EndObject();

    text("MicrofilmText", wrapper.GetMicrofilmText());
    integer("MicrofilmBlipType", wrapper.GetMicrofilmBlipType());
    // Kept in a local so that the figures and the JSON carry the same pocket from a single driver
    // call.
    const std::int32_t finalPocket = wrapper.GetFinalPhysicalPocket();
    if (figures != nullptr) figures->finalPocket = finalPocket;
    integer("FinalPhysicalPocket", finalPocket);
    integer("ItemState", wrapper.GetItemState());
    integer("ItemReference", wrapper.GetItemReference());
    text("ImageFileSetDirectory", wrapper.GetImageFileSetDirectory());
    text("ImageFileSetHeaderText", wrapper.GetImageFileSetHeaderText());
    text("ImageFileSetName", wrapper.GetImageFileSetName());
    text("ImageFileSetItemText", wrapper.GetImageFileSetItemText());

    WritePerSideAndColor(writer, "ImageAddress", [&wrapper](std::int32_t side, std::int32_t color) {
        return static_cast<std::int32_t>(wrapper.GetImageAddress(side, color));
    });
    // The byte counts also size the output once, before the images are appended.
    std::size_t imageBytes = 0;
    WritePerSideAndColor(
        writer, "ImageByteCount", [&wrapper, &imageBytes](std::int32_t side, std::int32_t color) {
            const auto count = static_cast<std::int32_t>(wrapper.GetImageByteCount(side, color));
            // Negative counts are left out of the sum, since converting one to the unsigned size
            // would make it enormous and ruin the reservation below. The JSON still shows the
            // count as the driver gave it.
            if (count > 0) imageBytes += static_cast<std::size_t>(count);
            return count;
        });
    if (includeImages) {
        std::string& out = writer.Stream().Text();
        // Base64 turns 3 bytes into 4 characters; the last two terms leave spare room. For 90000
        // image bytes this reserves 120000 + 5000 + 512 characters beyond the present text. It has
        // to follow the byte count loop, which fills imageBytes, and it changes capacity only, so
        // a low estimate costs a reallocation and loses no data.
        out.reserve(out.size() + imageBytes / 3 * 4 + imageBytes / 18 + 512);
        WritePerSideAndColor(writer, "ImageBase64",
                             [&wrapper](std::int32_t side, std::int32_t color) {
                                 return wrapper.GetImageBase64(side, color);
                             });
    } else {
        // Without images the same 12 keys are written with empty texts, so the shape of "params"
        // does not depend on the setting and no image is fetched from the driver.
        WritePerSideAndColor(writer, "ImageBase64",
                             [](std::int32_t, std::int32_t) { return std::string(); });
    }
}

}  // namespace QNM::Driver
