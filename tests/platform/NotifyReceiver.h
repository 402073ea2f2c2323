// Test helpers for service manager notifications: a datagram socket bound as the service
// manager binds its own (on Windows, which has no such socket, a queue that the test's notify
// function fills), and environment variables set for a test's lifetime.
#pragma once

#if !defined(_WIN32)
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "tests/common/PrivateTestEnvironment.h"

namespace tavrix_test {

// Sets an environment variable for the test's lifetime (unset when `value` is null) and puts
// back what was there.
class ScopedVariable : public TavrixTest::ScopedEnvironmentValue {
public:
    ScopedVariable(const char* name, const char* value)
        : ScopedEnvironmentValue(
              name, value != nullptr ? std::optional<std::string>(value) : std::nullopt) {}
};

#if defined(_WIN32)

// The notifications that the running test's notify function hands over (Deliver), in the
// order sent.
class Receiver {
public:
    explicit Receiver(bool /*abstract*/) {
        std::lock_guard lock(s_CurrentMutex);
        s_Current = this;
    }
    ~Receiver() {
        std::lock_guard lock(s_CurrentMutex);
        if (s_Current == this) s_Current = nullptr;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    bool Bound() const { return true; }
    std::string Address() const { return "@tavrix-test-receiver"; }

    // The next notification, or nothing within `wait`.
    std::optional<std::string> Next(std::chrono::milliseconds wait) {
        std::unique_lock lock(m_Mutex);
        if (!m_Arrived.wait_for(lock, wait, [this] { return !m_Queue.empty(); })) {
            return std::nullopt;
        }
        std::string next = std::move(m_Queue.front());
        m_Queue.pop_front();
        return next;
    }

    // Hands a notification to the newest receiver; false when there is none.
    static bool Deliver(const std::string& assignments) {
        std::lock_guard current(s_CurrentMutex);
        if (s_Current == nullptr || assignments.empty()) return false;
        {
            std::lock_guard lock(s_Current->m_Mutex);
            s_Current->m_Queue.push_back(assignments);
        }
        s_Current->m_Arrived.notify_one();
        return true;
    }

private:
    static inline std::mutex s_CurrentMutex;
    static inline Receiver* s_Current = nullptr;  // s_CurrentMutex
    std::mutex m_Mutex;
    std::condition_variable m_Arrived;
    std::deque<std::string> m_Queue;  // m_Mutex
};

#else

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

#endif

}  // namespace tavrix_test
