#include "service/ServerConfiguration.h"

#include <fstream>
#include <sstream>

#include "platform/Paths.h"
#include "service/ListeningPorts.h"
#include "support/IniFile.h"
#include "support/StringHelpers.h"

namespace {

constexpr const char* kSection = "Server Connection";
constexpr const char* kAllowedOriginsKey = "AllowedOrigins";
constexpr std::size_t kShownNameLength = 40;

// Whether the file holds anything but blanks, comment lines and a byte-order mark: an empty
// file is the one the service creates itself, and means "built-in settings".
bool HasContent(const std::string& path) {
    std::ifstream in(platform::FileSystemPath(path), std::ios::binary);
    std::ostringstream all;
    if (in.is_open()) all << in.rdbuf();
    std::string text = all.str();
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    bool lineStart = true;
    bool comment = false;
    for (const char c : text) {
        if (c == '\n') {
            lineStart = true;
            comment = false;
            continue;
        }
        if (comment || c == ' ' || c == '\t' || c == '\r') continue;
        if (lineStart && (c == ';' || c == '#')) {
            comment = true;
            continue;
        }
        return true;
    }
    return false;
}

// A name read from the file, shown so that garbage cannot upset a terminal.
std::string Shown(const std::string& name) {
    std::string out;
    for (const char c : name.substr(0, kShownNameLength)) {
        const auto byte = static_cast<unsigned char>(c);
        out.push_back(byte < 0x20 || byte >= 0x7F ? '?' : c);
    }
    if (name.size() > kShownNameLength) out += "...";
    return "\"" + out + "\"";
}

std::string ListOf(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& name : names) {
        if (!out.empty()) out += ", ";
        out += Shown(name);
    }
    return out;
}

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
        std::string value = settings.GetString(kSection, key, "");
        if (value.empty() && option == "listening_ports") value = kDefaultListeningPorts;
        if (value.empty()) continue;
        m_Options.push_back(option);
        m_Options.push_back(value);
    }
    m_Options.push_back("num_threads");
    m_Options.push_back(kServerThreads);
    // Answers go out at once instead of waiting for the peer's delayed acknowledgement.
    m_Options.push_back("tcp_nodelay");
    m_Options.push_back("1");
    return m_Options;
}

std::vector<std::string> ServerConfiguration::AllowedOrigins() const {
    QNM::IniFile::IniFile settings(m_Path);
    const std::string value = settings.GetString(kSection, kAllowedOriginsKey, "");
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

std::vector<std::string> ServerConfiguration::Warnings() {
    std::vector<std::string> warnings;
    QNM::IniFile::IniFile settings(m_Path);
    std::string known;
    bool anyKnown = false;
    for (const auto& [key, option] : m_KeyTable) {
        known += key + ", ";
        if (!settings.GetString(kSection, key, "").empty()) anyKnown = true;
    }
    known += kAllowedOriginsKey;
    if (!settings.GetString(kSection, kAllowedOriginsKey, "").empty()) anyKnown = true;

    if (!anyKnown && HasContent(m_Path)) {
        std::string what;
        bool sectionFound = false;
        const std::vector<std::string> sections = settings.GetSectionNames();
        for (const std::string& name : sections) {
            if (EqualsNoCase(name, kSection)) sectionFound = true;
        }
        if (!sectionFound) {
            const std::vector<std::string> loose = settings.GetKeyNames("");
            what = "has no section [" + std::string(kSection) + "] (" +
                   (sections.empty() ? std::string("no section header")
                                     : "sections found: " + ListOf(sections)) +
                   (loose.empty() ? std::string() : "; keys outside a section: " + ListOf(loose)) +
                   ")";
        } else {
            const std::vector<std::string> keys = settings.GetKeyNames(kSection);
            what = "sets none of " + known + " in section [" + kSection + "] (" +
                   (keys.empty() ? std::string("no keys found") : "keys found: " + ListOf(keys)) +
                   ")";
        }
        warnings.push_back("WARNING: the settings file " + m_Path + " " + what +
                           "; using the built-in settings instead: listening on " +
                           kDefaultListeningPorts + " only, without TLS or access list.");
    }

    std::string ports = settings.GetString(kSection, "ListeningPorts", "");
    if (ports.empty()) ports = kDefaultListeningPorts;
    if (AllowedOrigins().empty()) {
        std::string open;
        for (const ListeningPort& entry : ParseListeningPorts(ports)) {
            if (IsLoopbackOnly(entry)) continue;
            if (!open.empty()) open += ", ";
            open += UrlHost(entry) + ":" + entry.port;
        }
        if (!open.empty()) {
            warnings.push_back(
                "WARNING: listening beyond the loopback interface (" + open +
                ") without AllowedOrigins: any web page opened in a browser that reaches this "
                "port can drive the scanner. Set AllowedOrigins in section [" +
                kSection + "] of " + m_Path + " to the origins of the teller application.");
        }
    }
    return warnings;
}
