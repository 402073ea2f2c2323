// Helpers for whole scanning sessions against the simulated library: the
// item content read inside the events, and option set-up.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/simulator/DriverApi.h"
#include "tests/simulator/ImageDecoding.h"

namespace SimulatorTest {

// Everything a client reads about one item during its output event.
struct ItemRecord {
    std::int32_t eventId = 0;
    std::int32_t itemId = 0;
    std::int32_t reference = 0;
    std::int32_t source = -1;
    std::int32_t targetPocket = -1;
    std::int32_t finalPocket = -1;
    std::int32_t itemState = -1;
    std::array<std::string, 5> micr;
    std::array<std::string, 10> ocr;
    std::string encodeText;
    std::array<std::array<std::string, 10>, 2> endorse;
    std::array<std::int32_t, 2> stamp{};
    std::string microfilm;
    std::int32_t anyIqaFailed = -1;
    std::array<std::array<std::int32_t, 6>, 2> byteCount{};
    std::array<std::array<std::int32_t, 6>, 2> address{};
    std::array<std::array<std::string, 6>, 2> base64;
};

// Reads the item in flight through the exports.
ItemRecord ReadItem(std::int32_t eventId);

// Sets generic options of the scenario section ("Simulator"); expects success.
void SetScenario(const std::vector<std::pair<std::string, std::string>>& settings);

}  // namespace SimulatorTest
