#include "platform/TerminationSignals.h"

#include <pthread.h>
#include <signal.h>

namespace platform {

void BlockTerminationSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGQUIT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

}  // namespace platform
