/*
 * Builds the metrics page in the Prometheus text format. PrometheusText owns one string, and a
 * Writer appends to it while four functions add their families in turn, each announcing a family
 * before its samples. Label values are escaped when a label is formed, and the formed labels are
 * then copied unchanged. The figures are read one after another as their lines are written, so the
 * page is no snapshot of a single instant.
 */
#include "metrics/PrometheusText.h"

#include <cstdio>
#include <cstdlib>

namespace QNM::Metrics {

namespace {

// Numbers as the format writes them: the shortest text that reads back as the same value.
std::string Number(double value) {
    // Room for the longest case: sign, 17 digits, point, a five-character exponent and the NUL
    // make 25.
    char text[32];
    // Seventeen significant digits are enough to bring any finite double back. 0.25 passes at the
    // first try, while 0.1234567 fails with six digits (0.123457) and passes with seven. A NaN
    // never equals itself, so it simply runs through to the last round.
    for (int digits = 6; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

class Writer {
public:
    // Keeps only a reference, so the string must outlive the writer.
    explicit Writer(std::string& out) : m_Out(out) {}

    // Call it once per family, ahead of its samples, even where a loop then writes several sets of
    // them. The help text is copied as it is and must hold no line break.
    void Family(const char* name, const char* type, const char* help) {
        m_Out += "# HELP ";
        m_Out += name;
        m_Out += ' ';
        m_Out += help;
        m_Out += "\n# TYPE ";
        m_Out += name;
        m_Out += ' ';
        m_Out += type;
        m_Out += '\n';
    }

    // `labels`: already formed, without braces ("method=\"x\",result=\"y\""), or empty.
    void Sample(std::string_view name, std::string_view labels, std::uint64_t value) {
        Start(name, labels);
        m_Out += std::to_string(value);
        m_Out += '\n';
    }
    // Other number types must be cast first: a plain int converts equally well to either overload,
    // and the call would be ambiguous.
    void Sample(std::string_view name, std::string_view labels, double value) {
        Start(name, labels);
        m_Out += Number(value);
        m_Out += '\n';
    }

    void Histogram(const char* name, std::string_view labels, const Metrics::Histogram& histogram) {
        // One reading serves all the lines, so the +Inf bucket and _count agree even while other
        // threads observe.
        const Metrics::Histogram::Reading reading = histogram.Read();
        const std::span<const double> bounds = histogram.Bounds();
        const std::string bucket = std::string(name) + "_bucket";
        const std::string prefix = labels.empty() ? std::string() : std::string(labels) + ",";
        // Runs one past the bounds, to the +Inf entry. With bounds 0.25 and 0.5 and durations of
        // 0.1, 0.3 and 2 s, the buckets read 1, 2 and 3, and _count is 3.
        for (std::size_t i = 0; i <= bounds.size(); ++i) {
            const std::string le = i < bounds.size() ? Number(bounds[i]) : "+Inf";
            Sample(bucket, prefix + "le=\"" + le + "\"", reading.cumulative[i]);
        }
        Sample(std::string(name) + "_sum", labels, reading.sumSeconds);
        Sample(std::string(name) + "_count", labels, reading.count);
    }

    template <std::size_t Columns>
    void Labelled(const char* name, const char* label, const LabelledCounters<Columns>& counters,
                  std::size_t column = 0, std::string_view extra = std::string_view()) {
        // Read once: a label added during the loop waits for the next page. The acquire load in
        // Used() makes the label texts of these slots visible.
        const std::size_t used = counters.Used();
        for (std::size_t slot = 0; slot < used; ++slot) {
            const std::uint64_t value = counters.Value(slot, column);
            // The overflow label only once something counted there.
            if (slot == 0 && value == 0) continue;
            std::string labels =
                std::string(label) + "=\"" + EscapeLabelValue(counters.Label(slot)) + "\"";
            if (!extra.empty()) {
                labels += ',';
                labels += extra;
            }
            Sample(name, labels, value);
        }
    }

private:
    void Start(std::string_view name, std::string_view labels) {
        m_Out += name;
        if (!labels.empty()) {
            m_Out += '{';
            m_Out += labels;
            m_Out += '}';
        }
        m_Out += ' ';
    }

    std::string& m_Out;
};

// Forms one name="value" pair without braces. Callers join several with commas, and Start adds the
// braces.
std::string Label(const char* name, std::string_view value) {
    return std::string(name) + "=\"" + EscapeLabelValue(value) + "\"";
}

// Returns a double so that Sample's double overload fits exactly; a bare bool would be ambiguous.
double Flag(bool value) {
    return value ? 1.0 : 0.0;
}

void WriteGauges(Writer& out, const ServiceGauges& gauges, const ServiceMetrics& figures) {
    // Holding the pointer keeps these labels alive until the function ends. It may be null, hence
    // the tests below.
    const std::shared_ptr<const DriverLabels> driver = figures.Driver();
    out.Family("tavrix_build_info", "gauge",
               "The service's version, the loaded driver library's version (empty while none is "
               "loaded) and the platform; always 1.");
    out.Sample("tavrix_build_info",
               Label("version", gauges.version) + "," +
                   Label("driver_version", driver ? driver->version : std::string()) + "," +
                   Label("platform", gauges.platform),
               1.0);
    out.Family("tavrix_start_time_seconds", "gauge",
               "When the service started, in seconds since 1970-01-01 UTC.");
    // The stored time counts units of 100 ns, ten million to the second: 15,000,000 becomes 1.5.
    out.Sample("tavrix_start_time_seconds", "",
               static_cast<double>(figures.startTime100ns.load()) / 1e7);
    out.Family("tavrix_driver_loaded", "gauge", "1 while the driver library is loaded.");
    out.Sample("tavrix_driver_loaded", "", Flag(gauges.driverLoaded));
    out.Family("tavrix_driver_simulated", "gauge",
               "1 while the loaded driver library is the simulated scanner.");
    out.Sample("tavrix_driver_simulated", "",
               Flag(gauges.driverLoaded && driver && driver->simulated));
    out.Family("tavrix_transport_state", "gauge",
               "The transport state the driver last reported (no sample before the first).");
    // Without a reported state the family keeps its HELP and TYPE lines but has no sample, so that
    // no invented state appears.
    if (gauges.transportState) {
        out.Sample("tavrix_transport_state", "", static_cast<double>(*gauges.transportState));
    }
    out.Family("tavrix_client_connected", "gauge", "1 while a client is connected.");
    out.Sample("tavrix_client_connected", "", Flag(gauges.clientConnected));
}

void WriteSessionsAndRequests(Writer& out, const ServiceMetrics& figures) {
    out.Family("tavrix_client_sessions_total", "counter", "Clients admitted.");
    out.Sample("tavrix_client_sessions_total", "", figures.clientSessions.Read());
    out.Family("tavrix_connection_refusals_total", "counter", "Connections refused, by reason.");
    // Each reason is written even at 0. The index ties label to counter, so both must keep the
    // same order.
    for (std::size_t i = 0; i < kRefusalLabels.size(); ++i) {
        out.Sample("tavrix_connection_refusals_total", Label("reason", kRefusalLabels[i]),
                   figures.refusals[i].Read());
    }
    out.Family("tavrix_requests_total", "counter",
               "The client's requests, by method and result (true, false or error).");
    // One pass per result column, all under the single announcement above. The method comes from
    // the slot, the result from the extra label.
    for (std::size_t result = 0; result < kRequestResultLabels.size(); ++result) {
        out.Labelled("tavrix_requests_total", "method", figures.requests, result,
                     Label("result", kRequestResultLabels[result]));
    }
    out.Family("tavrix_request_duration_seconds", "histogram",
               "Time from a request's arrival at the message loop to its answer, by group: "
               "answered by the service itself, or with a driver call.");
    for (std::size_t group = 0; group < kRequestGroupLabels.size(); ++group) {
        out.Histogram("tavrix_request_duration_seconds", Label("group", kRequestGroupLabels[group]),
                      *figures.requestDuration[group]);
    }
}

void WriteScanning(Writer& out, const ServiceMetrics& figures) {
    out.Family("tavrix_driver_events_total", "counter", "Events the driver raised, by name.");
    out.Labelled("tavrix_driver_events_total", "event", figures.events);
    out.Family("tavrix_items_in_pocket_total", "counter",
               "Items that reached a pocket, by pocket.");
    out.Labelled("tavrix_items_in_pocket_total", "pocket", figures.itemsInPocket);
    out.Family("tavrix_jams_total", "counter", "Jams the driver reported.");
    // The enumerator's value is the index into the exceptions, so renumbering the enumeration
    // changes which counter is read here.
    out.Sample("tavrix_jams_total", "",
               figures.exceptions[static_cast<std::size_t>(TransportException::Jam)].Read());
    out.Family("tavrix_double_feeds_total", "counter", "Double feeds the driver reported.");
    out.Sample("tavrix_double_feeds_total", "",
               figures.exceptions[static_cast<std::size_t>(TransportException::DoubleFeed)].Read());
    out.Family("tavrix_iqa_failures_total", "counter",
               "Image quality test failures reported with items, by test.");
    out.Labelled("tavrix_iqa_failures_total", "test", figures.iqaFailures);
    out.Family("tavrix_event_answer_duration_seconds", "histogram",
               "Time the client took to answer an event request; the driver is held meanwhile.");
    out.Histogram("tavrix_event_answer_duration_seconds", "", figures.eventAnswerDuration);
    out.Family("tavrix_item_pocket_duration_seconds", "histogram",
               "Time from an item's first event to its arrival in the pocket.");
    out.Histogram("tavrix_item_pocket_duration_seconds", "", figures.itemToPocketDuration);
}

void WriteProcess(Writer& out, const Platform::ProcessFigures& process) {
    // A figure the platform did not supply leaves out its whole family, HELP and TYPE included,
    // rather than showing 0.
    if (process.residentBytes) {
        out.Family("tavrix_process_resident_memory_bytes", "gauge",
                   "The service process's resident memory (working set on Windows).");
        out.Sample("tavrix_process_resident_memory_bytes", "",
                   static_cast<double>(*process.residentBytes));
    }
    if (process.openHandles) {
        out.Family("tavrix_process_open_handles", "gauge",
                   "Descriptors (Linux) or handles (Windows) the service process holds open.");
        out.Sample("tavrix_process_open_handles", "", static_cast<double>(*process.openHandles));
    }
    if (process.threads) {
        out.Family("tavrix_process_threads", "gauge", "Threads of the service process.");
        out.Sample("tavrix_process_threads", "", static_cast<double>(*process.threads));
    }
}

}  // namespace

std::string EscapeLabelValue(std::string_view value) {
    std::string escaped;
    escaped.reserve(value.size());
    for (const char c : value) {
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '"') {
            escaped += "\\\"";
        } else if (c == '\n') {
            // Must be tested before the control characters below, or a line break would turn into
            // '?' instead of the two characters \n.
            escaped += "\\n";
        } else if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
            escaped += '?';  // a driver's text in its own code page is no UTF-8
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::string PrometheusText(const ServiceGauges& gauges, const ServiceMetrics& figures,
                           const Platform::ProcessFigures& process, std::string_view note) {
    std::string text;
    // Only a starting size to spare reallocations; the string grows beyond it when needed.
    text.reserve(16384);
    // The note becomes one comment line at the top. It is not escaped and must hold no line break,
    // since only its first line gets the "# ".
    if (!note.empty()) {
        text += "# ";
        text += note;
        text += '\n';
    }
    Writer out(text);
    WriteGauges(out, gauges, figures);
    WriteSessionsAndRequests(out, figures);
    WriteScanning(out, figures);
    WriteProcess(out, process);
    return text;
}

}  // namespace QNM::Metrics
