// Linux environment: getenv, setenv, unsetenv, getpid, tzset and _exit.
#include "platform/Environment.h"

#include <stdlib.h>
#include <time.h>
#include <unistd.h>

namespace QNM::Platform {

// An unset variable gives nullopt, one set to nothing an empty string.
std::optional<std::string> EnvironmentValue(const std::string& name) {
    const char* value = ::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

bool SetEnvironmentValue(const std::string& name, const std::string& value) {
    // The 1 replaces an existing value.
    return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool ClearEnvironmentValue(const std::string& name) {
    return ::unsetenv(name.c_str()) == 0;
}

std::uint32_t CurrentProcessId() {
    return static_cast<std::uint32_t>(::getpid());
}

// localtime_r need not reread TZ itself, so call this after changing it.
void ReloadTimeZone() {
    ::tzset();
}

// Skips atexit handlers, static destructors and the flushing of stdio buffers.
void EndProcessNow(int exitCode) {
    ::_exit(exitCode);
}

}  // namespace QNM::Platform
