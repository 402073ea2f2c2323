/*
 * Answers each name or count lookup from a code: sides by a switch, colour types and image tests
 * by using the code as an index into a constant table, driver events through the header's switch.
 * Nothing here changes state, so calls may come in any order; a code outside the two tables gives
 * an empty name or a count of 0.
 */
#include "driver/events/EventNames.h"

#include <array>
#include <string_view>

#include "driver/abi/TavrixDriver.h"

namespace QNM::Driver {

namespace {

// A code is its position: 3 gives "Ultraviolet". More names than the declared count would not
// compile; fewer would leave empty names at the end.
constexpr std::array<std::string_view, TAVRIX_COLOR_TYPE_COUNT> kColorTypeNames = {
    "Bitonal", "Grayscale", "Color", "Ultraviolet", "BitonalUV", "GrayscaleUV"};

struct IqaTest {
    std::string_view name;
    std::int32_t resultValues;
};

// The row number is the test code, so rows must keep their order: test 12 is "TornEdges" with 9
// values.
constexpr std::array<IqaTest, 15> kIqaTests = {{
    {"InvalidID", 0},
    {"UndersizeImage", 3},
    {"OversizeImage", 3},
    {"BelowMinCompressedSize", 3},
    {"AboveMaxCompressedSize", 3},
    {"FrontRearDimensionMismatch", 3},
    {"HorizontalStreaks", 4},
    {"ImageTooLight", 2},
    {"ImageTooDark", 2},
    {"CarbonStrip", 1},
    {"FramingError", 5},
    {"ExcessiveSkew", 2},
    {"TornEdges", 9},
    {"TornCorners", 9},
    {"SpotNoise", 2},
}};

}  // namespace

std::string SideName(std::int32_t side) {
    switch (side) {
        case TAVRIX_SIDE_FRONT:
            return "Front";
        case TAVRIX_SIDE_REAR:
            return "Rear";
        default:
            return {};
    }
}

std::string ColorTypeName(std::int32_t colorType) {
    if (colorType == TAVRIX_COLOR_UNKNOWN) return "Unknown";
    // Negative codes are refused before the cast, which would turn them into huge indexes.
    if (colorType < 0 || static_cast<std::size_t>(colorType) >= kColorTypeNames.size()) return {};
    return std::string(kColorTypeNames[static_cast<std::size_t>(colorType)]);
}

std::string IqaTestName(std::int32_t test) {
    // The cast makes one comparison enough: -1 becomes 4294967295, which is past the table.
    const auto index = static_cast<std::uint32_t>(test);
    if (index >= kIqaTests.size()) return {};
    return std::string(kIqaTests[index].name);
}

std::int32_t IqaTestResultValueCount(std::int32_t test) {
    const auto index = static_cast<std::uint32_t>(test);
    if (index >= kIqaTests.size()) return 0;
    return kIqaTests[index].resultValues;
}

std::string TransportEventName(std::int32_t code) {
    return std::string(TavrixEventName(code));
}

}  // namespace QNM::Driver
