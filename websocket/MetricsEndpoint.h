// The figures for monitors: an HTTP GET on /metrics answers at once with every figure of the
// service in the Prometheus text format (version 0.0.4); HEAD answers the same headers without
// the text. Its source reads only atomics and values published without a lock that any other
// thread holds, so the answer never waits for the driver thread or the client, also while an
// event is held. The server's access list applies to it as to every request.
#pragma once

#include <CivetServer.h>

#include <functional>
#include <string>

#include "metrics/PrometheusText.h"

namespace QNM::WebSocket {

class MetricsEndpoint : public CivetHandler {
public:
    static constexpr const char* kPath = "/metrics";

    using Source = std::function<Metrics::ServiceGauges()>;
    explicit MetricsEndpoint(Source source) : m_Source(std::move(source)) {}

    // Called on one of the server's worker threads.
    bool handleGet(CivetServer* server, mg_connection* connection) override;
    bool handleHead(CivetServer* server, mg_connection* connection) override;

    // The answer's text for a request with this query string (null: none). A query string
    // selects nothing: the whole set is answered, with a comment line that says so.
    std::string Text(const char* queryString) const;

private:
    bool Answer(mg_connection* connection, bool withBody);

    Source m_Source;  // set at construction
};

}  // namespace QNM::WebSocket
