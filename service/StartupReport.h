// What the service says on the screen (standard output and error) and in its log while it
// starts: likely mistakes in the settings, the embedded server's own reason when it cannot
// start, a driver library taken from another place than the settings name, and one line once
// it is ready, naming where it listens, where the driver library came from and whether it is
// the simulator; and the driver library that does not finish its start or its stop. Also the
// health answer's wiring.
#pragma once

#include <CivetServer.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "driver/TavrixDllWrapper.h"
#include "service/ListeningPorts.h"
#include "websocket/HealthEndpoint.h"

namespace QNM::Service {

class TavrixRemoteServer;

// The embedded server did not start; what() is the reason it gave.
class ServerStartFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Says each line on standard error and in the log.
void ReportWarnings(const std::vector<std::string>& warnings);

// Starts the embedded server with the option list. When it cannot start: says the server's own
// reason on standard error and in the log, its option names given as our settings' names and
// then the settings file (`settingsFile`) to mend, and throws ServerStartFailure with it. Later
// messages of the server go to the log.
std::unique_ptr<CivetServer> StartEmbeddedServer(const std::vector<std::string>& options,
                                                 const std::string& settingsFile);

// The reason text from the messages the embedded server logged while it failed to start: its
// specific messages (the address and the system's text of a bind error, the certificate file
// and what is wrong with it), then its summary in brackets. `fallback` when it logged none.
std::string StartFailureReason(const std::vector<std::string>& messages,
                               const std::string& fallback);

// The driver thread did not report its start within `bound`: says so, with what has not
// returned and the setting (in the file at `settingsPath`) that sets the bound. The start then
// fails (exit code 70).
void ReportDriverStartTimeout(std::chrono::milliseconds bound,
                              const std::string& whatHasNotReturned,
                              const std::string& settingsPath);

// The driver's part of the stop did not end within `budget`: says so, with what has not
// returned.
void ReportDriverStopTimeout(std::chrono::milliseconds budget,
                             const std::string& whatHasNotReturned);

// One port the server listens on, as it reports it.
struct BoundPort {
    int port = 0;
    bool tls = false;
};

// The ready line: every address with ws or wss (a port of 0 shows the one the system gave),
// and whether the driver library was loaded, from which file, and whether it is the simulator.
std::string ReadyLine(const std::vector<ListeningPort>& configured,
                      const std::vector<BoundPort>& bound, const Driver::DriverLoadReport& driver);

// Says the ready line on standard output and in the log.
void ReportReady(const CivetServer& server, const std::vector<std::string>& options,
                 const Driver::DriverLoadReport& driver);

// The warning when the library that PathForLoadingTavrix names did not load and one found
// later did (beside the executable, or by the loader's search): both files, the loader's
// reason, and the settings file to mend. Empty when there is nothing to warn about.
std::string DriverFallbackWarning(const Driver::DriverLoadReport& driver,
                                  const std::string& settingsFile);

// The health answer's values; reads only values published without a lock, and the driver's
// load report copied under its own short lock, so it never waits for the driver thread or the
// client.
WebSocket::HealthSnapshot CurrentHealth(TavrixRemoteServer& server);

}  // namespace QNM::Service
