// The health answer for monitors: an HTTP GET on /health answers at once with a small JSON
// object (service version, whether a client is connected, whether the driver library is
// loaded, the transport state the driver last reported, whether an event waits for the
// client). Its source only reads values that are published without a lock, so the answer
// never waits for the driver thread or the client, also while an event is held.
#pragma once

#include <CivetServer.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct HealthSnapshot {
    std::string version;
    bool clientConnected = false;
    bool driverLoaded = false;
    std::optional<std::int32_t> transportState;  // none before the driver reported one
    bool eventOutstanding = false;
};

class HealthEndpoint : public CivetHandler {
public:
    static constexpr const char* kPath = "/health";

    using Source = std::function<HealthSnapshot()>;
    explicit HealthEndpoint(Source source) : m_Source(std::move(source)) {}

    // Called on one of the server's worker threads.
    bool handleGet(CivetServer* server, mg_connection* connection) override;

    // {"service":"TavrixRemoteService","version":...,"clientConnected":...,"driverLoaded":...,
    //  "transportState":n or null,"eventOutstanding":...}
    static std::string Json(const HealthSnapshot& snapshot);

private:
    Source m_Source;  // set at construction
};
