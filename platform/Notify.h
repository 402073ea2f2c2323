// Notifications to the service manager that started the process (the systemd protocol):
// readiness, the start of a stop, a status text and watchdog keep-alives, each sent as one
// datagram to the socket named by $NOTIFY_SOCKET. Without that variable nothing is sent and
// nothing else happens, so a process started any other way behaves as it always did.
#pragma once

#include <chrono>
#include <string>

namespace QNM::Platform {

// Whether a service manager listens for notifications ($NOTIFY_SOCKET is set and not empty).
bool ServiceManagerListens();

// Sends one notification: assignments such as "READY=1" or "STATUS=text", one per line.
// Never blocks. True when the datagram was handed to the socket; false when no service
// manager listens, the address is not one this process can use, or sending failed; `error`
// (when given) then says why, with the system's error code where there is one.
bool NotifyServiceManager(const std::string& assignments, std::string* error = nullptr);

// The interval within which the service manager expects keep-alives ("WATCHDOG=1"):
// $WATCHDOG_USEC when it is a positive number and $WATCHDOG_PID is unset or names this
// process; zero otherwise.
std::chrono::microseconds WatchdogInterval();

}  // namespace QNM::Platform
