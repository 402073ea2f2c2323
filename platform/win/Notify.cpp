// Windows has no systemd notification socket: the service control manager is told about the
// service's state by the service framework. Nothing is sent.
#include "platform/Notify.h"

namespace QNM::Platform {

bool ServiceManagerListens() {
    return false;
}

bool NotifyServiceManager(const std::string& /*assignments*/, std::string* error) {
    if (error != nullptr) *error = "no service manager listens for notifications";
    return false;
}

std::chrono::microseconds WatchdogInterval() {
    return std::chrono::microseconds{0};
}

}  // namespace QNM::Platform
