// Windows environment: the C library's copy of the variables (what getenv reads), which
// _putenv_s keeps in step with the process's own block (what started programs inherit).
// A variable cannot hold an empty value there: setting one to "" removes it.
#include "platform/Environment.h"

#include <windows.h>

#include <cstdlib>
#include <ctime>

namespace QNM::Platform {

std::optional<std::string> EnvironmentValue(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

bool SetEnvironmentValue(const std::string& name, const std::string& value) {
    return ::_putenv_s(name.c_str(), value.c_str()) == 0;
}

bool ClearEnvironmentValue(const std::string& name) {
    return ::_putenv_s(name.c_str(), "") == 0;
}

std::uint32_t CurrentProcessId() {
    return static_cast<std::uint32_t>(::GetCurrentProcessId());
}

void ReloadTimeZone() {
    ::_tzset();
}

// TerminateProcess rather than ExitProcess: the latter runs every loaded library's DllMain
// (process detach), and a library whose thread hangs may hang there too.
void EndProcessNow(int exitCode) {
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(exitCode));
    std::_Exit(exitCode);  // not reached: the call above does not return for this process
}

}  // namespace QNM::Platform
