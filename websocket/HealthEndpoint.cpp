/*
 * Builds the health answer in two steps: the source supplies a snapshot, and Json turns it into
 * text by plain concatenation. The GET handler then sends that text with its exact length. Nothing
 * is kept between requests, so each answer reflects a fresh snapshot.
 */
#include "websocket/HealthEndpoint.h"

#include <cstdio>

namespace QNM::WebSocket {

namespace {

std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the test
        // below 0x20; the cast keeps them out of the escapes.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out.push_back(c);
        }
    }
    return out + "\"";
}

const char* JsonBool(bool value) {
    return value ? "true" : "false";
}

}  // namespace

std::string HealthEndpoint::Json(const HealthSnapshot& snapshot) {
    std::string json = "{\"service\":\"TavrixRemoteService\",\"version\":";
    json += JsonString(snapshot.version);
    json += ",\"starting\":";
    json += JsonBool(snapshot.starting);
    json += ",\"clientConnected\":";
    json += JsonBool(snapshot.clientConnected);
    json += ",\"clientAddress\":";
    json += snapshot.clientAddress ? JsonString(*snapshot.clientAddress) : "null";
    json += ",\"clientConnectedSeconds\":";
    json +=
        snapshot.clientConnectedSeconds ? std::to_string(*snapshot.clientConnectedSeconds) : "null";
    json += ",\"driverLoaded\":";
    // While starting, null is written whatever driverLoaded holds, so a monitor can tell not known
    // yet from false.
    json += snapshot.starting ? "null" : JsonBool(snapshot.driverLoaded);
    json += ",\"transportState\":";
    json += snapshot.transportState ? std::to_string(*snapshot.transportState) : "null";
    json += ",\"eventOutstanding\":";
    json += JsonBool(snapshot.eventOutstanding);
    json += ",\"driverLibrary\":";
    json += snapshot.driverLibrary ? JsonString(*snapshot.driverLibrary) : "null";
    json += ",\"driverVersion\":";
    json += snapshot.driverVersion ? JsonString(*snapshot.driverVersion) : "null";
    json += ",\"simulatedScanner\":";
    json += JsonBool(snapshot.simulatedScanner);
    json += ",\"driverLibraryFallback\":";
    json += JsonBool(snapshot.driverLibraryFallback);
    json += "}";
    return json;
}

bool HealthEndpoint::handleGet(CivetServer* /*server*/, mg_connection* connection) {
    // Without a source the defaults are answered. The newline is added before the size is taken,
    // so the declared length covers it.
    const std::string body = Json(m_Source ? m_Source() : HealthSnapshot{}) + "\n";
    mg_send_http_ok(connection, "application/json", static_cast<long long>(body.size()));
    mg_write(connection, body.data(), body.size());
    return true;
}

}  // namespace QNM::WebSocket
