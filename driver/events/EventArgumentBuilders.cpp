#include "driver/events/EventArgumentBuilders.h"

#include "platform/Platform.h"
#include "support/IniFile.h"

namespace QNM::Driver {

namespace {

// The option and transport information file names come from the driver, and a client
// may set them to any path: only a file that already exists is read, so that reading
// never leaves an empty file behind.
bool IsExistingReadableFile(const std::string& path) {
    if (path.empty()) return false;
    Platform::File file;
    return file.OpenReadWrite(path, false);
}

}  // namespace

// The driver's files, like its texts, are in its code page: the name (UTF-8 here) is turned
// back into the system's 8-bit form to open the file, and what the file holds into UTF-8.
void AddIniFileObject(EventWriter& writer, std::string path) {
    const std::string systemPath = Platform::Utf8ToDriverText(path);
    if (!IsExistingReadableFile(systemPath)) return;
    QNM::IniFile::IniFile file(systemPath);
    for (const std::string& section : file.GetSectionNames()) {
        writer.Key(Platform::DriverTextToUtf8(section));
        writer.StartObject();
        for (const std::string& key : file.GetKeyNames(section)) {
            writer.Key(Platform::DriverTextToUtf8(key));
            writer.Value(Platform::DriverTextToUtf8(file.GetString(section, key, std::string())));
        }
        writer.EndObject();
    }
}

std::string TransportInfoPathBesideDriverOptions(const std::string& driverOptionFileName) {
    const auto separator = driverOptionFileName.find_last_of("/\\");
    std::string path = separator == std::string::npos
                           ? std::string()
                           : driverOptionFileName.substr(0, separator + 1);
    path += "TransportInfo.ini";
    return path;
}

}  // namespace QNM::Driver
