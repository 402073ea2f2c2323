/*
 * Turns the settings section into name/value pairs for the embedded server, origins for the
 * WebSocket handler, and warning texts. One table of keys and options drives the option list, the
 * translation of the server's texts back to setting names, and the list of known keys in a
 * warning. The methods that need settings construct their own IniFile from the stored path, so
 * none relies on another having run first. Origin entries are split in one place, then used cut to
 * the origin for the comparison and in raw form for the warnings.
 */
#include "service/ServerConfiguration.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "platform/Paths.h"
#include "service/ListeningPorts.h"
#include "support/IniFile.h"
#include "support/StringHelpers.h"

namespace QNM::Service {

using Util::EqualsNoCase;

namespace {

constexpr const char* kSection = "Server Connection";

// The settings of the section and the embedded server's option each one sets.
struct KeyAndOption {
    const char* key;
    const char* option;
};
// The order here is the order of the pairs in BuildOptions and of the key names in the "sets none
// of" warning.
constexpr KeyAndOption kKeyTable[] = {
    {"ListeningPorts", "listening_ports"},     {"AccessControlList", "access_control_list"},
    {"AccessLogFile", "access_log_file"},      {"ErrorLogFile", "error_log_file"},
    {"SslCertificatePath", "ssl_certificate"},
};
constexpr const char* kAllowedOriginsKey = "AllowedOrigins";
constexpr std::size_t kShownNameLength = 40;

// Whether the file holds anything but blanks, comment lines and a byte-order mark: an empty
// file is the one the service creates itself, and means "built-in settings".
bool HasContent(const std::string& path) {
    // A file that cannot be opened leaves the text empty and so counts as having no content.
    // Binary mode keeps carriage returns, which the loop skips as blanks.
    std::ifstream in(Platform::FileSystemPath(path), std::ios::binary);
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
        // Blanks before the mark do not matter: "  ; note" is still a comment, because the first
        // character that is neither blank nor a comment mark ends the scan.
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

ServerConfiguration::ServerConfiguration(std::string path) : m_Path(std::move(path)) {}

// Goes through the table once for each option and replaces in a copy; text that names no option
// comes back unchanged.
std::string ServerConfiguration::WithSettingNames(const std::string& text, bool* named) {
    std::string out = text;
    bool any = false;
    for (const auto& [key, option] : kKeyTable) {
        const std::string name = option;
        // The form with the dash goes first. If the plain name were replaced first,
        // "-ssl_certificate" would become "-SslCertificatePath" and keep its dash.
        for (const std::string& written : {"-" + name, name}) {
            for (std::size_t at = out.find(written); at != std::string::npos;
                 at = out.find(written, at)) {
                // Only the whole name ("ssl_certificate", not "ssl_certificate_chain").
                const std::size_t end = at + written.size();
                const bool whole =
                    end >= out.size() ||
                    !(std::isalnum(static_cast<unsigned char>(out[end])) || out[end] == '_');
                if (!whole) {
                    at = end;
                    continue;
                }
                out.replace(at, written.size(), key);
                // Continues behind the inserted key, so the replacement itself is not searched
                // again.
                at += std::string(key).size();
                any = true;
            }
        }
    }
    // Written in both cases, so the caller need not set it to false beforehand.
    if (named != nullptr) *named = any;
    return out;
}

std::string ServerConfiguration::OriginPart(const std::string& entry) {
    const std::size_t scheme = entry.find("://");
    if (scheme == std::string::npos) return entry;
    const std::size_t end = entry.find_first_of("/?#", scheme + 3);
    return end == std::string::npos ? entry : entry.substr(0, end);
}
std::vector<std::string> ServerConfiguration::BuildOptions() {
    // A second call builds the list afresh instead of appending the same pairs again.
    m_Options.clear();
    for (const auto& [key, option] : kKeyTable) {
        QNM::IniFile::IniFile settings(m_Path);
        std::string value = settings.GetString(kSection, key, "");
        // Only the listening ports have a default here. Any other empty setting is left out
        // altogether, so the server is not handed an empty value for it.
        if (value.empty() && std::string(option) == "listening_ports") {
            value = kDefaultListeningPorts;
        }
        if (value.empty()) continue;
        m_Options.push_back(option);
        m_Options.push_back(value);
    }
    // These names are not in the table, so the settings file cannot change them.
    m_Options.push_back("num_threads");
    m_Options.push_back(kServerThreads);
    // Answers go out at once instead of waiting for the peer's delayed acknowledgement.
    m_Options.push_back("tcp_nodelay");
    m_Options.push_back("1");
    return m_Options;
}

std::vector<std::string> ServerConfiguration::AllowedOrigins() const {
    std::vector<std::string> origins;
    for (const std::string& entry : OriginEntries()) origins.push_back(OriginPart(entry));
    return origins;
}

std::vector<std::string> ServerConfiguration::OriginEntries() const {
    QNM::IniFile::IniFile settings(m_Path);
    const std::string value = settings.GetString(kSection, kAllowedOriginsKey, "");
    std::vector<std::string> origins;
    std::string current;
    // The added comma ends the last entry, so it is stored like the others. Separators in a row
    // store nothing: "a, b" gives "a" and "b", without an empty entry between them.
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
    for (const auto& [key, option] : kKeyTable) {
        // Each table key is followed by a separator because the AllowedOrigins key, added after
        // the loop, closes the list.
        known += std::string(key) + ", ";
        if (!settings.GetString(kSection, key, "").empty()) anyKnown = true;
    }
    known += kAllowedOriginsKey;
    if (!settings.GetString(kSection, kAllowedOriginsKey, "").empty()) anyKnown = true;

    // One known key with a value is enough to keep this warning away, so a misspelt key beside a
    // valid one is not reported here. A file with only blanks and comments is not reported either.
    if (!anyKnown && HasContent(m_Path)) {
        std::string what;
        bool sectionFound = false;
        const std::vector<std::string> sections = settings.GetSectionNames();
        for (const std::string& name : sections) {
            // Letter case is ignored, so a header that differs only in case counts as found and
            // the message lists its keys instead.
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
            // Also reached when a known key is present but empty, since the check above looks at
            // values and not at names.
            const std::vector<std::string> keys = settings.GetKeyNames(kSection);
            what = "sets none of " + known + " in section [" + kSection + "] (" +
                   (keys.empty() ? std::string("no keys found") : "keys found: " + ListOf(keys)) +
                   ")";
        }
        warnings.push_back("WARNING: the settings file " + m_Path + " " + what +
                           "; using the built-in settings instead: listening on " +
                           kDefaultListeningPorts + " only, without TLS or access list.");
    }

    // Compares the raw entry with its cut form; a difference means something was cut off, and the
    // message shows both.
    for (const std::string& entry : OriginEntries()) {
        const std::string origin = OriginPart(entry);
        if (origin == entry) continue;
        warnings.push_back("WARNING: the AllowedOrigins entry \"" + entry + "\" in section [" +
                           kSection + "] of " + m_Path +
                           " has a path, query or trailing slash, which a browser's Origin "
                           "never has; it is compared as \"" +
                           origin + "\". Write the origin alone (scheme://host[:port]).");
    }

    std::string ports = settings.GetString(kSection, "ListeningPorts", "");
    // The same fallback as in BuildOptions, so the check looks at the ports the server is given.
    if (ports.empty()) ports = kDefaultListeningPorts;
    const std::vector<ListeningPort> entries = ParseListeningPorts(ports);
    const bool allParse =
        std::all_of(entries.begin(), entries.end(), [](const auto& e) { return IsWellFormed(e); });
    // One malformed entry silences the warning for the whole list. The origins count as set as
    // soon as one entry exists, whatever it holds.
    if (AllowedOrigins().empty() && allParse) {
        std::string open;
        for (const ListeningPort& entry : entries) {
            // Only entries reachable from other machines are named; if none remains, the text
            // stays empty and no warning is added.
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

}  // namespace QNM::Service
