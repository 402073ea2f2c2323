// Registers a WebSocket handler with the embedded server so that it accepts no subprotocol:
// whatever a client offers in Sec-WebSocket-Protocol, the handshake answer names none.
#pragma once

#include <CivetServer.h>

#include <string>

namespace QNM::WebSocket {

// Like CivetServer::addWebSocketHandler, but with an explicit, empty list of subprotocols.
// Registered without a list, the server echoes a client's offer and keeps that choice in the
// worker's request data, where a later connection of the same worker picks it up again.
void RegisterWebSocketHandler(CivetServer& server, const std::string& uri,
                              CivetWebSocketHandler& handler);

}  // namespace QNM::WebSocket
