// The service's figures in the Prometheus text exposition format, version 0.0.4: what a
// monitor's GET /metrics answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "metrics/ServiceMetrics.h"
#include "platform/ProcessFigures.h"

namespace QNM::Metrics {

inline constexpr const char* kPrometheusContentType = "text/plain; version=0.0.4; charset=utf-8";

// What the service is now, read at the moment of the scrape.
struct ServiceGauges {
    std::string version;
    std::string platform;  // "linux" or "windows"
    bool clientConnected = false;
    bool driverLoaded = false;
    std::optional<std::int32_t> transportState;  // none before the driver reported one
};

// The whole answer: the gauges, every counter and histogram of `figures`, the process's own
// figures (those the system gave). A `note` is written first as a comment line.
std::string PrometheusText(const ServiceGauges& gauges, const ServiceMetrics& figures,
                           const Platform::ProcessFigures& process,
                           std::string_view note = std::string_view());

// A label value with backslash, double quote and line feed escaped as the format asks, and
// every other control or non-ASCII byte shown as "?" (driver texts come in its code page).
std::string EscapeLabelValue(std::string_view value);

}  // namespace QNM::Metrics
