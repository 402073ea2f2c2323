// Round trips through the running service: a method that reaches the driver thread
// ("GetTransportState") against one the service answers itself ("GetInfo" for the server
// version) and against a bare CivetWeb echo server, one at a time (median) and with 64
// requests in flight (throughput).
//
// usage: driver_roundtrip_bench [path/to/TavrixRemoteService] [round trips]
#include <CivetServer.h>
#include <civetweb.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchProcess.h"
#include "bench/BenchWebSocketClient.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench::FreePort;
using bench::RawWebSocket;

// The reference: a WebSocket server that sends every text frame back.
class EchoHandler : public CivetWebSocketHandler {
public:
    // The low four bits of the flags hold the opcode. Returning true keeps the connection open.
    bool handleData(CivetServer*, mg_connection* connection, int bits, char* data,
                    size_t length) override {
        if ((bits & 0x0F) == MG_WEBSOCKET_OPCODE_TEXT)
            mg_websocket_write(connection, MG_WEBSOCKET_OPCODE_TEXT, data, length);
        return true;
    }
};

struct Figures {
    double medianMicroseconds;
    double perSecondWith64;
};

// Measures one server over a connection of its own, first strictly one request at a time, then
// with a constant number outstanding. The next text frame counts as the answer, without a look at
// its id or content, so the request has to draw exactly one text frame each time.
Figures Measure(int port, const std::string& request, int roundTrips) {
    RawWebSocket client(port);
    // These round trips are not recorded, so the costs of the first requests stay out of the
    // samples.
    for (int i = 0; i < 200; ++i) {  // warm-up
        client.SendText(request);
        client.ReadText();
    }
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(roundTrips));
    for (int i = 0; i < roundTrips; ++i) {
        const auto start = Clock::now();
        client.SendText(request);
        client.ReadText();
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    // nth_element puts only the middle sample in its sorted place, which is all the median needs.
    std::nth_element(samples.begin(), samples.begin() + static_cast<long>(samples.size() / 2),
                     samples.end());
    const double median = samples[samples.size() / 2];

    constexpr int kInFlight = 64;
    const long total = roundTrips * 4L;
    const auto start = Clock::now();
    // Fills the window; from then on each answer received releases one more request, so 64 stay in
    // flight until the last ones drain.
    for (int i = 0; i < kInFlight; ++i) client.SendText(request);
    for (long received = 0; received < total; ++received) {
        client.ReadText();
        // Stops sending once enough requests are out. With 5000 round trips total is 20000: 64 are
        // sent up front and 19936 here, so no answer is left unread and no read waits for a
        // missing one.
        if (received + kInFlight < total) client.SendText(request);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {median, static_cast<double>(total) / seconds};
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

    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char pattern[] = "/tmp/tavrix-bench-XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    const int servicePort = FreePort();
    const pid_t service = bench::StartService(executable, servicePort, folder, "bench");

    // Both requests can keep a fixed id because Measure does not match answers to requests.
    const std::string local =
        R"({"jsonrpc":"2.0","id":1,"method":"GetInfo","params":{"SectionName":"Version","ValueName":"TavrixServer"}})";
    const std::string driver = R"({"jsonrpc":"2.0","id":2,"method":"GetTransportState"})";

    Figures echoFigures{};
    Figures localFigures{};
    Figures driverFigures{};
    try {
        // The echo server gets the same text as the service's own method, so those two rows differ
        // in the server's work and its answer, not in the request. The first connection to the
        // service also waits for it to start, before any timing begins.
        echoFigures = Measure(echoPort, local, roundTrips);
        localFigures = Measure(servicePort, local, roundTrips);
        driverFigures = Measure(servicePort, driver, roundTrips);
    } catch (const std::exception& error) {
        // The child is reaped before its folder is removed, so it can no longer be using the files
        // there. The normal path below keeps the same order.
        std::fprintf(stderr, "client: %s\n", error.what());
        ::kill(service, SIGTERM);
        ::waitpid(service, nullptr, 0);
        std::filesystem::remove_all(folder);
        return 1;
    }

    std::printf("%-44s %12s %14s\n", "", "median (us)", "64 in flight/s");
    std::printf("%-44s %12.1f %14.0f\n", "bare CivetWeb echo", echoFigures.medianMicroseconds,
                echoFigures.perSecondWith64);
    std::printf("%-44s %12.1f %14.0f\n", "service, answered itself (GetInfo version)",
                localFigures.medianMicroseconds, localFigures.perSecondWith64);
    std::printf("%-44s %12.1f %14.0f\n", "service, through the driver (GetTransportState)",
                driverFigures.medianMicroseconds, driverFigures.perSecondWith64);
    // Both ratios compare the one-at-a-time medians, not the throughput. A driver median of 100 us
    // against 80 us for the service's own answer prints 1.25x, just within the aim; the aims are
    // only printed and do not affect the exit code.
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
