// How long the service waits for the driver library: at its start, the setting
// "DriverStartTimeout" of section [Tavrix Options]; at its stop, a fixed budget that fits the
// service managers. Past either, the service gives up on the driver thread (see
// TavrixDriverSession::DriverLeftBehind).
#pragma once

#include <chrono>
#include <string>

// The start's bound, and the warning line when the setting is there but unusable (empty when
// it is absent or fine).
struct DriverStartTimeout {
    std::chrono::milliseconds bound;
    std::string warning;
};

// The bounds the setting may take.
inline constexpr int kMinDriverStartTimeoutSeconds = 1;
inline constexpr int kMaxDriverStartTimeoutSeconds = 3600;

// Reads "DriverStartTimeout" (whole seconds) from the server settings file at `settingsPath`.
DriverStartTimeout ReadDriverStartTimeout(const std::string& settingsPath);

// The driver's part of a stop: bringing it to rest, Tavrix_ShutDown, Tavrix_DLLShutDown and the
// unloading. Well inside the 20 s that Windows gives a service at the system's shutdown (its
// stop request has no wait hint) and systemd's TimeoutStopSec.
inline constexpr std::chrono::seconds kDriverStopBudget{12};
// For tests only: a shorter budget in milliseconds, so that a test of a hung driver does not
// wait the production budget.
inline constexpr const char* kDriverStopBudgetTestVariable = "TAVRIX_TEST_DRIVER_STOP_BUDGET_MS";

// kDriverStopBudget, or the test variable's value when it is set to a positive number.
std::chrono::milliseconds DriverStopBudget();
