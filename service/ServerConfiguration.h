// Turns the section "Server Connection" of the server settings file into the embedded
// server's option list, and says what in the file is likely a mistake.
#pragma once

#include <string>
#include <vector>

namespace QNM::Service {

class ServerConfiguration {
public:
    // Where the server listens when "ListeningPorts" is absent or empty: the loopback interface
    // only. Opening the scanner to the network takes an explicit setting.
    static constexpr const char* kDefaultListeningPorts = "127.0.0.1:8080";
    // Worker threads of the embedded server. The admitted client keeps one for as long as it
    // stays; the others answer at once what comes meanwhile: a second client's upgrade (refused)
    // and the health request of a monitor.
    static constexpr const char* kServerThreads = "4";

    // `path`: full path of the settings file, as messages name it (the file the administrator
    // edits, see SettingsFileShown).
    explicit ServerConfiguration(std::string path);

    // The embedded server's text with each of its option names ("ssl_certificate", also as
    // "-ssl_certificate") replaced by the setting that sets it ("SslCertificatePath"); true in
    // `named` when any was.
    static std::string WithSettingNames(const std::string& text, bool* named = nullptr);

    // The part of an AllowedOrigins entry that a browser's Origin header can equal:
    // scheme://host[:port], without a path, query or fragment (a trailing slash included).
    static std::string OriginPart(const std::string& entry);

    // Option name, value, name, value, ...: every non-empty setting in table order (the
    // listening ports always, the default when not set), then the fixed entries.
    std::vector<std::string> BuildOptions();

    // Browser origins allowed to open the WebSocket ("AllowedOrigins", separated by commas
    // or blanks), each as OriginPart gives it; empty when the setting is absent or empty.
    std::vector<std::string> AllowedOrigins() const;

    // One line for each likely mistake: a file with content but no usable key of the section
    // (a misspelt key, no or a broken section header, not a text file), an AllowedOrigins entry
    // with a path, query or trailing slash, and listening beyond the loopback interface without
    // "AllowedOrigins" (not said for a ListeningPorts value that does not parse: the server's
    // own error follows). Each names the file and what is used.
    std::vector<std::string> Warnings();

private:
    std::vector<std::string> OriginEntries() const;

    std::string m_Path;
    std::vector<std::string> m_Options;
};

}  // namespace QNM::Service
