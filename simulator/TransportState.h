// Transport state numbers of the simulated scanner and their names.
#pragma once

#include <cstdint>

namespace TavrixSimulator {

enum TransportState : std::int32_t {
    kStateShutDown = 0,         // library loaded, transport off
    kStateStartingUp = 1,       // Tavrix_StartUp accepted, option files being loaded
    kStateChangeOptions = 2,    // options may be changed; Tavrix_ShutDown allowed
    kStateEnablingOptions = 3,  // Tavrix_EnableOptions accepted, options being applied
    kStateReadyToFeed = 4,      // Tavrix_StartFeeding allowed; Tavrix_ShutDown allowed
    kStateFeeding = 5,          // items are fed, one event sequence per item
    kStateException = 6,        // jam or double feed; Tavrix_ClearTrack recovers
    kStateShuttingDown = 7,     // Tavrix_ShutDown accepted
};

// "ShutDown", "StartingUp", ...; "Unknown" for other numbers.
const char* TransportStateName(std::int32_t state);

// Feeding-stopped reasons (argument of the feeding-stopped event).
enum FeedingStoppedReason : std::int32_t {
    kStopCountReached = 0,
    kStopHopperEmpty = 1,
    kStopRequested = 2,
    kStopException = 3,
};

// Exception types and devices (Tavrix_GetExceptionType, Tavrix_GetExceptionDevice).
enum ExceptionType : std::int32_t {
    kExceptionNone = 0,
    kExceptionJam = 1,
    kExceptionDoubleFeed = 2
};
enum ExceptionDevice : std::int32_t { kDeviceNone = 0, kDeviceFeeder = 1, kDeviceTrack = 2 };

// Item states (Tavrix_GetItemState).
enum ItemState : std::int32_t {
    kItemNone = 0,        // no item yet
    kItemFed = 1,         // taken from the hopper, code line read
    kItemAtEndorser = 2,  // at the print station (endorsement, encoding, microfilm)
    kItemImaged = 3,      // images captured, output being set
    kItemSuspended = 4,   // held in the track until Tavrix_ContinueItem
    kItemPocketed = 5,    // in its pocket
    kItemRemoved = 6,     // taken out with Tavrix_RemoveItem
    kItemJammed = 7,      // caught in a jam or double feed
};

}  // namespace TavrixSimulator
