// Linux notifications: a datagram on an AF_UNIX socket, to a path or (address beginning with
// '@') to a name in the abstract namespace.
#include "platform/Notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace QNM::Platform {

namespace {

const char* NotifySocketAddress() {
    const char* address = std::getenv("NOTIFY_SOCKET");
    if (address == nullptr || *address == '\0') return nullptr;
    return address;
}

// This strerror_r returns the text's address, which need not be inside buffer, so only the
// returned pointer is used.
std::string ErrorWithCode(const char* what, int code) {
    char buffer[256];
    const char* text = ::strerror_r(code, buffer, sizeof buffer);
    return std::string(what) + ": " + text + " (" + std::to_string(code) + ")";
}

void SetError(std::string* error, std::string text) {
    if (error != nullptr) *error = std::move(text);
}

// Parses a whole decimal number without sign; false for anything else or an overflow.
bool ParseUnsigned(const char* text, unsigned long long& value) {
    // strtoull itself would skip leading spaces and accept a sign, turning "-1" into a huge value;
    // requiring a digit first rules both out.
    if (text == nullptr || *text < '0' || *text > '9') return false;
    // strtoull reports overflow only through errno and leaves it alone on success, so an older
    // value must be cleared first.
    errno = 0;
    char* end = nullptr;
    value = std::strtoull(text, &end, 10);
    // The end must be the terminating NUL: "30" passes, "30s" does not.
    return errno == 0 && end != nullptr && *end == '\0';
}

}  // namespace

bool ServiceManagerListens() {
    return NotifySocketAddress() != nullptr;
}

// Sends all assignments as one datagram and returns true only when the whole text was accepted by
// the socket. The error text is written on failure only, and the pointer may be null.
bool NotifyServiceManager(const std::string& assignments, std::string* error) {
    const char* address = NotifySocketAddress();
    if (address == nullptr) {
        SetError(error, "no service manager listens (NOTIFY_SOCKET is not set)");
        return false;
    }
    if (assignments.empty()) {
        SetError(error, "nothing to send");
        return false;
    }
    sockaddr_un target{};
    target.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(address);
    // At least one character must follow the '/' or '@', and the address must fit sun_path, since
    // the copy below has no bound of its own.
    if ((address[0] != '/' && address[0] != '@') || length < 2 || length > sizeof target.sun_path) {
        SetError(error, std::string("unusable notification socket address: ") + address);
        return false;
    }
    std::memcpy(target.sun_path, address, length);
    // An abstract name is written with a leading NUL and is exactly as long as given; a path
    // is NUL-terminated when it is shorter than the field.
    if (address[0] == '@') target.sun_path[0] = '\0';
    // The size decides where an abstract name ends, so a NUL counted there would become part of
    // the name. With sun_path at offset 2, "/run/x" gives 2 + 6 + 1 = 9 and "@ab" gives 2 + 3 = 5.
    const auto size =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length +
                               (address[0] == '/' && length < sizeof target.sun_path ? 1 : 0));

    const int descriptor = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        SetError(error, ErrorWithCode("socket", errno));
        return false;
    }
    ssize_t sent = -1;
    // Only an interrupted call is repeated. MSG_DONTWAIT turns a full receiver queue into an error
    // instead of a wait, and MSG_NOSIGNAL keeps a broken connection from raising SIGPIPE.
    do {
        sent =
            ::sendto(descriptor, assignments.data(), assignments.size(),
                     MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&target), size);
    } while (sent < 0 && errno == EINTR);
    // Saved before close, which may overwrite errno.
    const int sendError = errno;
    ::close(descriptor);
    if (sent < 0) {
        SetError(error, ErrorWithCode("sendto", sendError));
        return false;
    }
    if (static_cast<std::size_t>(sent) != assignments.size()) {
        SetError(error, "the notification was cut short");
        return false;
    }
    return true;
}

// Zero stands for no usable interval: the variable is unset, malformed or 0, is meant for another
// process, or is too large.
std::chrono::microseconds WatchdogInterval() {
    unsigned long long interval = 0;
    if (!ParseUnsigned(std::getenv("WATCHDOG_USEC"), interval) || interval == 0) {
        return std::chrono::microseconds::zero();
    }
    const char* pidText = std::getenv("WATCHDOG_PID");
    // The environment is inherited by child processes, so a process ID that differs from ours
    // means the interval is not for us. An unset or empty ID leaves the interval valid.
    if (pidText != nullptr && *pidText != '\0') {
        unsigned long long pid = 0;
        if (!ParseUnsigned(pidText, pid) || pid != static_cast<unsigned long long>(::getpid())) {
            return std::chrono::microseconds::zero();
        }
    }
    // The duration counts in a signed type: 9223372036854775808 parses as unsigned but would turn
    // negative in the cast below.
    if (interval > static_cast<unsigned long long>(std::chrono::microseconds::max().count())) {
        return std::chrono::microseconds::zero();
    }
    return std::chrono::microseconds(static_cast<long long>(interval));
}

}  // namespace QNM::Platform
