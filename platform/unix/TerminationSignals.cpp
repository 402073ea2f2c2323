#include "platform/TerminationSignals.h"

#include <pthread.h>
#include <signal.h>

namespace QNM::Platform {

void BlockTerminationSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGQUIT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

// Linux has no console control events: the termination signals are waited for.
void HandleConsoleStop(std::function<void()> /*requestStop*/) {}

bool ConsoleClosing() {
    return false;
}

void ConsoleStopFinished() {}

std::optional<std::chrono::milliseconds> CloseConsoleOf(std::uint32_t /*processId*/,
                                                        std::string& error) {
    error = "Linux has no console control events";
    return std::nullopt;
}

}  // namespace QNM::Platform
