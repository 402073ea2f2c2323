// The simulator's option files (generic options, driver options, transport
// information) with their defaults, the scenario settings read from them,
// and the simulator's folders under the common data folder.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "driver/abi/TavrixDriver.h"
#include "simulator/IniDocument.h"

namespace QNM::Simulator {

// $TAVRIX_COMMON_DATA_DIR when set and not empty, else /var/lib; then
// "/Veltrana/Tavrix/Simulator". Created when missing.
std::string SimulatorDataFolder();

constexpr const char* kGenericOptionsFile = "GenericOptions.ini";
constexpr const char* kDriverOptionsFile = "DriverOptions.ini";
constexpr const char* kTransportInfoFile = "TransportInfo.ini";
constexpr const char* kLibrarySettingsFile = "TavrixSimulator.ini";  // never sent to clients
constexpr const char* kDefaultAccessCode = "KMW47TQZ83XRJ";
constexpr const char* kScenarioSection = "Simulator";

// Adds every missing default to the documents.
void AddGenericDefaults(IniDocument& generic);
void AddDriverDefaults(IniDocument& driver);
IniDocument MakeTransportInfo();

// Developer and test scenario, section "Simulator" of the generic options.
struct Scenario {
    std::int32_t hopperItems = 100;          // "HopperItems"; -1: never empty
    std::int32_t feedRate = 600;             // "FeedRate", items per minute; 0: as fast as possible
    std::int32_t jamAfterItems = -1;         // "JamAfterItems"; -1: never
    std::int32_t doubleFeedAfterItems = -1;  // "DoubleFeedAfterItems"; -1: never
    double iqaFailurePercent = 5.0;          // "IqaFailurePercent", 0 to 100
    double micrRejectPercent =
        0.0;                  // "MicrRejectPercent": items whose magnetic read misses a digit
    std::string imageFolder;  // "ImageFolder"; empty: rendered images
    std::uint64_t seed = 1;   // "RandomSeed"
};
Scenario ReadScenario(const IniDocument& generic);

// The replay of a recorded session, section "Simulator" of the generic options.
struct ReplaySettings {
    std::string session;  // "ReplaySession": the recording's folder (relative: in the data
                          // folder); empty: no replay
    bool asFastAsPossible = false;      // "ReplayPace": "recorded" (default) or "fast"
    std::int32_t callWaitSeconds = 30;  // "ReplayCallWait": how long an event waits for the
                                        // recorded calls before it
};
ReplaySettings ReadReplaySettings(const IniDocument& generic, const std::string& dataFolder);

// Settings of the driver options that shape each item.
struct DriverSettings {
    std::int32_t pocketCount = 2;    // "Pockets"/"Count": logical pockets 1..count
    std::int32_t defaultPocket = 1;  // "Pockets"/"Default"
    std::int32_t rejectPocket = 0;   // "Pockets"/"Reject": physical pocket of invalid targets
    std::array<bool, 2> endorser{false, true};  // "Endorser"/"Front", "Rear"
    // "Endorser"/"Mode": TAVRIX_ENDORSE_BEFORE_CODE_LINE or TAVRIX_ENDORSE_AFTER_CODE_LINE.
    std::int32_t endorseMode = TAVRIX_ENDORSE_AFTER_CODE_LINE;
    std::array<std::array<bool, 3>, 2> capture{
        {{true, true, true}, {true, true, true}}};  // "Images"/"FrontBitonal"...
    bool exceptionHandling =
        false;  // generic "ExceptionHandling"/"Enabled": the library clears jams itself
};
DriverSettings ReadDriverSettings(const IniDocument& driver, const IniDocument& generic);

// Integer of a setting; fallback when missing or not a number.
std::int32_t ReadInt(const IniDocument& doc, const char* section, const char* key,
                     std::int32_t fallback);

}  // namespace QNM::Simulator
