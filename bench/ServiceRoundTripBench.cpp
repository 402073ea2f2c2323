// Round trips and throughput of the service against a bare CivetWeb echo server built from the
// same library, measured in one run with a small raw-socket WebSocket client, plus the
// service's idle memory. Run it from build/bin (beside TavrixRemoteService and
// bare_echo_server); a Release build gives the meaningful figures.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchWebSocketClient.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using bench::FreePort;
using bench::RawWebSocket;

// What one Measure yields: the two latencies come from its one-at-a-time phase, the rate from its
// pipelined phase.
struct Figures {
    double medianMicros = 0;
    double p99Micros = 0;
    double requestsPerSecond = 0;
};

// Runs three phases over one connection: warm-up, timed single round trips, then a pipelined
// stream. sequential must be at least 1, since the median is read from the samples, and pipelined
// at least 64, since the first 64 requests go out without a look at it.
Figures Measure(int port, const std::string& request, int sequential, int pipelined) {
    RawWebSocket socket(port);
    for (int i = 0; i < 2000; ++i) {  // warm-up
        socket.SendText(request);
        socket.ReadText();
    }
    std::vector<double> micros;
    micros.reserve(sequential);
    for (int i = 0; i < sequential; ++i) {
        const auto start = Clock::now();
        socket.SendText(request);
        socket.ReadText();
        micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(micros.begin(), micros.end());
    Figures figures;
    // Indexes into the sorted samples: of 20000, the median is number 10000 and the 99th
    // percentile number 19800, counted from 0.
    figures.medianMicros = micros[micros.size() / 2];
    figures.p99Micros = micros[micros.size() * 99 / 100];

    constexpr int kInFlight = 64;
    const auto start = Clock::now();
    int sent = 0;
    // Fills the window, then each answer lets one more request out, so 64 stay in flight. With
    // 100000 requests the last one leaves after answer 99936, and the remaining 64 answers are
    // only read.
    for (; sent < kInFlight; ++sent) socket.SendText(request);
    for (int received = 0; received < pipelined; ++received) {
        socket.ReadText();
        if (sent < pipelined) {
            socket.SendText(request);
            ++sent;
        }
    }
    figures.requestsPerSecond =
        pipelined / std::chrono::duration<double>(Clock::now() - start).count();
    return figures;
}

// Tries a connection on loopback and closes it at once without sending anything, so a server sees
// an empty connection from a successful probe.
bool Listening(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return ok;
}

// Returns the child's process id at once, without knowing whether the program could be run;
// WaitListening finds that out through the port. The entries of env are added to the inherited
// environment.
pid_t Start(const std::vector<std::string>& command, const std::vector<std::string>& env) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // putenv keeps the pointer instead of copying. The strings live in the child's own copy of
        // memory and last until execv replaces it.
        for (const std::string& entry : env) ::putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> argv;
        for (const std::string& part : command) argv.push_back(const_cast<char*>(part.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        // Reached only when execv has failed. _exit ends the child without running the exit
        // handlers or flushing the output buffers it inherited from the parent.
        std::perror("execv");
        ::_exit(127);
    }
    return pid;
}

void WaitListening(int port) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!Listening(port)) {
        // main catches this, so both children are still stopped when one does not come up.
        if (Clock::now() > deadline) throw std::runtime_error("server did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Asks the process to end and waits for it without a time limit, which also reaps it. Gives its
// exit code, or -1 when a signal ended it.
int Stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Resident memory of a process in kB: everything, and the part in shared-memory objects
// (/dev/shm: the log rings).
std::pair<long, long> ResidentKb(pid_t pid) {
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line;
    long total = 0;
    long shared = 0;
    bool inShm = false;
    while (std::getline(smaps, line)) {
        const std::string first = line.substr(0, line.find(' '));
        // In smaps a header line opens each mapping and its attribute lines follow. A header's
        // first word is an address range such as 7f12a000-7f13c000, only hex digits and a dash;
        // "Rss:" fails that test. inShm therefore holds for all lines up to the next header.
        const bool header = !first.empty() && first.find('-') != std::string::npos &&
                            first.find_first_not_of("0123456789abcdef-") == std::string::npos;
        if (header) {
            inShm = line.find(" /dev/shm/") != std::string::npos;
        } else if (line.rfind("Rss:", 0) == 0) {
            // atol skips the blanks and stops at the unit, so "Rss:     132 kB" gives 132.
            const long kb = std::atol(line.c_str() + 4);
            total += kb;
            // Shared memory is counted in total as well, which is why main subtracts it to get the
            // rest.
            if (inShm) shared += kb;
        }
    }
    return {total, shared};
}

// One GET of `path` on a fresh connection; the microseconds until the whole answer has come.
double HttpGetMicros(int port, const std::string& path) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(s);
        throw std::runtime_error("cannot connect for " + path);
    }
    // "Connection: close" makes the server end the connection after its answer, and that is how
    // the receive loop below knows the answer is complete.
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    // Started after connect, so setting up the connection is not part of the time.
    const auto start = Clock::now();
    if (::send(s, request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
        ::close(s);
        throw std::runtime_error("cannot send " + path);
    }
    char buffer[65536];
    std::size_t received = 0;
    // Each read overwrites the buffer; only the number of bytes is kept.
    for (ssize_t n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;) received += n;
    const double micros = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    ::close(s);
    if (received == 0) throw std::runtime_error("no answer to " + path);
    return micros;
}

// Scrapes /metrics once a second, as a Prometheus server would, while it lives.
class Scraper {
public:
    explicit Scraper(int port)
        : m_Thread([this, port] {
              // The lock is held while m_Stop is tested and during the wait's check, but released
              // for the request, so Micros and the destructor need not wait for the network to get
              // it.
              std::unique_lock lock(m_Lock);
              while (!m_Stop) {
                  lock.unlock();
                  // Stays -1 when the scrape fails, and no sample is stored then. The exception
                  // must be caught here, because one leaving a thread's function ends the whole
                  // process.
                  double micros = -1;
                  try {
                      micros = HttpGetMicros(port, "/metrics");
                  } catch (const std::exception& error) {
                      std::fprintf(stderr, "scrape failed: %s\n", error.what());
                  }
                  lock.lock();
                  if (micros >= 0) m_Micros.push_back(micros);
                  // Waits up to a second but returns at once when told to stop. The predicate is
                  // tested before sleeping, so a stop set during the request is not missed. The
                  // period is one second plus the time of the scrape.
                  m_Changed.wait_for(lock, std::chrono::seconds(1), [this] { return m_Stop; });
              }
          }) {}
    // The flag is set under the lock, then the thread is woken and joined. A scrape in progress is
    // finished first, and the join must come before the members the thread uses are destroyed.
    ~Scraper() {
        {
            std::lock_guard lock(m_Lock);
            m_Stop = true;
        }
        m_Changed.notify_all();
        m_Thread.join();
    }
    // Returns a copy, since the thread may be adding samples meanwhile.
    std::vector<double> Micros() {
        std::lock_guard lock(m_Lock);
        return m_Micros;
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_Stop = false;           // m_Lock
    std::vector<double> m_Micros;  // m_Lock
    // Must stay the last member: members are initialised in order of declaration, and the thread
    // uses all those above as soon as it starts.
    std::thread m_Thread;
};

// The "64 in flight" in the text is fixed and has to follow kInFlight in Measure.
void Print(const char* name, const Figures& f) {
    std::printf("%-44s median %8.1f us   p99 %8.1f us   64 in flight %9.0f req/s\n", name,
                f.medianMicros, f.p99Micros, f.requestsPerSecond);
}

}  // namespace

int main(int argc, char** argv) {
    const int sequential = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int pipelined = argc > 2 ? std::atoi(argv[2]) : 100000;
    // The servers are looked for beside this executable, whatever the working directory is.
    const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path();
    const fs::path root =
        fs::temp_directory_path() / ("tavrix-bench-" + std::to_string(::getpid()));
    const fs::path settings = root / "data/Veltrana/Tavrix/Tavrix Remote/TavrixServerConfig.ini";
    fs::create_directories(settings.parent_path());
    const int servicePort = FreePort();
    // The temporary stream is closed at the end of this statement, so the settings are on disk
    // before the service starts. The port must be picked first because it is written here.
    std::ofstream(settings) << "[Server Connection]\nListeningPorts=127.0.0.1:" << servicePort
                            << "\n";
    const int echoPort = FreePort();

    const pid_t echo =
        Start({(folder / "bare_echo_server").string(), std::to_string(echoPort)}, {});
    // The data folder given here is the one the settings file was written under; the ring
    // namespace carries this process's id.
    const pid_t service = Start({(folder / "TavrixRemoteService").string()},
                                {"TAVRIX_COMMON_DATA_DIR=" + (root / "data").string(),
                                 "TAVRIX_PROGRAM_FILES_DIR=" + (root / "programs").string(),
                                 "TAVRIX_SHM_NAMESPACE=bench" + std::to_string(::getpid())});
    int result = 0;
    try {
        WaitListening(echoPort);
        WaitListening(servicePort);
        // Lets start-up work settle, so the reading below is taken idle and before any load.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const auto [idleTotal, idleShared] = ResidentKb(service);

        const std::string unknown = R"({"jsonrpc":"2.0","id":1,"method":"NoSuchMethod"})";
        const std::string probe = R"({"Call":"GetVersion"})";
        // Both servers get the same request text, so the ratio printed later compares like with
        // like.
        const Figures echoFigures = Measure(echoPort, unknown, sequential, pipelined);
        const Figures unknownFigures = Measure(servicePort, unknown, sequential, pipelined);
        const Figures probeFigures = Measure(servicePort, probe, sequential, pipelined);
        // The same requests while /metrics is scraped every second; a request that calls the
        // driver (GetTransportState) with and without.
        const std::string driverCall = R"({"jsonrpc":"2.0","id":1,"method":"GetTransportState"})";
        const Figures driverFigures = Measure(servicePort, driverCall, sequential, pipelined);
        Figures unknownScraped;
        Figures driverScraped;
        std::vector<double> scrapes;
        {
            // The inner block ends the scraping: its closing brace joins the thread before memory
            // is read again. The samples have to be copied out before that.
            Scraper scraper(servicePort);
            unknownScraped = Measure(servicePort, unknown, sequential, pipelined);
            driverScraped = Measure(servicePort, driverCall, sequential, pipelined);
            scrapes = scraper.Micros();
        }
        // Sorted so that the middle element is the median and the last one the maximum.
        std::sort(scrapes.begin(), scrapes.end());
        const auto [busyTotal, busyShared] = ResidentKb(service);

        std::printf("%d sequential round trips, %d pipelined requests each\n", sequential,
                    pipelined);
        Print("bare CivetWeb echo server", echoFigures);
        Print("service: \"Method not found\"", unknownFigures);
        Print("service: version probe", probeFigures);
        Print("service: driver call GetTransportState", driverFigures);
        Print("scraped every 1 s: \"Method not found\"", unknownScraped);
        Print("scraped every 1 s: GetTransportState", driverScraped);
        if (!scrapes.empty()) {
            std::printf(
                "GET /metrics (%zu scrapes, whole answer on loopback): median %.1f us, max %.1f "
                "us\n",
                scrapes.size(), scrapes[scrapes.size() / 2], scrapes.back());
        }
        // A median of 30 us against 20 us for the echo server prints as 1.50.
        std::printf("median ratio service/echo: %.2f (\"Method not found\"), %.2f (probe)\n",
                    unknownFigures.medianMicros / echoFigures.medianMicros,
                    probeFigures.medianMicros / echoFigures.medianMicros);
        std::printf("service resident memory idle: %ld kB without shared rings (+%ld kB rings)\n",
                    idleTotal - idleShared, idleShared);
        std::printf(
            "service resident memory after the runs: %ld kB without shared rings "
            "(+%ld kB rings)\n",
            busyTotal - busyShared, busyShared);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        result = 1;
    }
    // Reached after a failure too, so neither server is left running.
    Stop(echo);
    const int serviceExit = Stop(service);
    std::printf("service exit code %d\n", serviceExit);
    // Removed only after the service has ended, as it may use these files until then. The returned
    // result reflects the measurements alone; the service's exit code is only printed.
    fs::remove_all(root);
    return result;
}
