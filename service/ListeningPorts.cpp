/*
 * Takes a comma-separated port list apart and answers questions about single entries. Parsing
 * rejects nothing: a malformed item still becomes an entry, and callers must ask IsWellFormed
 * before they turn its port into a number.
 */
#include "service/ListeningPorts.h"

#include "support/StringHelpers.h"

namespace QNM::Service {

using Util::EqualsNoCase;

namespace {

std::string Trim(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    std::size_t first = 0;
    while (first < text.size() && (text[first] == ' ' || text[first] == '\t')) ++first;
    return text.substr(first);
}

}  // namespace

bool IsWellFormed(const ListeningPort& entry) {
    if (entry.port.empty() || entry.port.size() > 5) return false;
    if (entry.port.find_first_not_of("0123456789") != std::string::npos) return false;
    return entry.host.find_first_of(";/ \t") == std::string::npos;
}

std::vector<ListeningPort> ParseListeningPorts(const std::string& text) {
    std::vector<ListeningPort> entries;
    std::size_t start = 0;
    // After the last item, start is one past the size, which ends the loop; a trailing comma gives
    // one more, empty item, which is skipped.
    while (start <= text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        std::string item = Trim(text.substr(start, comma - start));
        start = comma + 1;
        if (item.empty()) continue;
        ListeningPort entry;
        // The suffix and the "+" come off first, so that only host and port are left to split.
        if (item.back() == 's' || item.back() == 'r') {
            entry.tls = item.back() == 's';
            entry.redirect = item.back() == 'r';
            item.pop_back();
        }
        if (!item.empty() && item.front() == '+') {
            entry.bothFamilies = true;
            item.erase(0, 1);
        }
        const std::size_t colon = item.rfind(':');
        const std::size_t bracket = item.rfind(']');
        // A colon inside brackets belongs to an IPv6 address: "[::1]:8443s" gives host "[::1]",
        // port "8443" and TLS, whereas "[::1]" alone lands in the port and fails IsWellFormed.
        if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
            entry.host = item.substr(0, colon);
            entry.port = item.substr(colon + 1);
        } else {
            entry.port = item;
        }
        entries.push_back(entry);
    }
    return entries;
}

bool IsLoopbackOnly(const ListeningPort& entry) {
    const std::string& host = entry.host;
    // No host means every address, so it is not loopback only.
    if (host.empty()) return false;
    return host.rfind("127.", 0) == 0 || host == "[::1]" || host == "::1" ||
           EqualsNoCase(host, "localhost");
}

std::string UrlHost(const ListeningPort& entry) {
    if (!entry.host.empty()) return entry.host;
    return entry.bothFamilies ? "[::]" : "0.0.0.0";
}

}  // namespace QNM::Service
