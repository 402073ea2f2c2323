// The service's version text and where its settings files are: known to the server start and
// to the driver thread.
#pragma once

#include <string>

namespace QNM::Service {

// The service's version text.
std::string webserver_version();

// Full path of a settings file: beside the executable when it exists there, else in the
// service's folder under the common data folder.
std::string GetOptionsFile(const std::string& fileName);

// The file an administrator edits for the settings file at `path`, as messages name it: the
// final target when `path` is a symbolic link (the package links the places where the service
// looks to /etc/tavrix-remote), `path` itself otherwise or when the link cannot be followed.
std::string SettingsFileShown(const std::string& path);

// The server settings file's name.
inline constexpr const char* kServerSettingsFileName = "TavrixServerConfig.ini";

// The service's own settings folder in the common data folder, without a trailing separator
// (".../Veltrana/Tavrix/Tavrix Remote").
std::string CommonSettingsFolder();

}  // namespace QNM::Service
