#include "simulator/Status.h"

#include "simulator/TransportState.h"

namespace TavrixSimulator {

const char* StatusText(std::int32_t status) {
    switch (status) {
        case kOk:
            return "OK";
        case kRefused:
            return "Refused";
        case kNotStarted:
            return "Library not started";
        case kWrongState:
            return "Not allowed in the current transport state";
        case kBadArgument:
            return "Bad argument";
        case kBufferTooSmall:
            return "Buffer too small";
        case kNotFound:
            return "Not found";
        case kNoItem:
            return "No item in the track";
        case kNotAvailable:
            return "Not available for this item";
        case kIoError:
            return "File error";
        case kAccessDenied:
            return "Access denied";
        default:
            return "Unknown status";
    }
}

const char* TransportStateName(std::int32_t state) {
    switch (state) {
        case kStateShutDown:
            return "ShutDown";
        case kStateStartingUp:
            return "StartingUp";
        case kStateChangeOptions:
            return "ChangeOptions";
        case kStateEnablingOptions:
            return "EnablingOptions";
        case kStateReadyToFeed:
            return "ReadyToFeed";
        case kStateFeeding:
            return "Feeding";
        case kStateException:
            return "Exception";
        case kStateShuttingDown:
            return "ShuttingDown";
        default:
            return "Unknown";
    }
}

}  // namespace TavrixSimulator
