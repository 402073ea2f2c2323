/*
 * Prepares a service's folders and settings file on disk, then forks and replaces the child with
 * the service executable. The file has to be complete before the fork, because the child may read
 * it at once. The caller owns the returned process and has to end and reap it.
 */
#include "bench/BenchProcess.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace bench {

pid_t StartService(const std::string& executable, int port, const std::string& folder,
                   const std::string& shmPrefix) {
    const std::string settings = folder + "/data/Veltrana/Tavrix/Tavrix Remote";
    std::filesystem::create_directories(settings);
    std::filesystem::create_directories(folder + "/programs");
    // The temporary stream is flushed and closed at the end of this statement.
    std::ofstream(settings + "/TavrixServerConfig.ini")
        << "[Server Connection]\nListeningPorts=127.0.0.1:" << port << "\n";
    // The environment is changed in the child alone, and getpid there yields the id that the
    // parent gets back from fork.
    const pid_t child = ::fork();
    if (child == 0) {
        ::setenv("TAVRIX_COMMON_DATA_DIR", (folder + "/data").c_str(), 1);
        ::setenv("TAVRIX_PROGRAM_FILES_DIR", (folder + "/programs").c_str(), 1);
        ::setenv("TAVRIX_SHM_NAMESPACE", (shmPrefix + std::to_string(::getpid())).c_str(), 1);
        std::freopen("/dev/null", "w", stdout);
        ::execl(executable.c_str(), executable.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl failed; _Exit skips the exit handlers and stdio buffers inherited
        // from the parent.
        std::_Exit(127);
    }
    return child;
}

}  // namespace bench
