// The embedded server's "listening_ports" text taken apart into its entries, so that the
// start-up messages can name each address and port, and whether it is a loopback one.
#pragma once

#include <string>
#include <vector>

namespace QNM::Service {

struct ListeningPort {
    std::string host;       // as written ("127.0.0.1", "[::1]", "localhost"); empty: every address
    std::string port;       // as written
    bool tls = false;       // "s" after the port
    bool redirect = false;  // "r" after the port: answers with a redirect to a TLS port
    bool bothFamilies = false;  // "+" before the port: every IPv4 and IPv6 address
};

// The entries of a "listening_ports" text (separated by commas), in order.
std::vector<ListeningPort> ParseListeningPorts(const std::string& text);

// Whether the entry reads as an address and port the server can take: the port is 1 to 5
// digits and the host has no separator the server does not know (a ";" for a ",").
bool IsWellFormed(const ListeningPort& entry);

// Whether the entry listens on a loopback address only.
bool IsLoopbackOnly(const ListeningPort& entry);

// The address as a URL shows it: the host as written, "0.0.0.0" for every IPv4 address, "[::]"
// for every IPv4 and IPv6 address.
std::string UrlHost(const ListeningPort& entry);

}  // namespace QNM::Service
