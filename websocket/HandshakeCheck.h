
namespace QNM::WebSocket {

// Checks on a WebSocket upgrade request that the embedded server leaves to its handler.
#pragma once

// Whether `key` is a well-formed Sec-WebSocket-Key: the 24-character Base64 text of 16 bytes
// (22 characters of the Base64 alphabet and "=="). Null is not.
bool IsWellFormedWebSocketKey(const char* key);

}  // namespace QNM::WebSocket
