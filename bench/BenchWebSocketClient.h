// A small raw-socket WebSocket client and a free-port helper shared by the round-trip benchmarks.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace bench {

// A loopback TCP port that nobody listens on at the moment.
int FreePort();

// A WebSocket client over one blocking TCP socket without Nagle's delay (client frames masked
// with a zero key, which leaves the payload as it is). Connecting retries for up to a minute
// while the server starts. Writes may come from several threads; reads from one.
class RawWebSocket {
public:
    explicit RawWebSocket(int port);
    ~RawWebSocket();
    RawWebSocket(const RawWebSocket&) = delete;
    RawWebSocket& operator=(const RawWebSocket&) = delete;

    void SendText(const std::string& text);
    // The payload of the next text frame (other frames are skipped). Reader thread only.
    std::string ReadText();
    // Wakes a reader blocked in ReadText, which then throws.
    void ShutDownReading();

private:
    unsigned char Byte();
    void Fill();
    void WriteAll(const char* data, std::size_t size);

    int m_Socket = -1;
    std::mutex m_WriteMutex;  // one frame at a time
    std::vector<char> m_Buffer = std::vector<char>(1 << 20);
    std::size_t m_Start = 0;  // reader thread
    std::size_t m_End = 0;    // reader thread
};

}  // namespace bench
