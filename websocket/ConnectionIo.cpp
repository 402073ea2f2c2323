/*
 * Carries out the handler's connection operations with the embedded server library's functions.
 * One object without state serves every connection, so callers on different threads can share it.
 */
#include "websocket/ConnectionIo.h"

#include <civetweb.h>

#include <string>

namespace QNM::WebSocket {

namespace {

class ServerIo final : public ConnectionIo {
public:
    const char* Header(const mg_connection* connection, const char* name) override {
        return mg_get_header(connection, name);
    }
    int WriteRaw(mg_connection* connection, const char* data, std::size_t size) override {
        // mg_write does not take the connection's lock itself, while mg_websocket_write does.
        // Without it a ping from another thread could land in the middle of these bytes.
        mg_lock_connection(connection);
        const int written = mg_write(connection, data, size);
        mg_unlock_connection(connection);
        return written;
    }
    int WriteFrame(mg_connection* connection, int opcode, const char* data,
                   std::size_t size) override {
        return mg_websocket_write(connection, opcode, data, size);
    }
    std::string PeerAddress(const mg_connection* connection) override {
        const mg_request_info* request = mg_get_request_info(connection);
        if (request == nullptr || request->remote_addr[0] == '\0') return {};
        const std::string address = request->remote_addr;
        // An IPv6 address contains colons, so brackets keep the port apart: fe80::1 with port 8080
        // gives [fe80::1]:8080.
        const std::string host =
            address.find(':') != std::string::npos ? "[" + address + "]" : address;
        return host + ":" + std::to_string(request->remote_port);
    }
};

}  // namespace

ConnectionIo& ServerConnectionIo() {
    static ServerIo io;
    return io;
}

}  // namespace QNM::WebSocket
