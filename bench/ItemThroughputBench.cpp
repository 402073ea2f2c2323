// Item throughput through the running service: the simulated scanner feeds at full speed with
// its rendered cheque images, and a client answers every event request the moment it arrives.
// Reports items per second, MB per second of frames received and the service's peak resident
// memory, and compares the time per item with sending the same frames through a bare CivetWeb
// echo server (bare_echo_server) in the same run.
//
// usage: item_throughput_bench [path/to/TavrixRemoteService] [items]
#include <CivetServer.h>
#include <civetweb.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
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

// What the client has seen; guarded by Session::m_Mutex.
struct Counts {
    long frames = 0;
    long long bytes = 0;
    long itemFrames = 0;  // item output and item in pocket
    long itemsInPocket = 0;
    long changeOptions = 0;
    long readyToFeed = 0;
    long feedingStopped = 0;
    std::string lastResult;
};

// A client that answers every event request at once and keeps the frames of the first items.
class Session {
public:
    Session(int port, std::size_t framesToKeep) : m_FramesToKeep(framesToKeep) {
        char error[256] = {0};
        for (int attempt = 0; attempt < 600 && m_Connection == nullptr; ++attempt) {
            m_Connection =
                mg_connect_websocket_client("127.0.0.1", port, 0, error, sizeof error, "/", nullptr,
                                            &Session::OnData, nullptr, this);
            if (m_Connection == nullptr)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (m_Connection == nullptr) {
            std::fprintf(stderr, "cannot connect to port %d: %s\n", port, error);
            std::exit(1);
        }
    }
    ~Session() { mg_close_connection(m_Connection); }

    void Send(const std::string& text) {
        std::lock_guard lock(m_WriteMutex);
        mg_websocket_client_write(m_Connection, MG_WEBSOCKET_OPCODE_TEXT, text.data(), text.size());
    }
    std::string Call(const std::string& method, const std::string& params = "") {
        const long id = ++m_NextId;
        std::string request =
            R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + "\"";
        if (!params.empty()) request += R"(,"params":)" + params;
        request += "}";
        const std::string prefix = R"({"id":)" + std::to_string(id) + ",";
        std::unique_lock lock(m_Mutex);
        m_Waiting = prefix;
        m_Answer.clear();
        lock.unlock();
        Send(request);
        lock.lock();
        m_Changed.wait(lock, [&] { return !m_Answer.empty(); });
        m_Waiting.clear();
        return m_Answer;
    }
    template <class Predicate>
    void WaitUntil(Predicate done) {
        std::unique_lock lock(m_Mutex);
        m_Changed.wait(lock, [&] { return done(m_Counts); });
    }
    Counts Snapshot() {
        std::lock_guard lock(m_Mutex);
        return m_Counts;
    }
    std::vector<std::string> TakeKeptFrames() {
        std::lock_guard lock(m_Mutex);
        return std::move(m_Kept);
    }

private:
    static int OnData(mg_connection*, int bits, char* data, size_t length, void* self) {
        if ((bits & 0x0F) != MG_WEBSOCKET_OPCODE_TEXT) return 1;
        static_cast<Session*>(self)->OnText(std::string_view(data, length));
        return 1;
    }

    void OnText(std::string_view text) {
        const std::string_view head = text.substr(0, 120);
        const auto method = head.find(R"("method":")");
        if (method != std::string_view::npos) {
            // An event request: {"jsonrpc":"2.0","method":"NAME","id":N,"params":...}
            const auto nameStart = method + 10;
            const auto nameEnd = head.find('"', nameStart);
            const std::string_view name = head.substr(nameStart, nameEnd - nameStart);
            const auto idStart = head.find(R"("id":)", nameEnd) + 5;
            const auto idEnd = head.find(',', idStart);
            Send(R"({"jsonrpc":"2.0","id":)" + std::string(head.substr(idStart, idEnd - idStart)) +
                 R"(,"result":"ok"})");
            std::lock_guard lock(m_Mutex);
            ++m_Counts.frames;
            m_Counts.bytes += static_cast<long long>(text.size());
            const bool itemFrame =
                name == "TransportSetItemOutput" || name == "TransportItemInPocket";
            if (itemFrame) ++m_Counts.itemFrames;
            if (name == "TransportItemInPocket") ++m_Counts.itemsInPocket;
            if (name == "TransportChangeOptions") ++m_Counts.changeOptions;
            if (name == "TransportReadyToFeed") ++m_Counts.readyToFeed;
            if (name == "TransportFeedingStopped") ++m_Counts.feedingStopped;
            if (m_Kept.size() < m_FramesToKeep && m_Counts.itemsInPocket > 0)
                m_Kept.emplace_back(text);
            m_Changed.notify_all();
            return;
        }
        std::lock_guard lock(m_Mutex);
        if (!m_Waiting.empty() && text.substr(0, m_Waiting.size()) == m_Waiting) {
            const auto result = text.find(R"("result":")");
            m_Answer = result == std::string_view::npos
                           ? std::string("(error)")
                           : std::string(text.substr(result + 10, text.size() - result - 12));
            m_Changed.notify_all();
        }
    }

    mg_connection* m_Connection = nullptr;
    std::mutex m_WriteMutex;  // one writer at a time on the connection
    std::mutex m_Mutex;       // guards everything below
    std::condition_variable m_Changed;
    Counts m_Counts;
    std::string m_Waiting;
    std::string m_Answer;
    std::vector<std::string> m_Kept;
    const std::size_t m_FramesToKeep;
    long m_NextId = 0;  // main thread only
};

// Sends each frame to the echo server and waits for it to come back, one at a time.
double EchoSeconds(int port, const std::vector<std::string>& frames, int rounds) {
    struct Echo {
        std::mutex mutex;
        std::condition_variable arrived;
        long received = 0;
    } echo;
    char error[256] = {0};
    mg_connection* connection = nullptr;
    for (int attempt = 0; attempt < 600 && connection == nullptr; ++attempt) {
        connection = mg_connect_websocket_client(
            "127.0.0.1", port, 0, error, sizeof error, "/", nullptr,
            [](mg_connection*, int bits, char*, size_t, void* self) -> int {
                if ((bits & 0x0F) != MG_WEBSOCKET_OPCODE_TEXT) return 1;
                auto* e = static_cast<Echo*>(self);
                std::lock_guard lock(e->mutex);
                ++e->received;
                e->arrived.notify_all();
                return 1;
            },
            nullptr, &echo);
        if (connection == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (connection == nullptr) {
        std::fprintf(stderr, "echo server: %s\n", error);
        std::exit(1);
    }
    long expected = 0;
    const auto start = Clock::now();
    for (int round = 0; round < rounds; ++round) {
        for (const std::string& frame : frames) {
            mg_websocket_client_write(connection, MG_WEBSOCKET_OPCODE_TEXT, frame.data(),
                                      frame.size());
            std::unique_lock lock(echo.mutex);
            echo.arrived.wait(lock, [&] { return echo.received > expected; });
            ++expected;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    mg_close_connection(connection);
    return seconds;
}

pid_t StartService(const std::string& executable, int port, const std::string& folder) {
    const std::string settings = folder + "/data/Veltrana/Tavrix/Tavrix Remote";
    const std::string simulator = folder + "/data/Veltrana/Tavrix/Simulator";
    std::filesystem::create_directories(settings);
    std::filesystem::create_directories(simulator);
    std::filesystem::create_directories(folder + "/programs");
    std::ofstream(settings + "/TavrixServerConfig.ini")
        << "[Server Connection]\nListeningPorts=127.0.0.1:" << port << "\n";
    std::ofstream(simulator + "/GenericOptions.ini")
        << "[Simulator]\nFeedRate=0\nHopperItems=-1\nIqaFailurePercent=0\n";
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("TAVRIX_COMMON_DATA_DIR", (folder + "/data").c_str(), 1);
        ::setenv("TAVRIX_PROGRAM_FILES_DIR", (folder + "/programs").c_str(), 1);
        ::setenv("TAVRIX_SHM_NAMESPACE", ("itembench" + std::to_string(::getpid())).c_str(), 1);
        std::freopen("/dev/null", "w", stdout);
        ::execl(executable.c_str(), executable.c_str(), static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    return child;
}

long PeakResidentKiB(pid_t process) {
    std::ifstream status("/proc/" + std::to_string(process) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string executable =
        argc > 1 ? argv[1]
                 : (std::filesystem::path(argv[0]).parent_path() / "TavrixRemoteService").string();
    const long items = argc > 2 ? std::atol(argv[2]) : 1000;
    mg_init_library(0);

    char pattern[] = "/tmp/tavrix-itembench-XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    const int servicePort = FreePort();
    const pid_t service = StartService(executable, servicePort, folder);

    constexpr long kWarmUpItems = 20;
    constexpr std::size_t kFramesKept = 400;  // about 100 items' frames for the echo run
    Session session(servicePort, kFramesKept);
    std::fprintf(stderr, "connected\n");
    for (int attempt = 0;; ++attempt) {
        const std::string state = session.Call("GetTransportState");
        if (state == "0") break;
        if (attempt == 100) std::fprintf(stderr, "the driver state stays %s\n", state.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::fprintf(stderr, "driver at rest\n");
    session.Call("StartUp");
    session.WaitUntil([](const Counts& c) { return c.changeOptions >= 1; });
    session.Call("EnableOptions");
    session.WaitUntil([](const Counts& c) { return c.readyToFeed >= 1; });
    session.Call("StartFeeding", R"({"Source":0,"Count":)" + std::to_string(kWarmUpItems) + "}");
    session.WaitUntil([](const Counts& c) { return c.feedingStopped >= 1 && c.readyToFeed >= 2; });

    std::fprintf(stderr, "warmed up\n");
    const Counts before = session.Snapshot();
    const auto start = Clock::now();
    session.Call("StartFeeding", R"({"Source":0,"Count":)" + std::to_string(items) + "}");
    session.WaitUntil([](const Counts& c) { return c.feedingStopped >= 2; });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const Counts after = session.Snapshot();
    const long peakKiB = PeakResidentKiB(service);

    session.Call("ShutDown");
    std::vector<std::string> frames = session.TakeKeptFrames();

    // The same frames through the bare echo server (configured like the service), in its own
    // process as the service is: every event frame of the kept items.
    const int echoPort = FreePort();
    const std::string echoExecutable =
        (std::filesystem::path(executable).parent_path() / "bare_echo_server").string();
    const pid_t echoServer = ::fork();
    if (echoServer == 0) {
        const std::string port = std::to_string(echoPort);
        ::execl(echoExecutable.c_str(), echoExecutable.c_str(), port.c_str(),
                static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    long keptItems = 0;
    long long keptBytes = 0;
    for (const std::string& frame : frames) {
        keptBytes += static_cast<long long>(frame.size());
        if (frame.find(R"("method":"TransportItemInPocket")") != std::string::npos) ++keptItems;
    }
    const int rounds = 3;
    const double echoSeconds = EchoSeconds(echoPort, frames, rounds);

    const long fed = after.itemsInPocket - before.itemsInPocket;
    const double megabytes = static_cast<double>(after.bytes - before.bytes) / 1e6;
    const double serviceMsPerItem = seconds * 1000.0 / static_cast<double>(fed);
    const double echoMsPerItem =
        echoSeconds * 1000.0 / static_cast<double>(keptItems * rounds > 0 ? keptItems * rounds : 1);
    std::printf("items fed and answered:         %ld in %.2f s\n", fed, seconds);
    std::printf("items per second:               %.1f (aim >= 200)\n", fed / seconds);
    std::printf("MB per second (frames received): %.1f (%.3f MB per item)\n", megabytes / seconds,
                megabytes / static_cast<double>(fed));
    std::printf("service peak resident memory:   %.1f MB\n", peakKiB / 1024.0);
    std::printf("time per item, service:         %.3f ms\n", serviceMsPerItem);
    std::printf("time per item, bare echo:       %.3f ms (%ld items, %.1f MB of frames)\n",
                echoMsPerItem, keptItems, static_cast<double>(keptBytes) / 1e6);
    std::printf("service / echo:                 %.2fx (aim <= 3x)\n",
                serviceMsPerItem / echoMsPerItem);

    ::kill(echoServer, SIGTERM);
    ::kill(service, SIGTERM);
    int status = 0;
    ::waitpid(echoServer, &status, 0);
    ::waitpid(service, &status, 0);
    std::filesystem::remove_all(folder);
    return 0;
}
