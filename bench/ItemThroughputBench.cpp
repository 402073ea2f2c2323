// Item throughput through the running service: the simulated scanner feeds at full speed with
// its rendered cheque images, and a client answers every event request the moment it arrives.
// Reports items per second, MB per second of frames received and the service's peak resident
// memory, and compares the time per item with sending the same frames through a bare CivetWeb
// echo server (bare_echo_server) in the same run.
//
// usage: item_throughput_bench [path/to/TavrixRemoteService] [items]
#include <rapidjson/document.h>
#include <signal.h>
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
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/BenchProcess.h"
#include "bench/BenchWebSocketClient.h"
#include "driver/abi/TavrixDriver.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench::FreePort;
using bench::RawWebSocket;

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
    explicit Session(int port)
        : m_Socket(port), m_FramesToKeep(0), m_Reader([this] { ReadLoop(); }) {}
    ~Session() {
        m_Socket.ShutDownReading();
        m_Reader.join();
    }

    void Send(const std::string& text) { m_Socket.SendText(text); }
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
    // Keeps the next `count` event frames, from now on.
    void KeepFrames(std::size_t count) {
        std::lock_guard lock(m_Mutex);
        m_Kept.clear();
        m_FramesToKeep = count;
    }
    std::vector<std::string> TakeKeptFrames() {
        std::lock_guard lock(m_Mutex);
        return std::move(m_Kept);
    }

private:
    void ReadLoop() {
        try {
            for (;;) {
                const std::string text = m_Socket.ReadText();
                OnText(text);
            }
        } catch (const std::exception&) {
            // the connection was closed
        }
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
            if (m_Kept.size() < m_FramesToKeep) m_Kept.emplace_back(text);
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

    RawWebSocket m_Socket;
    std::mutex m_Mutex;  // guards everything below
    std::condition_variable m_Changed;
    Counts m_Counts;
    std::string m_Waiting;
    std::string m_Answer;
    std::vector<std::string> m_Kept;
    std::size_t m_FramesToKeep;
    long m_NextId = 0;     // main thread only
    std::thread m_Reader;  // last: starts once everything above exists
};

// Sends each frame to the echo server and waits for it to come back, one at a time.
double EchoSeconds(int port, const std::vector<std::string>& frames, int rounds) {
    RawWebSocket echo(port);
    const auto start = Clock::now();
    for (int round = 0; round < rounds; ++round) {
        for (const std::string& frame : frames) {
            echo.SendText(frame);
            if (echo.ReadText().size() != frame.size()) throw std::runtime_error("echo differs");
        }
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Decodes Base64, skipping line breaks.
std::string DecodeBase64(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (char c : text) {
        const int v = value(c);
        if (v < 0) continue;
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

// Writes the images of every item output frame into `folder` as image sets the simulator
// reads (<set>_<Front|Rear>_<Bitonal|Grayscale|Color>.<tif|jpg>); the number of sets.
int SaveImageSets(const std::vector<std::string>& frames, const std::string& folder) {
    std::filesystem::create_directories(folder);
    int sets = 0;
    for (const std::string& frame : frames) {
        if (frame.find(R"("method":"TransportSetItemOutput")") == std::string::npos) continue;
        rapidjson::Document document;
        if (document.Parse(frame.c_str()).HasParseError()) continue;
        const auto& images = document["params"]["ImageBase64"];
        ++sets;
        for (const char* side : {"Front", "Rear"}) {
            for (const char* colour : {"Bitonal", "Grayscale", "Color"}) {
                const auto& text = images[side][colour];
                const std::string bytes =
                    DecodeBase64(std::string_view(text.GetString(), text.GetStringLength()));
                if (bytes.empty()) continue;
                char name[128];
                std::snprintf(name, sizeof name, "/%04d_%s_%s.%s", sets, side, colour,
                              std::strcmp(colour, "Bitonal") == 0 ? "tif" : "jpg");
                std::ofstream(folder + name, std::ios::binary) << bytes;
            }
        }
    }
    return sets;
}

// The service with the simulator feeding at full speed from a hopper that never empties.
pid_t StartService(const std::string& executable, int port, const std::string& folder) {
    const std::string simulator = folder + "/data/Veltrana/Tavrix/Simulator";
    std::filesystem::create_directories(simulator);
    std::ofstream(simulator + "/GenericOptions.ini")
        << "[Simulator]\nFeedRate=0\nHopperItems=-1\nIqaFailurePercent=0\n";
    return bench::StartService(executable, port, folder, "itembench");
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

    char pattern[] = "/tmp/tavrix-itembench-XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    const int servicePort = FreePort();
    const pid_t service = StartService(executable, servicePort, folder);

    constexpr long kWarmUpItems = 20;
    constexpr std::size_t kFramesKept = 400;  // about 100 items' frames for the echo run
    Session session(servicePort);
    for (int attempt = 0;; ++attempt) {
        const std::string state = session.Call("GetTransportState");
        if (state == std::to_string(TAVRIX_STATE_SHUT_DOWN)) break;
        if (attempt == 100) std::fprintf(stderr, "the driver state stays %s\n", state.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    session.Call("StartUp");
    session.WaitUntil([](const Counts& c) { return c.changeOptions >= 1; });
    session.Call("EnableOptions");
    session.WaitUntil([](const Counts& c) { return c.readyToFeed >= 1; });
    session.KeepFrames(kWarmUpItems * 4);
    session.Call("StartFeeding", R"({"Source":0,"Count":)" + std::to_string(kWarmUpItems) + "}");
    session.WaitUntil([](const Counts& c) { return c.feedingStopped >= 1 && c.readyToFeed >= 2; });
    const std::string imageFolder = folder + "/images";
    const int imageSets = SaveImageSets(session.TakeKeptFrames(), imageFolder);

    struct Run {
        long items;
        double seconds;
        double megabytes;
    };
    // Feeds `items` and waits until the transport is ready to feed again.
    auto feed = [&] {
        const Counts before = session.Snapshot();
        const auto start = Clock::now();
        session.Call("StartFeeding", R"({"Source":0,"Count":)" + std::to_string(items) + "}");
        session.WaitUntil([&](const Counts& c) {
            return c.feedingStopped > before.feedingStopped && c.readyToFeed > before.readyToFeed;
        });
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const Counts after = session.Snapshot();
        return Run{after.itemsInPocket - before.itemsInPocket, seconds,
                   static_cast<double>(after.bytes - before.bytes) / 1e6};
    };

    // 1. Images rendered by the simulator for every item (its drawing and encoding included).
    const Run rendered = feed();

    // 2. The same kind of images, read from files: the path of the service without the
    //    simulator's drawing. Options are changed and enabled again.
    if (session.Call("PrepareToChangeOptions") != "true") {
        std::fprintf(stderr, "the options cannot be changed\n");
        return 1;
    }
    session.WaitUntil([](const Counts& c) { return c.changeOptions >= 2; });
    session.Call(
        "SetGenericOption",
        R"({"SectionName":"Simulator","ValueName":"ImageFolder","Value":")" + imageFolder + "\"}");
    const long readyBefore = session.Snapshot().readyToFeed;
    session.Call("EnableOptions");
    session.WaitUntil([&](const Counts& c) { return c.readyToFeed > readyBefore; });
    session.KeepFrames(kFramesKept);
    const Run fromFiles = feed();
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
    const double echoMsPerItem =
        echoSeconds * 1000.0 / static_cast<double>(keptItems * rounds > 0 ? keptItems * rounds : 1);

    auto report = [&](const char* title, const Run& run) {
        const double msPerItem = run.seconds * 1000.0 / static_cast<double>(run.items);
        std::printf("%s\n", title);
        std::printf("  items per second:     %.1f (%ld items in %.2f s; aim >= 200)\n",
                    static_cast<double>(run.items) / run.seconds, run.items, run.seconds);
        std::printf("  MB per second:        %.1f (%.3f MB of frames per item)\n",
                    run.megabytes / run.seconds, run.megabytes / static_cast<double>(run.items));
        std::printf("  time per item:        %.3f ms = %.2fx the bare echo (aim <= 3x)\n",
                    msPerItem, msPerItem / echoMsPerItem);
    };
    report("images rendered by the simulator:", rendered);
    report("the same images read from files by the simulator:", fromFiles);
    std::printf("bare echo of the same frames: %.3f ms per item (%ld items, %.1f MB of frames)\n",
                echoMsPerItem, keptItems, static_cast<double>(keptBytes) / 1e6);
    std::printf("image sets written: %d; service peak resident memory: %.1f MB\n", imageSets,
                peakKiB / 1024.0);

    ::kill(echoServer, SIGTERM);
    ::kill(service, SIGTERM);
    int status = 0;
    ::waitpid(echoServer, &status, 0);
    ::waitpid(service, &status, 0);
    std::filesystem::remove_all(folder);
    return 0;
}
