// Names of the transport states of the simulated scanner, for its log. The state numbers and
// the other values the library reports (item states, feeding-stopped reasons, exception types
// and devices) are those of the driver interface.
#pragma once

#include <cstdint>

#include "driver/abi/TavrixDriver.h"

namespace QNM::Simulator {

// "ShutDown", "StartingUp", ...; "Unknown" for other numbers.
const char* TransportStateName(std::int32_t state);

inline bool ValidSide(std::int32_t side) {
    return side >= TAVRIX_SIDE_FRONT && side < TAVRIX_SIDE_COUNT;
}
inline bool ValidColourType(std::int32_t colourType) {
    return colourType >= TAVRIX_COLOR_BITONAL && colourType < TAVRIX_COLOR_TYPE_COUNT;
}

}  // namespace QNM::Simulator
