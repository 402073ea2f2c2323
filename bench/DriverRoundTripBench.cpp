// Round trips through the running service: a method that reaches the driver thread
// ("GetTransportState") against one the service answers itself ("GetInfo" for the server
// version) and against a bare CivetWeb echo server, one at a time (median) and with 64
// requests in flight (throughput).
//
// usage: driver_roundtrip_bench [path/to/TavrixRemoteService] [round trips]
#include <CivetServer.h>
#include <civetweb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(s);
    return ntohs(address.sin_port);
}

// The reference: a WebSocket server that sends every text frame back.
class EchoHandler : public CivetWebSocketHandler {
public:
    bool handleData(CivetServer*, mg_connection* connection, int bits, char* data,
                    size_t length) override {
        if ((bits & 0x0F) == MG_WEBSOCKET_OPCODE_TEXT)
            mg_websocket_write(connection, MG_WEBSOCKET_OPCODE_TEXT, data, length);
        return true;
    }
};

// A minimal blocking WebSocket client: one socket, masked text frames out, frames in.
class Client {
public:
    explicit Client(int port) {
        for (int attempt = 0; attempt < 600; ++attempt) {
            m_Socket = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(m_Socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                break;
            ::close(m_Socket);
            m_Socket = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (m_Socket < 0) Fail("cannot connect");
        int one = 1;
        ::setsockopt(m_Socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const std::string handshake =
            "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
        WriteAll(handshake.data(), handshake.size());
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            char c;
            if (::recv(m_Socket, &c, 1, 0) != 1) Fail("handshake");
            head.push_back(c);
        }
        if (head.find(" 101 ") == std::string::npos) Fail("upgrade refused");
    }
    ~Client() { ::close(m_Socket); }

    void Send(const std::string& text) {
        std::string frame;
        frame.push_back(static_cast<char>(0x81));
        const std::size_t n = text.size();
        if (n < 126) {
            frame.push_back(static_cast<char>(0x80 | n));
        } else {
            frame.push_back(static_cast<char>(0x80 | 126));
            frame.push_back(static_cast<char>(n >> 8));
            frame.push_back(static_cast<char>(n & 0xFF));
        }
        const char mask[4] = {0x12, 0x34, 0x56, 0x78};
        frame.append(mask, 4);
        for (std::size_t i = 0; i < n; ++i)
            frame.push_back(static_cast<char>(text[i] ^ mask[i % 4]));
        WriteAll(frame.data(), frame.size());
    }

    // Reads frames until a text frame has arrived; pings are answered, others skipped.
    void ReceiveText() {
        for (;;) {
            unsigned char head[2];
            ReadAll(head, 2);
            std::uint64_t length = head[1] & 0x7F;
            if (length == 126) {
                unsigned char more[2];
                ReadAll(more, 2);
                length = (static_cast<std::uint64_t>(more[0]) << 8) | more[1];
            } else if (length == 127) {
                unsigned char more[8];
                ReadAll(more, 8);
                length = 0;
                for (unsigned char b : more) length = (length << 8) | b;
            }
            m_Payload.resize(length);
            if (length > 0) ReadAll(m_Payload.data(), length);
            const int opcode = head[0] & 0x0F;
            if (opcode == 1) return;
            if (opcode == 8) Fail("closed by the server");
        }
    }

private:
    [[noreturn]] static void Fail(const char* what) {
        std::fprintf(stderr, "client: %s\n", what);
        std::exit(1);
    }
    void WriteAll(const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::send(m_Socket, data, size, MSG_NOSIGNAL);
            if (n <= 0) Fail("send");
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }
    void ReadAll(void* buffer, std::size_t size) {
        auto* out = static_cast<char*>(buffer);
        while (size > 0) {
            const ssize_t n = ::recv(m_Socket, out, size, 0);
            if (n <= 0) Fail("recv");
            out += n;
            size -= static_cast<std::size_t>(n);
        }
    }

    int m_Socket = -1;
    std::vector<unsigned char> m_Payload;
};

struct Figures {
    double medianMicroseconds;
    double perSecondWith64;
};

Figures Measure(int port, const std::string& request, int roundTrips) {
    Client client(port);
    for (int i = 0; i < 200; ++i) {  // warm-up
        client.Send(request);
        client.ReceiveText();
    }
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(roundTrips));
    for (int i = 0; i < roundTrips; ++i) {
        const auto start = Clock::now();
        client.Send(request);
        client.ReceiveText();
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::nth_element(samples.begin(), samples.begin() + static_cast<long>(samples.size() / 2),
                     samples.end());
    const double median = samples[samples.size() / 2];

    constexpr int kInFlight = 64;
    const long total = roundTrips * 4L;
    const auto start = Clock::now();
    for (int i = 0; i < kInFlight; ++i) client.Send(request);
    for (long received = 0; received < total; ++received) {
        client.ReceiveText();
        if (received + kInFlight < total) client.Send(request);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {median, static_cast<double>(total) / seconds};
}

pid_t StartService(const std::string& executable, int port, const std::string& folder) {
    const std::string settings = folder + "/data/Veltrana/Tavrix/Tavrix Remote";
    std::filesystem::create_directories(settings);
    std::filesystem::create_directories(folder + "/programs");
    std::ofstream(settings + "/TavrixServerConfig.ini")
        << "[Server Connection]\nListeningPorts=127.0.0.1:" << port << "\n";
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("TAVRIX_COMMON_DATA_DIR", (folder + "/data").c_str(), 1);
        ::setenv("TAVRIX_PROGRAM_FILES_DIR", (folder + "/programs").c_str(), 1);
        ::setenv("TAVRIX_SHM_NAMESPACE", ("bench" + std::to_string(::getpid())).c_str(), 1);
        std::freopen("/dev/null", "w", stdout);
        ::execl(executable.c_str(), executable.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    return child;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string executable =
        argc > 1 ? argv[1]
                 : (std::filesystem::path(argv[0]).parent_path() / "TavrixRemoteService").string();
    const int roundTrips = argc > 2 ? std::atoi(argv[2]) : 5000;
    mg_init_library(0);

    const int echoPort = FreePort();
    const std::string echoPorts = "127.0.0.1:" + std::to_string(echoPort);
    std::vector<std::string> options = {"listening_ports", echoPorts, "num_threads", "1",
                                        "tcp_nodelay",     "1"};
    CivetServer echoServer(options);
    EchoHandler echo;
    echoServer.addWebSocketHandler("", echo);

    char pattern[] = "/tmp/tavrix-bench-XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    const int servicePort = FreePort();
    const pid_t service = StartService(executable, servicePort, folder);

    const std::string local =
        R"({"jsonrpc":"2.0","id":1,"method":"GetInfo","params":{"SectionName":"Version","ValueName":"TavrixServer"}})";
    const std::string driver = R"({"jsonrpc":"2.0","id":2,"method":"GetTransportState"})";

    const Figures echoFigures = Measure(echoPort, local, roundTrips);
    const Figures localFigures = Measure(servicePort, local, roundTrips);
    const Figures driverFigures = Measure(servicePort, driver, roundTrips);

    std::printf("%-44s %12s %14s\n", "", "median (us)", "64 in flight/s");
    std::printf("%-44s %12.1f %14.0f\n", "bare CivetWeb echo", echoFigures.medianMicroseconds,
                echoFigures.perSecondWith64);
    std::printf("%-44s %12.1f %14.0f\n", "service, answered itself (GetInfo version)",
                localFigures.medianMicroseconds, localFigures.perSecondWith64);
    std::printf("%-44s %12.1f %14.0f\n", "service, through the driver (GetTransportState)",
                driverFigures.medianMicroseconds, driverFigures.perSecondWith64);
    std::printf("driver / service-own round trip: %.2fx (aim <= 1.25x)\n",
                driverFigures.medianMicroseconds / localFigures.medianMicroseconds);
    std::printf("driver / bare echo round trip:   %.2fx (aim <= 2.5x)\n",
                driverFigures.medianMicroseconds / echoFigures.medianMicroseconds);

    ::kill(service, SIGTERM);
    int status = 0;
    ::waitpid(service, &status, 0);
    std::filesystem::remove_all(folder);
    mg_exit_library();
    return 0;
}
