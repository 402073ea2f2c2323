// What the figures for monitors (GET /metrics) read from the running service at each scrape:
// version, platform, the client's presence, whether the driver is loaded, the transport state
// last reported. Only atomics are read, so a scrape never waits for the driver thread or the
// client.
#pragma once

#include "metrics/PrometheusText.h"

namespace QNM::Service {

class TavrixRemoteServer;

Metrics::ServiceGauges CurrentGauges(TavrixRemoteServer& server);

}  // namespace QNM::Service
