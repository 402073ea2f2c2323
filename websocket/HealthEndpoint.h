// The health answer for monitors: an HTTP GET on /health answers at once with a small JSON
// object (service version, whether the service is still starting, whether a client is
// connected, from where and for how long, whether the driver library is loaded, the transport state
// the driver last reported, whether an event waits for the client, which driver library file was
// loaded and whether it is the simulator). Its source reads only values published without a lock or
// copied under a lock that no thread holds while it waits, so the answer never waits for the driver
// thread or the client, also while an event is held.
#pragma once

#include <CivetServer.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace QNM::WebSocket {

struct HealthSnapshot {
    std::string version;
    // The driver thread is still loading the library: driverLoaded is not known yet (null).
    bool starting = false;
    bool clientConnected = false;
    // The connected client's address ("127.0.0.1:50312") and how long it has been connected,
    // in whole seconds; none without a client.
    std::optional<std::string> clientAddress;
    std::optional<std::int64_t> clientConnectedSeconds;
    bool driverLoaded = false;
    std::optional<std::int32_t> transportState;  // none before the driver reported one
    bool eventOutstanding = false;
    // The loaded driver library: its file and version text (none while none is loaded),
    // whether it is the simulated scanner, and whether it was taken from another place than
    // the folder the settings name.
    std::optional<std::string> driverLibrary;
    std::optional<std::string> driverVersion;
    bool simulatedScanner = false;
    bool driverLibraryFallback = false;
};

class HealthEndpoint : public CivetHandler {
public:
    static constexpr const char* kPath = "/health";

    using Source = std::function<HealthSnapshot()>;
    explicit HealthEndpoint(Source source) : m_Source(std::move(source)) {}

    // Called on one of the server's worker threads.
    bool handleGet(CivetServer* server, mg_connection* connection) override;

    // {"service":"TavrixRemoteService","version":...,"starting":...,"clientConnected":...,
    //  "clientAddress":text or null,"clientConnectedSeconds":n or null,
    //  "driverLoaded":... (null while starting),"transportState":n or
    //  null,"eventOutstanding":...,"driverLibrary":text or null, "driverVersion":text or
    //  null,"simulatedScanner":...,"driverLibraryFallback":...}
    static std::string Json(const HealthSnapshot& snapshot);

private:
    Source m_Source;  // set at construction
};

}  // namespace QNM::WebSocket
