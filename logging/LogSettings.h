// Where each log channel's ring lives and how big it is ("Logging" section of its INI file),
// and the channel initialisers that bind a channel's shared logger to its ring.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "logging/EncryptedMemoryLogger.h"
#include "logging/SharedMemoryLogger.h"

namespace QNM::Logging {

enum class LogChannel {
    Service,  // "TXMemVw", TavrixRemoteLogging.ini: all of the service's own lines
    Library,  // "UMemVw", Default.ini: the task executor's lines
};

struct LogSettings {
    std::string settingsPath;  // the INI file read
    std::string ringName;      // "TXMemVw" or "UMemVw"
    std::int32_t count = 0;    // "NumberOfRecords" as written (the ring clamps to 1000..1000000)
    std::int32_t length = 0;   // "LengthOfRecord", clamped to 10..65535 for the enciphered rings
};

// The channel's settings file: its file part in the common data folder.
std::string LogSettingsPath(LogChannel channel);

// Reads the channel's settings file under the common data folder (created empty when missing).
LogSettings ReadLogSettings(LogChannel channel);

// The shared logger every enciphered channel uses.
using SharedEncryptedLogger = SharedMemoryLogger<EncryptedMemoryLogger>;

// Attach the logger to the channel's ring (machine-wide, else the session's), disarm the ring's
// dump slot and install the channel key. Always true; a logger left unattached drops lines.
bool InitializeServiceChannel(SharedEncryptedLogger& logger);
bool InitializeLibraryChannel(SharedEncryptedLogger& logger);

using ChannelInitialiser = std::function<bool(SharedEncryptedLogger&)>;
// Holds InitializeServiceChannel; handed to whoever keeps a service-channel writer of its own.
extern const ChannelInitialiser ServiceChannelInitialiser;

}  // namespace QNM::Logging
