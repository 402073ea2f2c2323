// The driver's settings (section [Tavrix Options] of the server settings file), read once by
// the service's start and handed to the driver session, and how long the service waits for the
// driver library: at its start, the setting "DriverStartTimeout"; at its stop, a fixed budget
// that fits the service managers. Past either, the service gives up on the driver thread (see
// TavrixDriverSession::DriverLeftBehind).
#pragma once

#include <chrono>
#include <string>

#include "session/TavrixDriverSession.h"

namespace QNM::Service {

// Settings of the driver thread in "TavrixServerConfig.ini", section "Tavrix Options".
inline constexpr const char* kTavrixOptionsSection = "Tavrix Options";
inline constexpr const char* kPathForLoadingTavrixKey = "PathForLoadingTavrix";
// The access code that the dialog-suppression call hands to the driver; never logged.
inline constexpr const char* kSuppressDialogsAccessCodeKey = "SuppressDialogsAccessCode";
inline constexpr const char* kDefaultSuppressDialogsAccessCode = "KMW47TQZ83XRJ";
// How long the start waits for the driver thread (whole seconds; kDefaultDriverStartTimeout
// when absent).
inline constexpr const char* kDriverStartTimeoutKey = "DriverStartTimeout";

// The driver library's folder and the dialog suppression's access code from the server settings
// file at `settingsPath`, with the service's version text.
Session::DriverSettings ReadDriverSettings(const std::string& settingsPath);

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

// The driver's part of a stop: bringing it to rest (at most half the budget, and at most 4 s),
// Tavrix_ShutDown, Tavrix_DLLShutDown and the unloading. Inside systemd's TimeoutStopSec, and
// inside the pre-shutdown timeout below, which Windows waits at the system's shutdown for a
// service that asks for the pre-shutdown notification (this one does; without it a service gets
// about 5 s).
inline constexpr std::chrono::seconds kDriverStopBudget{12};
// What follows the driver's part of a stop: closing the embedded server and the logs.
inline constexpr std::chrono::seconds kStopAfterDriverBound{5};
// The pre-shutdown timeout that the service's registration sets on Windows: the whole stop, with
// room to spare (the system's default is 10 s since Windows 10 1703, 3 minutes before).
inline constexpr std::chrono::seconds kPreshutdownTimeout =
    kDriverStopBudget + kStopAfterDriverBound + std::chrono::seconds(3);
// The driver's part of a stop that the console's close asked for (Windows): Windows ends the
// process 5 s after the close (Platform::kConsoleCloseGrace), so the scanner's rest is waited for
// at most half of this, and the driver is shut down in the rest.
inline constexpr std::chrono::milliseconds kConsoleCloseStopBudget{3500};
// For tests only: a shorter budget in milliseconds, so that a test of a hung driver does not
// wait the production budget.
inline constexpr const char* kDriverStopBudgetTestVariable = "TAVRIX_TEST_DRIVER_STOP_BUDGET_MS";

// kDriverStopBudget, or the test variable's value when it is set to a positive number.
std::chrono::milliseconds DriverStopBudget();
// kConsoleCloseStopBudget, or the test variable's value when it is smaller.
std::chrono::milliseconds ConsoleCloseStopBudget();

}  // namespace QNM::Service
