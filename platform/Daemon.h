// Starting as a daemon (Linux): the command that starts the service waits until the daemon is
// ready or has failed, and ends with the daemon's exit status, so that a failure after the fork
// (a port in use, a pid file that cannot be written) is seen by whoever started it. Until it is
// ready the daemon writes to the starter's standard output and error, so the reason of a
// failure and the ready line reach the starter's terminal; then both go to /dev/null. Windows
// has no daemons (services run under the service manager): there BecomeDaemon fails.
#pragma once

#include <string>

namespace QNM::Platform {

struct DaemonStart {
    // True in the starting process, which must end with `starterStatus` now.
    bool starter = false;
    int starterStatus = 0;
    // Set when no daemon could be started: the caller goes on in the foreground or ends.
    std::string error;
};

// Forks. The starting process waits for the daemon's report; the daemon gets a session of its
// own, umask 027 and its standard input on /dev/null.
DaemonStart BecomeDaemon();

// In the daemon: it is ready. Its standard output and error go to /dev/null, and the starter
// ends with status 0. Does nothing when no starter waits (any more).
void DaemonReady();

// In the daemon, as it ends before it was ready (a failed start, or --help): the starter ends
// with `status`. Does nothing when no starter waits.
void DaemonStartEnded(int status);

}  // namespace QNM::Platform
