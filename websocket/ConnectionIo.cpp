#include "websocket/ConnectionIo.h"

#include <civetweb.h>

namespace {

class ServerIo final : public ConnectionIo {
public:
    const char* Header(const mg_connection* connection, const char* name) override {
        return mg_get_header(connection, name);
    }
    int WriteRaw(mg_connection* connection, const char* data, std::size_t size) override {
        mg_lock_connection(connection);
        const int written = mg_write(connection, data, size);
        mg_unlock_connection(connection);
        return written;
    }
    int WriteFrame(mg_connection* connection, int opcode, const char* data,
                   std::size_t size) override {
        return mg_websocket_write(connection, opcode, data, size);
    }
};

}  // namespace

ConnectionIo& ServerConnectionIo() {
    static ServerIo io;
    return io;
}
