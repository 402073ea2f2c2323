// JSON-RPC 2.0 message shapes: builders and senders of responses and event requests, the
// envelope check and the typed member getters used by the message loop and the handlers.
#pragma once

#include <rapidjson/document.h>

#include <cstdint>
#include <string>

#include "jsonrpc/JsonRpcError.h"
#include "websocket/ClientSession.h"

namespace QNM::WebSocket {
class WebSocketHandler;
}  // namespace QNM::WebSocket

namespace QNM::JsonRpc {

// {"id":ID,"jsonrpc":"2.0","result":TEXT}; TEXT is cut at its first NUL.
std::string BuildResultResponse(const std::string& resultText,
                                const rapidjson::Document& requestDocument);

// {"id":ID,"jsonrpc":"2.0","error":{"code":CODE,"message":MESSAGE}}.
std::string BuildErrorResponse(const JsonRpcError& error,
                               const rapidjson::Document& requestDocument);

// {"jsonrpc":"2.0","method":NAME,"id":N,"params":ARGS} with ARGS written compactly
// (WriteRequestEnvelope of jsonrpc/RequestEnvelope.h, as the event requests are written).
std::string BuildRequestMessage(std::uint32_t id, const std::string& method,
                                const rapidjson::Document& argumentsDocument);

// Build the response and send it through `client` (to whichever client is admitted with
// kCurrentClient; with a session, only to that client while it is still connected). The
// send's result is not examined.
void SendResultResponse(WebSocket::WebSocketHandler& client, const std::string& resultText,
                        const rapidjson::Document& requestDocument, WebSocket::ClientSession to);
void SendErrorResponse(WebSocket::WebSocketHandler& client, const JsonRpcError& error,
                       const rapidjson::Document& requestDocument, WebSocket::ClientSession to);

// Whether the document has "jsonrpc" exactly "2.0"; logs the first failed check.
bool IsValidJSONRPC2_0(const rapidjson::Document& document);

// An independent copy of the object member `name`, or a null document (logged) when the
// member is absent or not an object.
rapidjson::Document GetNestedJsonObject(const rapidjson::Document& document, const char* name);

// Typed member getters: false (logged) when the name is null, the member is absent or of the
// wrong type; `out` is reset first. Any JSON number is accepted by GetLongFromJason: an
// integer outside the 32-bit range or a fraction is truncated toward zero and clamped to
// the 32-bit range.
bool GetStringFromJason(const rapidjson::Value& document, const char* name, std::string& out);
bool GetLongFromJason(const rapidjson::Value& document, const char* name, std::int32_t& out);

}  // namespace QNM::JsonRpc
