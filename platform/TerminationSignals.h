// Termination requests (SIGINT, SIGTERM, SIGQUIT) kept for the thread that waits for them.
#pragma once

namespace platform {

// Blocks the termination signals in the calling thread; threads it starts afterwards inherit
// the block, so only a thread that waits for these signals receives them.
void BlockTerminationSignals();

}  // namespace platform
