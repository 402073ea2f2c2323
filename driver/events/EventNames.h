// Name tables that turn the driver's numeric codes into JSON keys and event method names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "driver/abi/TavrixDriver.h"

namespace QNM::Driver {

// "Front" for 0, "Rear" for 1, empty otherwise.
std::string SideName(std::int32_t side);

// Image colour type names, "Unknown" for -1, empty for codes without a name.
std::string ColorTypeName(std::int32_t colorType);

// Image quality test names for tests 0 to 14, empty otherwise (negative codes too).
std::string IqaTestName(std::int32_t test);

// How many result values the IQA results report for a test; 0 for test 0 and unknown tests.
std::int32_t IqaTestResultValueCount(std::int32_t test);

// The method name of a driver event (the table TAVRIX_EVENTS of the driver ABI);
// "TransportUnknownState" for a code that is not in it.
constexpr std::string_view TavrixEventName(std::int32_t code) {
    switch (code) {
#define TAVRIX_EVENT_NAME_CASE(eventCode, identifier, name, params) \
    case eventCode:                                                 \
        return name;
        TAVRIX_EVENTS(TAVRIX_EVENT_NAME_CASE)
#undef TAVRIX_EVENT_NAME_CASE
        default:
            return "TransportUnknownState";
    }
}

// TavrixEventName as a text of its own.
std::string TransportEventName(std::int32_t code);

// What the "params" of an event's request hold: the last column of TAVRIX_EVENTS.
enum class EventParamsKind {
    None,
    NewState,
    PreviousState,
    Exception,
    FeedingStopped,
    ItemId,
    ItemOutput,
    ItemInPocket,
    PassThrough,
    Endorsement,
    NotForwarded,
};

// The kind of "params" of event `code`; None for a code that is not in the table.
constexpr EventParamsKind EventParamsOf(std::int32_t code) {
    switch (code) {
#define TAVRIX_EVENT_PARAMS_CASE(eventCode, identifier, name, params) \
    case eventCode:                                                   \
        return EventParamsKind::params;
        TAVRIX_EVENTS(TAVRIX_EVENT_PARAMS_CASE)
#undef TAVRIX_EVENT_PARAMS_CASE
        default:
            return EventParamsKind::None;
    }
}

// Whether the service sends the client a request for event `code` (an unknown code too).
constexpr bool IsForwardedEvent(std::int32_t code) {
    return EventParamsOf(code) != EventParamsKind::NotForwarded;
}

}  // namespace QNM::Driver
