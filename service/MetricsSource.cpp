/*
 * Builds the gauges for one scrape from the server's current state; each call starts from a fresh
 * struct and keeps nothing.
 */
#include "service/MetricsSource.h"

#include "TavrixPackageVersion.h"
#include "platform/ProcessFigures.h"
#include "service/Server.h"

namespace QNM::Service {

using WebSocket::kNoClient;

Metrics::ServiceGauges CurrentGauges(TavrixRemoteServer& server) {
    Metrics::ServiceGauges gauges;
    gauges.version = kPackageVersion;
    gauges.platform = Platform::PlatformName();
    // Presence is a comparison with kNoClient, so the session itself is not exposed.
    gauges.clientConnected = server.CurrentClient() != kNoClient;
    gauges.driverLoaded = server.DriverLoaded();
    gauges.transportState = server.LastReportedTransportState();
    return gauges;
}

}  // namespace QNM::Service
