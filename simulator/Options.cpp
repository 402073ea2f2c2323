/*
 * Supplies the simulator's default INI entries and turns INI text into typed settings. The
 * Add...Defaults functions and the Read... functions are tied together by section and key names,
 * so a key renamed in one must be renamed in the other. Numbers and flags that are missing or
 * unreadable take a fallback, mostly the value the settings struct starts with, so a bad entry
 * never stops the reading. Integers that parse but lie out of range are mostly clamped to the
 * nearest limit.
 */
#include "simulator/Options.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>

#include "platform/Paths.h"

namespace QNM::Simulator {

namespace {

// Text that is neither a true nor a false word, such as "maybe", counts as missing and gives the
// fallback.
bool ReadBool(const IniDocument& doc, const char* section, const char* key, bool fallback) {
    auto value = doc.Get(section, key);
    if (!value) return fallback;
    if (IsTrueText(*value) || *value == "1") return true;
    if (EqualsNoCase(*value, "false") || *value == "0") return false;
    return fallback;
}

// The whole text must be a number, so "2.5" is taken but "5%" is not. Out-of-range values are not
// clamped: 101 gives the fallback, and so does NaN, which fails both comparisons.
double ReadPercent(const IniDocument& doc, const char* key, double fallback) {
    auto text = doc.Get(kScenarioSection, key);
    if (!text || text->empty()) return fallback;
    char* end = nullptr;
    const double value = std::strtod(text->c_str(), &end);
    return end != text->c_str() && *end == '\0' && value >= 0 && value <= 100 ? value : fallback;
}

}  // namespace

// Creates the folder on each call. A failure to create it is not reported: the path is returned
// all the same, and the caller finds out when using it.
std::string SimulatorDataFolder() {
    // The common application data folder ($TAVRIX_COMMON_DATA_DIR where set).
    std::string base = Platform::CommonDataFolder();
    // Strips trailing separators so that the joined path has no doubled ones, but leaves at least
    // one character.
    while (base.size() > 1 && (base.back() == '/' || base.back() == Platform::kPathSeparator))
        base.pop_back();
    const char sep = Platform::kPathSeparator;
    std::string folder = base + sep + "Veltrana" + sep + "Tavrix" + sep + "Simulator";
    std::error_code error;
    std::filesystem::create_directories(Platform::FileSystemPath(folder), error);
    return folder;
}

// from_chars skips no spaces and takes no plus sign, so " 12", "+5" and "12x" give the fallback,
// as does a number too large for 32 bits.
std::int32_t ReadInt(const IniDocument& doc, const char* section, const char* key,
                     std::int32_t fallback) {
    auto value = doc.Get(section, key);
    if (!value || value->empty()) return fallback;
    std::int32_t result = 0;
    const char* first = value->data();
    const char* last = first + value->size();
    auto [end, error] = std::from_chars(first, last, result);
    return error == std::errc() && end == last ? result : fallback;
}

// The replay keys get no entry here; ReadReplaySettings copes with their absence by its own
// fallbacks.
void AddGenericDefaults(IniDocument& generic) {
    generic.SetDefault("OptionalDevices", "NeedIQA", "false");
    generic.SetDefault("OptionalDevices", "NeedIQAUpstream", "false");
    generic.SetDefault("OptionalDevices", "NeedIQADownstream", "false");
    generic.SetDefault("ExceptionHandling", "Enabled", "false");
    generic.SetDefault(kScenarioSection, "HopperItems", "100");
    generic.SetDefault(kScenarioSection, "FeedRate", "600");
    generic.SetDefault(kScenarioSection, "JamAfterItems", "-1");
    generic.SetDefault(kScenarioSection, "DoubleFeedAfterItems", "-1");
    generic.SetDefault(kScenarioSection, "IqaFailurePercent", "5");
    generic.SetDefault(kScenarioSection, "MicrRejectPercent", "0");
    generic.SetDefault(kScenarioSection, "ImageFolder", "");
    generic.SetDefault(kScenarioSection, "RandomSeed", "1");
}

void AddDriverDefaults(IniDocument& driver) {
    driver.SetDefault("Pockets", "Count", "2");
    driver.SetDefault("Pockets", "Default", "1");
    driver.SetDefault("Pockets", "Reject", "0");
    driver.SetDefault("Endorser", "Front", "false");
    driver.SetDefault("Endorser", "Rear", "true");
    driver.SetDefault("Endorser", "Mode", "2");
    // Builds the six keys FrontBitonal to RearColor, which ReadDriverSettings puts together again
    // in the same way.
    for (const char* side : {"Front", "Rear"})
        for (const char* type : {"Bitonal", "Grayscale", "Color"})
            driver.SetDefault("Images", std::string(side) + type, "true");
    driver.SetDefault("Images", "Resolution", "200");
    driver.SetDefault("Micr", "Font", "E13B");
}

// These are fixed values, not taken from the driver settings: a changed pocket count in the driver
// document does not show here.
IniDocument MakeTransportInfo() {
    IniDocument info;
    info.Set("Transport", "Model", "Tavrix Simulated Cheque Scanner");
    info.Set("Transport", "SerialNumber", "SIM-0000001");
    info.Set("Transport", "TransportID", "7301");
    info.Set("Transport", "FirmwareVersion", "1.0.0");
    info.Set("Transport", "HopperCapacity", "250");
    info.Set("Transport", "Pockets", "2");
    info.Set("Devices", "MicrReader", "E13B");
    info.Set("Devices", "OcrReader", "true");
    info.Set("Devices", "FrontEndorser", "true");
    info.Set("Devices", "RearEndorser", "true");
    info.Set("Devices", "Encoder", "true");
    info.Set("Devices", "Microfilm", "true");
    info.Set("Devices", "DoubleFeedSensor", "true");
    info.Set("Cameras", "Sides", "2");
    info.Set("Cameras", "Bitonal", "true");
    info.Set("Cameras", "Grayscale", "true");
    info.Set("Cameras", "Color", "true");
    info.Set("Cameras", "Ultraviolet", "false");
    info.Set("Cameras", "Resolution", "200");
    return info;
}

// Values below a limit are raised to it, so -7 for JamAfterItems becomes -1 and a negative feed
// rate becomes 0.
Scenario ReadScenario(const IniDocument& generic) {
    Scenario s;
    s.hopperItems = std::max(-1, ReadInt(generic, kScenarioSection, "HopperItems", s.hopperItems));
    s.feedRate = std::max(0, ReadInt(generic, kScenarioSection, "FeedRate", s.feedRate));
    s.jamAfterItems =
        std::max(-1, ReadInt(generic, kScenarioSection, "JamAfterItems", s.jamAfterItems));
    s.doubleFeedAfterItems = std::max(
        -1, ReadInt(generic, kScenarioSection, "DoubleFeedAfterItems", s.doubleFeedAfterItems));
    s.iqaFailurePercent = ReadPercent(generic, "IqaFailurePercent", s.iqaFailurePercent);
    s.micrRejectPercent = ReadPercent(generic, "MicrRejectPercent", s.micrRejectPercent);
    s.imageFolder = generic.GetOr(kScenarioSection, "ImageFolder", "");
    // Parsed apart from ReadInt because the seed uses the full unsigned 64-bit range. A minus sign
    // or trailing text leaves the default seed in place.
    if (auto seed = generic.Get(kScenarioSection, "RandomSeed")) {
        std::uint64_t value = 0;
        auto [end, error] = std::from_chars(seed->data(), seed->data() + seed->size(), value);
        if (error == std::errc() && end == seed->data() + seed->size()) s.seed = value;
    }
    return s;
}

ReplaySettings ReadReplaySettings(const IniDocument& generic, const std::string& dataFolder) {
    ReplaySettings r;
    r.session = generic.GetOr(kScenarioSection, "ReplaySession", "");
    // A leading slash or backslash, or a colon as second character (a drive letter), marks a path
    // as absolute on any platform. Other names are taken relative to the data folder, so "runs/a"
    // becomes a path below it, while an empty name stays empty.
    const bool absolute = !r.session.empty() && (r.session[0] == '/' || r.session[0] == '\\' ||
                                                 (r.session.size() > 1 && r.session[1] == ':'));
    if (!r.session.empty() && !absolute)
        r.session = dataFolder + Platform::kPathSeparator + Platform::NativePath(r.session);
    // Any text other than "fast", in any case, leaves this off.
    r.asFastAsPossible = EqualsNoCase(generic.GetOr(kScenarioSection, "ReplayPace", ""), "fast");
    r.callWaitSeconds =
        std::max(1, ReadInt(generic, kScenarioSection, "ReplayCallWait", r.callWaitSeconds));
    return r;
}

DriverSettings ReadDriverSettings(const IniDocument& driver, const IniDocument& generic) {
    DriverSettings d;
    // The count has to be settled first, as it is the upper limit for both pockets below. With
    // Count 2, a Default of 5 becomes 2 and a Default of 0 becomes 1, whereas Reject may stay 0.
    d.pocketCount = std::clamp(ReadInt(driver, "Pockets", "Count", d.pocketCount), 1, 32);
    d.defaultPocket =
        std::clamp(ReadInt(driver, "Pockets", "Default", d.defaultPocket), 1, d.pocketCount);
    d.rejectPocket =
        std::clamp(ReadInt(driver, "Pockets", "Reject", d.rejectPocket), 0, d.pocketCount);
    d.endorser[0] = ReadBool(driver, "Endorser", "Front", d.endorser[0]);
    d.endorser[1] = ReadBool(driver, "Endorser", "Rear", d.endorser[1]);
    // Only the exact value for endorsing before the code line selects that mode; any other number
    // means after it.
    d.endorseMode =
        ReadInt(driver, "Endorser", "Mode", d.endorseMode) == TAVRIX_ENDORSE_BEFORE_CODE_LINE
            ? TAVRIX_ENDORSE_BEFORE_CODE_LINE
            : TAVRIX_ENDORSE_AFTER_CODE_LINE;
    // The order must follow the colour type index of capture, since the position in this array is
    // used as that index.
    static constexpr const char* kTypes[] = {"Bitonal", "Grayscale", "Color"};
    for (int side = 0; side < TAVRIX_SIDE_COUNT; ++side)
        for (int type = 0; type < 3; ++type)
            d.capture[side][type] = ReadBool(
                driver, "Images",
                (std::string(side == TAVRIX_SIDE_FRONT ? "Front" : "Rear") + kTypes[type]).c_str(),
                d.capture[side][type]);
    // Comes from the generic document, unlike the other fields here, which come from the driver's.
    d.exceptionHandling = ReadBool(generic, "ExceptionHandling", "Enabled", false);
    return d;
}

}  // namespace QNM::Simulator
