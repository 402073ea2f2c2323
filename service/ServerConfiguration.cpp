#include "service/ServerConfiguration.h"

#include "support/IniFile.h"

namespace {
constexpr const char* kSection = "Server Connection";
}  // namespace

ServerConfiguration::ServerConfiguration(std::string path)
    : m_Path(std::move(path)),
      m_KeyTable{{"ListeningPorts", "listening_ports"},
                 {"AccessControlList", "access_control_list"},
                 {"AccessLogFile", "access_log_file"},
                 {"ErrorLogFile", "error_log_file"},
                 {"SslCertificatePath", "ssl_certificate"}} {}

std::vector<std::string> ServerConfiguration::BuildOptions() {
    m_Options.clear();
    for (const auto& [key, option] : m_KeyTable) {
        QNM::IniFile::IniFile settings(m_Path);
        const std::string value = settings.GetString(kSection, key, "");
        if (value.empty()) continue;
        m_Options.push_back(option);
        m_Options.push_back(value);
    }
    // One worker: one connection is served at a time.
    m_Options.push_back("num_threads");
    m_Options.push_back("1");
    // Answers go out at once instead of waiting for the peer's delayed acknowledgement.
    m_Options.push_back("tcp_nodelay");
    m_Options.push_back("1");
    return m_Options;
}

std::vector<std::string> ServerConfiguration::AllowedOrigins() const {
    QNM::IniFile::IniFile settings(m_Path);
    const std::string value = settings.GetString(kSection, "AllowedOrigins", "");
    std::vector<std::string> origins;
    std::string current;
    for (const char c : value + ",") {
        if (c == ',' || c == ' ' || c == '\t') {
            if (!current.empty()) origins.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    return origins;
}
