// Termination requests: on Linux the signals SIGINT, SIGTERM and SIGQUIT, kept for the thread
// that waits for them; on Windows the console's control events (Ctrl+C, Ctrl+Break and the
// console's close), which the system delivers on a thread of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace QNM::Platform {

// Blocks the termination signals in the calling thread; threads it starts afterwards inherit
// the block, so only a thread that waits for these signals receives them. Nothing on Windows.
void BlockTerminationSignals();

// How long Windows lets a console process live after the console's close (CTRL_CLOSE_EVENT)
// before it ends the process, whatever the process does.
inline constexpr std::chrono::milliseconds kConsoleCloseGrace{5000};

// Windows: from now on Ctrl+C, Ctrl+Break and the console's close call `requestStop` (on the
// system's thread). Ctrl+C and Ctrl+Break return at once; the close waits there until
// ConsoleStopFinished, at most kConsoleCloseGrace less a margin, since Windows ends the process
// when the handler returns. Linux: nothing (the signals are waited for).
void HandleConsoleStop(std::function<void()> requestStop);

// Whether the console's close asked for the stop: it must then end within kConsoleCloseGrace.
bool ConsoleClosing();

// The stop has brought the driver to rest and shut it down: a console close that waits for it
// returns, and Windows ends the process. Nothing when nothing waits.
void ConsoleStopFinished();

// Windows: closes the console of the process `processId` as far as that process can tell, the
// way the system does it when a person closes the console's window: a thread of that process
// runs its console handlers with CTRL_CLOSE_EVENT, and once they return (or kConsoleCloseGrace
// has passed) the process is ended. Returns how long the handlers took; empty with `error` set
// when the close could not be delivered (always on Linux). Lets a test close a console that no
// one can see.
std::optional<std::chrono::milliseconds> CloseConsoleOf(std::uint32_t processId,
                                                        std::string& error);

}  // namespace QNM::Platform
