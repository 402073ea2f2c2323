/*
 * Answers GET and HEAD through one shared path: the text is composed from the source's gauges, the
 * process-wide counters and the process figures, then sent after its headers. Only the body write
 * differs between the two methods.
 */
#include "websocket/MetricsEndpoint.h"

#include "metrics/ServiceMetrics.h"
#include "platform/ProcessFigures.h"

namespace QNM::WebSocket {

namespace {

constexpr const char* kQueryIgnored =
    "/metrics takes no query parameters; the whole set of figures follows";

}  // namespace

std::string MetricsEndpoint::Text(const char* queryString) const {
    // A bare question mark gives an empty query string, which counts as none and adds no remark.
    const bool query = queryString != nullptr && *queryString != '\0';
    return Metrics::PrometheusText(m_Source ? m_Source() : Metrics::ServiceGauges{},
                                   Metrics::Metrics(), Platform::ReadProcessFigures(),
                                   query ? kQueryIgnored : "");
}

bool MetricsEndpoint::Answer(mg_connection* connection, bool withBody) {
    const mg_request_info* request = mg_get_request_info(connection);
    // The text is built in full for HEAD too, because its Content-Length must be known before the
    // headers go out.
    const std::string body = Text(request != nullptr ? request->query_string : nullptr);
    mg_response_header_start(connection, 200);
    // The -1 lets the server measure the null-terminated value itself.
    mg_response_header_add(connection, "Content-Type", Metrics::kPrometheusContentType, -1);
    mg_response_header_add(connection, "Cache-Control", "no-store", -1);
    mg_response_header_add(connection, "Content-Length", std::to_string(body.size()).c_str(), -1);
    mg_response_header_send(connection);
    if (withBody) mg_write(connection, body.data(), body.size());
    return true;
}

bool MetricsEndpoint::handleGet(CivetServer* /*server*/, mg_connection* connection) {
    return Answer(connection, true);
}

bool MetricsEndpoint::handleHead(CivetServer* /*server*/, mg_connection* connection) {
    return Answer(connection, false);
}

}  // namespace QNM::WebSocket
