#include "service/MetricsSource.h"

#include "TavrixPackageVersion.h"
#include "platform/ProcessFigures.h"
#include "service/Server.h"

metrics::ServiceGauges CurrentGauges(TavrixRemoteServer& server) {
    metrics::ServiceGauges gauges;
    gauges.version = kPackageVersion;
    gauges.platform = platform::PlatformName();
    gauges.clientConnected = server.CurrentClient() != kNoClient;
    gauges.driverLoaded = server.DriverLoaded();
    gauges.transportState = server.LastReportedTransportState();
    return gauges;
}
