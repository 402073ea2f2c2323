// The process's environment variables, its id, the time zone the C library converts with, and
// its immediate end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace QNM::Platform {

// The variable's value; empty when it is not set.
std::optional<std::string> EnvironmentValue(const std::string& name);
// Sets the variable for this process and the programs it starts afterwards (an empty value
// included); false when the system refuses.
bool SetEnvironmentValue(const std::string& name, const std::string& value);
// Removes the variable; false when the system refuses.
bool ClearEnvironmentValue(const std::string& name);
// The id of this process.
std::uint32_t CurrentProcessId();
// Makes the C library read its time zone again (after $TZ changed).
void ReloadTimeZone();
// Ends the process at once with this exit code: no destructors, no exit handlers, and no
// library's own unload routine, so a thread stuck inside a library cannot hold the end. What
// the process still wants said must be written (and flushed) before.
[[noreturn]] void EndProcessNow(int exitCode);

}  // namespace QNM::Platform
