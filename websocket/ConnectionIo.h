// What the WebSocket handler does with a connection of the embedded server: read a request
// header and write bytes and frames. The embedded server's own functions by default; tests hand
// the handler a stand-in that records what would have gone out.
#pragma once

#include <cstddef>
#include <string>

struct mg_connection;

namespace QNM::WebSocket {

class ConnectionIo {
public:
    virtual ~ConnectionIo() = default;

    // The request header's value, or null when the request has none.
    virtual const char* Header(const mg_connection* connection, const char* name) = 0;
    // Raw bytes (an HTTP answer, or frames the handler composed itself), written while the
    // connection's lock is held; the count written, or a negative value.
    virtual int WriteRaw(mg_connection* connection, const char* data, std::size_t size) = 0;
    // One final frame with this opcode, framed by the server; the payload count written, or a
    // negative value.
    virtual int WriteFrame(mg_connection* connection, int opcode, const char* data,
                           std::size_t size) = 0;
    // The peer's address and port ("127.0.0.1:50312", "[::1]:50312"); empty when unknown.
    virtual std::string PeerAddress(const mg_connection* /*connection*/) { return {}; }
};

// The embedded server's functions.
ConnectionIo& ServerConnectionIo();

}  // namespace QNM::WebSocket
