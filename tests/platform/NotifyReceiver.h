// Test helpers for service manager notifications: a datagram socket bound as the service
// manager binds its own, and environment variables set for a test's lifetime.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace tavrix_test {

// Sets an environment variable for the test's lifetime (unset when `value` is null) and puts
// back what was there.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : m_Name(name) {
        if (const char* old = std::getenv(name)) m_Old = old;
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (m_Old) {
            ::setenv(m_Name.c_str(), m_Old->c_str(), 1);
        } else {
            ::unsetenv(m_Name.c_str());
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string m_Name;
    std::optional<std::string> m_Old;
};

// A datagram socket bound like the service manager's: to a path, or to an abstract name.
class Receiver {
public:
    explicit Receiver(bool abstract) {
        m_Descriptor = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const std::string name =
            "tavrix-notify-test-" + std::to_string(::getpid()) + "-" + std::to_string(++s_Count);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socklen_t size = 0;
        if (abstract) {
            address.sun_path[0] = '\0';
            std::memcpy(address.sun_path + 1, name.data(), name.size());
            size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
            m_Address = "@" + name;
        } else {
            m_Path = "/tmp/" + name;
            ::unlink(m_Path.c_str());
            std::memcpy(address.sun_path, m_Path.c_str(), m_Path.size() + 1);
            size = static_cast<socklen_t>(sizeof address);
            m_Address = m_Path;
        }
        m_Bound = ::bind(m_Descriptor, reinterpret_cast<sockaddr*>(&address), size) == 0;
    }
    ~Receiver() {
        ::close(m_Descriptor);
        if (!m_Path.empty()) ::unlink(m_Path.c_str());
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    bool Bound() const { return m_Bound; }
    const std::string& Address() const { return m_Address; }

    // The next datagram, or nothing within `wait`.
    std::optional<std::string> Next(std::chrono::milliseconds wait) {
        pollfd ready{m_Descriptor, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(wait.count())) != 1) return std::nullopt;
        char buffer[4096];
        const ssize_t n = ::recv(m_Descriptor, buffer, sizeof buffer, 0);
        if (n < 0) return std::nullopt;
        return std::string(buffer, static_cast<std::size_t>(n));
    }

private:
    static inline int s_Count = 0;  // names made by this process
    int m_Descriptor = -1;
    bool m_Bound = false;
    std::string m_Path;
    std::string m_Address;
};

}  // namespace tavrix_test
