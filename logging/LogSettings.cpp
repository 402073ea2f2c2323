// Log settings files and the channel initialisers.
#include "logging/LogSettings.h"

#include "platform/Paths.h"
#include "support/IniFile.h"

namespace QNM::Logging {

namespace {

struct ChannelTable {
    const char* filePart;
    const char* ringName;
    std::int32_t defaultLength;
};

// A channel other than Service gets the library's row.
ChannelTable TableOf(LogChannel channel) {
    if (channel == LogChannel::Service) {
        return {"/Veltrana/Logging/TavrixRemote/TavrixRemoteLogging.ini", "TXMemVw", 256};
    }
    return {"/Veltrana/Logging/Default.ini", "UMemVw", 1024};
}

bool InitializeChannel(LogChannel channel, SharedEncryptedLogger& logger) {
    const LogSettings settings = ReadLogSettings(channel);
    if (!logger.Attach(settings.ringName, settings.count, settings.length, true)) {
        // The result is not examined: the steps below also run on a logger that could not be
        // attached.
        logger.Attach(settings.ringName, settings.count, settings.length, false);
    }
    logger.Logger().SetAutoSave(std::string(), std::string());
    // Replaces the default key the logger was constructed with. It has to happen here, before the
    // logger is shared, because the cipher is only read after that.
    logger.Logger().UseChannelKey();
    return true;
}

}  // namespace

std::string LogSettingsPath(LogChannel channel) {
    return Platform::CommonDataFolder() + Platform::NativePath(TableOf(channel).filePart);
}

LogSettings ReadLogSettings(LogChannel channel) {
    const ChannelTable table = TableOf(channel);
    LogSettings settings;
    settings.settingsPath = LogSettingsPath(channel);
    settings.ringName = table.ringName;
    QNM::IniFile::IniFile file(settings.settingsPath);
    const std::int32_t defaultCount = 10000;
    // The count is passed on unclamped, unlike the length, which is limited below.
    settings.count = file.GetInt("Logging", "NumberOfRecords", &defaultCount);
    settings.length = file.GetInt("Logging", "LengthOfRecord", &table.defaultLength);
    // An enciphered record needs 2 length bytes and one 8-byte block, and its lengths are 16 bits.
    if (settings.length < static_cast<std::int32_t>(EncryptedMemoryLogger::kMinTextLength)) {
        // Both sides are compared as signed numbers, so a negative length such as -5 becomes 10;
        // compared as unsigned it would look huge and end up as 65535.
        settings.length = EncryptedMemoryLogger::kMinTextLength;
    } else if (settings.length > static_cast<std::int32_t>(EncryptedMemoryLogger::kMaxTextLength)) {
        settings.length = EncryptedMemoryLogger::kMaxTextLength;
    }
    return settings;
}

bool InitializeServiceChannel(SharedEncryptedLogger& logger) {
    return InitializeChannel(LogChannel::Service, logger);
}

bool InitializeLibraryChannel(SharedEncryptedLogger& logger) {
    return InitializeChannel(LogChannel::Library, logger);
}

// A std::function is set up during dynamic initialisation, so static initialisers in other source
// files must not rely on it being filled yet.
const ChannelInitialiser ServiceChannelInitialiser = InitializeServiceChannel;

}  // namespace QNM::Logging
