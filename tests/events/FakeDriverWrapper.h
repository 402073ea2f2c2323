// A stand-in for the driver wrapper with predictable answers that show which arguments
// each call received, and counters for the calls that tests must see (or not see).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <tuple>

#include "driver/events/EventArgumentBuilders.h"

// Answers the questions that the event builders put to a driver wrapper, without any driver. Many
// answers are fixed, and others are computed from side, colour, test or number, so a swapped
// argument shows in the expected text. Tests set the fields first, run a builder and then read the
// counters. The counters only grow, so a test that checks exact counts needs a new object for each
// run.
struct FakeDriverWrapper {
    // Values the tests change.
    std::string genericOptionFile;
    std::string driverOptionFile;
    // Left empty, it sends the builder to TransportInfo.ini beside the driver options file.
    std::string transportInfoFile;
    std::map<std::pair<std::string, std::string>, std::string> genericOptions;
    std::int32_t anyTestFailed = 0;
    std::map<std::tuple<int, int, int>, std::int32_t> failureCounts;  // default 0
    // Any value but 0 makes GetItemID hand out 0 in place of itemId.
    std::int32_t itemIdStatus = 0;
    std::int32_t itemId = 4711;
    std::string passThroughArgs = "a=1";

    // Call counters.
    int imageReads = 0;
    int anyTestFailedCalls = 0;
    int genericOptionReads = 0;

    std::string GetGenericOptionFileName() { return genericOptionFile; }
    std::string GetDriverOptionFileName() { return driverOptionFile; }
    std::string GetTransportInfoFileName() { return transportInfoFile; }
    std::string GetGenericOption(const std::string& section, const std::string& key) {
        ++genericOptionReads;
        // find leaves the map as it is, where operator[] would add an empty entry. An option that
        // no test set reads as empty text.
        auto found = genericOptions.find({section, key});
        return found == genericOptions.end() ? std::string() : found->second;
    }

    std::int32_t IQAAnyTestFailed() {
        ++anyTestFailedCalls;
        return anyTestFailed;
    }
    std::int32_t IQAGetTestFailureCount(int side, int color, int test) {
        auto found = failureCounts.find({side, color, test});
        return found == failureCounts.end() ? 0 : found->second;
    }
    std::int32_t IQAGetTestTime(int side, int color, int test) {
        // The parts sit at different decimal places: side 1, colour 0, test 5 gives 1005.
        return side * 1000 + color * 100 + test;
    }
    std::int32_t IQAGetTestFailureID(int side, int color, int test, int number) {
        // The test number is shifted by one place for the failure number, so tests from 10 on
        // carry into the colour's place: test 14, number 2 on side 0, colour 0 gives -142. The
        // sign shows that negative ids pass unchanged.
        return -(side * 1000 + color * 100 + test * 10 + number);
    }
    std::string IQAGetTestFailureText(int side, int color, int test, int number) {
        // Appended piece by piece (see Numbered in EventArgumentBuilders.h).
        std::string text = "F";
        text += std::to_string(side);
        text += std::to_string(color);
        text += '/';
        text += std::to_string(test);
        text += '/';
        text += std::to_string(number);
        return text;
    }
    std::int32_t IQAGetTestResultValue(int side, int color, int test, int index) {
        return side * 10000 + color * 1000 + test * 10 + index;
    }

    std::int32_t GetItemFeedSource() { return 1; }
    std::int32_t GetTargetLogicalPocket() { return 2; }
    std::string GetMicrText(int reader) {
        return QNM::Driver::EventBuilderDetail::Numbered("M", reader);
    }
    std::string GetOcrText(int reader) { return reader == 2 ? "O\"2\"" : ""; }
    std::string GetEncodeText() { return "E"; }
    std::string GetEndorseText(int side, int line) {
        // Text only on the last line of the rear side, which shows that lines count from 1 and
        // that the tenth is still asked for.
        return (side == 1 && line == 10) ? "R10" : "";
    }
    std::int32_t GetStampNumber(int side) { return side == 0 ? 7 : -7; }
    std::string GetMicrofilmText() { return "mf"; }
    std::int32_t GetMicrofilmBlipType() { return 3; }
    std::int32_t GetFinalPhysicalPocket() { return 4; }
    std::int32_t GetItemState() { return 5; }
    std::int32_t GetItemReference() { return 6; }
    std::string GetImageFileSetDirectory() { return "C:\\img"; }
    std::string GetImageFileSetHeaderText() { return "h"; }
    std::string GetImageFileSetName() { return "n"; }
    std::string GetImageFileSetItemText() { return "i"; }
    std::int32_t GetImageAddress(int side, int color) {
        // One address is negative where the formula would give 15, to show that such a value is
        // written as it is.
        return side == 1 && color == 5 ? -2 : side * 10 + color;
    }
    // Front images report 3 bytes and rear images 6, for the first two colours only.
    std::int32_t GetImageByteCount(int side, int color) { return color < 2 ? 3 * (side + 1) : 0; }
    std::string GetImageBase64(int side, int color) {
        // Counted before the answer is chosen, so asking for an empty image counts as well.
        ++imageReads;
        // The line break inside the text has to be escaped in the JSON, and the side at the end
        // tells front from rear.
        return color < 2 ? "QUJD\r\n" + std::to_string(side) : std::string();
    }

    std::int32_t GetItemID(std::int32_t& id) {
        // Cleared first, so a failing call leaves a defined 0 for the caller to write.
        id = 0;
        if (itemIdStatus == 0) id = itemId;
        return itemIdStatus;
    }
    std::int32_t GetExceptionType() { return 12; }
    std::int32_t GetExceptionDevice() { return -1; }
    std::int32_t GetItemsFed() { return 9; }
    std::int32_t GetItemsRequested() { return 10; }
    std::string GetPassThroughEventArgs() { return passThroughArgs; }
};
