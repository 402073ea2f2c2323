// Windows has no daemons: the service runs under the service manager instead.
#include "platform/Daemon.h"

namespace QNM::Platform {

DaemonStart BecomeDaemon() {
    DaemonStart start;
    start.error = "there are no daemons on Windows; register the service instead";
    return start;
}

void DaemonReady() {}

void DaemonStartEnded(int /*status*/) {}

}  // namespace QNM::Platform
