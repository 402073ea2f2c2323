// Turns the section "Server Connection" of the server settings file into the embedded
// server's option list.
#pragma once

#include <string>
#include <utility>
#include <vector>

class ServerConfiguration {
public:
    // `path`: full path of the settings file.
    explicit ServerConfiguration(std::string path);

    // Option name, value, name, value, ...: every non-empty setting in table order, then the
    // fixed entries.
    std::vector<std::string> BuildOptions();

    // Browser origins allowed to open the WebSocket ("AllowedOrigins", separated by commas
    // or blanks); empty when the setting is absent or empty.
    std::vector<std::string> AllowedOrigins() const;

private:
    std::string m_Path;
    std::vector<std::pair<std::string, std::string>> m_KeyTable;  // INI key -> server option
    std::vector<std::string> m_Options;
};
