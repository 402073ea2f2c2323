// The recording library's own settings file, "TavrixRecorder.ini" beside the library:
//   [Recorder]
//   Driver=C:\Program Files (x86)\Vendor\Tavrix.dll   ; the real driver (relative: beside us)
//   SessionFolder=D:\Recordings                        ; default: "Recordings" beside us
//   [Secrets]
//   Teller=4711                                         ; every value is left out of recordings
#pragma once

#include <string>
#include <vector>

namespace QNM::Recording {

inline constexpr const char* kRecorderSettingsFile = "TavrixRecorder.ini";

struct RecorderSettings {
    std::string settingsPath;   // the file read
    std::string driver;         // full path of the real driver
    std::string sessionFolder;  // where each session gets a folder of its own
    std::vector<std::string> secrets;
    std::string error;  // what is wrong, naming the setting and the file; empty when fine
};

// Reads the settings beside the library at `libraryPath`. A missing file or a missing Driver
// setting is an error: the recorder then has no driver to forward to.
RecorderSettings ReadRecorderSettings(const std::string& libraryPath);

}  // namespace QNM::Recording
