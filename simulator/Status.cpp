/*
 * Turns status codes and transport state numbers into fixed English texts through two independent
 * switches that keep no state. The results are string literals, so they stay valid for the whole
 * run and must not be freed. Values outside the lists reach the default, so neither function
 * returns null.
 */
#include "simulator/Status.h"

#include "simulator/TransportState.h"

namespace QNM::Simulator {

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

// GetInfo hands these names to clients under State/Name, so changing a spelling changes what they
// read.
const char* TransportStateName(std::int32_t state) {
    switch (state) {
        case TAVRIX_STATE_SHUT_DOWN:
            return "ShutDown";
        case TAVRIX_STATE_STARTING_UP:
            return "StartingUp";
        case TAVRIX_STATE_CHANGE_OPTIONS:
            return "ChangeOptions";
        case TAVRIX_STATE_ENABLING_OPTIONS:
            return "EnablingOptions";
        case TAVRIX_STATE_READY_TO_FEED:
            return "ReadyToFeed";
        case TAVRIX_STATE_FEEDING:
            return "Feeding";
        case TAVRIX_STATE_EXCEPTION:
            return "Exception";
        case TAVRIX_STATE_SHUTTING_DOWN:
            return "ShuttingDown";
        default:
            return "Unknown";
    }
}

}  // namespace QNM::Simulator
