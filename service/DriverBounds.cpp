/*
 * Reads the driver's settings and start bound from the server settings file and works out how long
 * a stop may take. Each of the two readers builds its own settings object from the path, so they
 * share no state. An unusable start bound yields the default plus a warning text, which is left to
 * the caller to report. The stop budgets are constants that one environment variable can replace
 * or lower.
 */
#include "service/DriverBounds.h"

#include <algorithm>

#include "platform/Environment.h"
#include "service/ServiceInfo.h"
#include "support/IniFile.h"

namespace QNM::Service {

using Session::DriverSettings;
using Session::kDefaultDriverStartTimeout;
using Session::SecondsText;

namespace {

// Whole decimal digits only, at most nine of them; -1 otherwise.
long WholeNumber(const std::string& text) {
    // Nine digits at most keep the value within a 32-bit long, so std::stol cannot throw; a sign,
    // blank or unit gives -1.
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stol(text);
}

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

DriverSettings ReadDriverSettings(const std::string& settingsPath) {
    QNM::IniFile::IniFile settings(settingsPath);
    return DriverSettings{settings.GetString(kTavrixOptionsSection, kPathForLoadingTavrixKey, ""),
                          settings.GetString(kTavrixOptionsSection, kSuppressDialogsAccessCodeKey,
                                             kDefaultSuppressDialogsAccessCode),
                          webserver_version()};
}

DriverStartTimeout ReadDriverStartTimeout(const std::string& settingsPath) {
    const std::chrono::milliseconds fallback = kDefaultDriverStartTimeout;
    QNM::IniFile::IniFile settings(settingsPath);
    const std::string value =
        Trimmed(settings.GetString(kTavrixOptionsSection, kDriverStartTimeoutKey, ""));
    if (value.empty()) return {fallback, {}};
    const long seconds = WholeNumber(value);
    // Malformed text arrives here as -1 and fails the lower bound, so "90s", "0" and "3601" all
    // take the warning path, while "90" gives 90 s.
    if (seconds >= kMinDriverStartTimeoutSeconds && seconds <= kMaxDriverStartTimeoutSeconds) {
        return {std::chrono::seconds(seconds), {}};
    }
    // The echoed value is cut to 40 bytes, and control or non-ASCII bytes become "?", so the
    // warning stays one printable line.
    std::string shown;
    for (const char c : value.substr(0, 40)) {
        shown.push_back(
            static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F ? '?'
                                                                                          : c);
    }
    return {fallback, "WARNING: " + std::string(kDriverStartTimeoutKey) + " in section [" +
                          kTavrixOptionsSection + "] of " + settingsPath + " is \"" + shown +
                          "\", not whole seconds from " +
                          std::to_string(kMinDriverStartTimeoutSeconds) + " to " +
                          std::to_string(kMaxDriverStartTimeoutSeconds) + "; the start waits " +
                          SecondsText(fallback) + " for the driver library instead."};
}

std::chrono::milliseconds DriverStopBudget() {
    if (const auto text = Platform::EnvironmentValue(kDriverStopBudgetTestVariable)) {
        const long milliseconds = WholeNumber(*text);
        // Zero and malformed text (-1) both fall through to the normal budget.
        if (milliseconds > 0) return std::chrono::milliseconds(milliseconds);
    }
    return kDriverStopBudget;
}

std::chrono::milliseconds ConsoleCloseStopBudget() {
    // The variable can only shorten this one: 200 gives 200 ms, 8000 still gives 3500 ms.
    return std::min<std::chrono::milliseconds>(kConsoleCloseStopBudget, DriverStopBudget());
}

}  // namespace QNM::Service
