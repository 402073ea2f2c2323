// Starts TavrixRemoteService as a child process in a folder of its own, for the benchmarks.
#pragma once

#include <sys/types.h>

#include <string>

namespace bench {

// Writes the service's settings under `folder` (listening on 127.0.0.1:`port`) and starts
// `executable` with its data folders there, its shared memory named `shmPrefix` + its process
// id, and its standard output discarded. The child's process id.
pid_t StartService(const std::string& executable, int port, const std::string& folder,
                   const std::string& shmPrefix);

}  // namespace bench
