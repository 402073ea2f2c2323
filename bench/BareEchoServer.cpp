// A bare CivetWeb WebSocket server that echoes every text frame, configured like the service
// (one worker, no Nagle delay): the baseline for the service's round trips.
// Usage: bare_echo_server PORT
#include <CivetServer.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

namespace {

class EchoHandler : public CivetWebSocketHandler {
public:
    bool handleData(CivetServer*, mg_connection* connection, int bits, char* data,
                    size_t length) override {
        const int opcode = bits & 0x0F;
        if (opcode == MG_WEBSOCKET_OPCODE_TEXT) {
            mg_websocket_write(connection, MG_WEBSOCKET_OPCODE_TEXT, data, length);
        } else if (opcode == MG_WEBSOCKET_OPCODE_CONNECTION_CLOSE) {
            return false;
        }
        return true;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    const std::vector<std::string> options = {
        "listening_ports", std::string("127.0.0.1:") + argv[1],
        "num_threads",     "1",
        "tcp_nodelay",     "1"};
    EchoHandler handler;
    CivetServer server(options);
    server.addWebSocketHandler("", handler);
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}
