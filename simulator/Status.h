// Status codes of the simulated driver library and their texts.
#pragma once

#include <cstdint>

namespace QNM::Simulator {

enum Status : std::int32_t {
    kOk = 0,
    kRefused = 1,         // the request was refused (also: SetMsgWindow without a usable window)
    kNotStarted = 2,      // Tavrix_DLLStartUp has not been called
    kWrongState = 3,      // not allowed in the current transport state; nothing changed
    kBadArgument = 4,     // null pointer, negative size, value out of range, unsafe text
    kBufferTooSmall = 5,  // the text does not fit; an empty text was written when size > 0
    kNotFound = 6,        // unknown section, key, property or method
    kNoItem = 7,          // no item is in the track (or the item is past that point)
    kNotAvailable = 8,    // the item has no such data (image type not captured, not yet imaged)
    kIoError = 9,         // a file could not be read or written
    kAccessDenied = 10,   // wrong access code
};

// "OK", "Wrong transport state", ...; "Unknown status" for other values.
const char* StatusText(std::int32_t status);

}  // namespace QNM::Simulator
