// Windows termination requests come as console control events (Ctrl+C, Ctrl+Break, closing the
// console, log-off, shut-down), which the system delivers on a thread of its own; there are no
// signals to keep away from the other threads.
#include "platform/TerminationSignals.h"

namespace platform {

void BlockTerminationSignals() {}

}  // namespace platform
