/*
 * Speaks just enough of the WebSocket protocol over a blocking socket to time text round trips.
 * The constructor connects and upgrades, after which SendText frames outgoing messages and
 * ReadText parses incoming ones. All reading goes through one buffer, whose unread bytes lie
 * between m_Start and m_End and which Fill refills once they are used up. Failures surface as
 * std::runtime_error.
 */
#include "bench/BenchWebSocketClient.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>

namespace bench {

// Binding with port 0 lets the kernel choose a free port, which getsockname then reads back. The
// socket is closed so that a server can bind the port; nothing reserves it until then.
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

RawWebSocket::RawWebSocket(int port) {
    // 600 attempts 100 ms apart make up the minute of patience. Each attempt uses a new socket,
    // and -1 after the loop means that none connected.
    for (int attempt = 0; attempt < 600; ++attempt) {
        m_Socket = ::socket(AF_INET, SOCK_STREAM, 0);
        const int one = 1;
        ::setsockopt(m_Socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_Socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) break;
        ::close(m_Socket);
        m_Socket = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (m_Socket < 0) throw std::runtime_error("connect failed");
    const std::string upgrade =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    WriteAll(upgrade.data(), upgrade.size());
    std::string response;
    // The response may arrive in pieces, so they are collected until the blank line that ends the
    // HTTP header.
    while (response.find("\r\n\r\n") == std::string::npos) {
        Fill();
        response.append(m_Buffer.data() + m_Start, m_End - m_Start);
        m_Start = m_End;
    }
    if (response.find(" 101 ") == std::string::npos) throw std::runtime_error("no upgrade");
    // Frames may follow the header in the same read. If the last read brought 150 bytes and 20 of
    // them lie behind the blank line, m_Start moves back to m_End - 20 and ReadText begins there.
    const std::size_t extra = response.size() - (response.find("\r\n\r\n") + 4);
    m_Start = m_End - extra;
}

RawWebSocket::~RawWebSocket() {
    ::close(m_Socket);
}

void RawWebSocket::SendText(const std::string& text) {
    // The longest header takes 14 bytes: 2 fixed, 8 of extended length and 4 of mask. A text of
    // 300 bytes gives 0x81, 0xFE, 0x01, 0x2C and then the mask.
    char header[14];
    std::size_t length = 0;
    header[length++] = static_cast<char>(0x81);
    if (text.size() < 126) {
        header[length++] = static_cast<char>(0x80 | text.size());
    } else if (text.size() < 65536) {
        header[length++] = static_cast<char>(0x80 | 126);
        header[length++] = static_cast<char>(text.size() >> 8);
        header[length++] = static_cast<char>(text.size() & 0xFF);
    } else {
        header[length++] = static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            header[length++] = static_cast<char>((text.size() >> shift) & 0xFF);
    }
    for (int i = 0; i < 4; ++i) header[length++] = 0;
    std::lock_guard lock(m_WriteMutex);
    // A short frame is copied together so that it leaves in one send, since without Nagle's delay
    // the header could travel in a packet of its own. Long texts are sent separately to save the
    // copy.
    if (text.size() < 4096) {
        std::string frame(header, length);
        frame += text;
        WriteAll(frame.data(), frame.size());
    } else {
        WriteAll(header, length);
        WriteAll(text.data(), text.size());
    }
}

std::string RawWebSocket::ReadText() {
    for (;;) {
        const unsigned char first = Byte();
        std::uint64_t length = Byte() & 0x7F;
        if (length == 126) {
            length = (static_cast<std::uint64_t>(Byte()) << 8) | Byte();
        } else if (length == 127) {
            length = 0;
            for (int i = 0; i < 8; ++i) length = (length << 8) | Byte();
        }
        std::string payload;
        payload.reserve(length);
        // The payload is consumed for skipped frames too; otherwise the next header would be read
        // from the middle of it.
        while (payload.size() < length) {
            if (m_Start == m_End) Fill();
            const std::size_t take =
                std::min<std::size_t>(m_End - m_Start, length - payload.size());
            payload.append(m_Buffer.data() + m_Start, take);
            m_Start += take;
        }
        if ((first & 0x0F) == 0x1) return payload;
    }
}

// Shutting down makes the blocked recv return 0, so Fill throws. The descriptor stays open until
// the destructor, and sending ends as well.
void RawWebSocket::ShutDownReading() {
    ::shutdown(m_Socket, SHUT_RDWR);
}

unsigned char RawWebSocket::Byte() {
    if (m_Start == m_End) Fill();
    return static_cast<unsigned char>(m_Buffer[m_Start++]);
}

void RawWebSocket::Fill() {
    // Callers use up the buffer first, so rewinding offers recv its full capacity.
    if (m_Start == m_End) m_Start = m_End = 0;
    const ssize_t n = ::recv(m_Socket, m_Buffer.data() + m_End, m_Buffer.size() - m_End, 0);
    if (n <= 0) throw std::runtime_error("connection closed");
    m_End += static_cast<std::size_t>(n);
}

// send may accept only part of the data, hence the loop. MSG_NOSIGNAL turns a closed connection
// into an error instead of a SIGPIPE that would end the process.
void RawWebSocket::WriteAll(const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(m_Socket, data, size, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send failed");
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace bench
