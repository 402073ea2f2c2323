#include "service/MetricsSource.h"

#include "TavrixPackageVersion.h"
#include "platform/ProcessFigures.h"
#include "service/Server.h"

metrics::ServiceGauges CurrentGauges(TavrixRemoteServer& server) {
    metrics::ServiceGauges gauges;
    gauges.version = kPackageVersion;
    gauges.platform = platform::PlatformName();
    gauges.clientConnected = server.g_WebSocketHandler.CurrentSession() != kNoClient;
    gauges.driverLoaded = server.Driver.DriverLoaded.load();
    const std::int32_t state = server.Driver.LastReportedTransportState.load();
    if (state != TavrixDriverSession::kNoTransportStateReported) gauges.transportState = state;
    return gauges;
}
