#include "websocket/WebSocketRegistration.h"

namespace QNM::WebSocket {

namespace {

// The server object given to mg_start as its user data; null before the server has started.
CivetServer* ServerOf(const mg_connection* connection) {
    const mg_request_info* info = mg_get_request_info(connection);
    if (info == nullptr) return nullptr;
    auto* server = static_cast<CivetServer*>(info->user_data);
    if (server == nullptr || server->getContext() == nullptr) return nullptr;
    return server;
}

int OnConnect(const mg_connection* connection, void* handler) {
    CivetServer* server = ServerOf(connection);
    if (server == nullptr) return 1;  // not ours to serve yet: close
    return static_cast<CivetWebSocketHandler*>(handler)->handleConnection(server, connection) ? 0
                                                                                              : 1;
}

void OnReady(mg_connection* connection, void* handler) {
    if (CivetServer* server = ServerOf(connection))
        static_cast<CivetWebSocketHandler*>(handler)->handleReadyState(server, connection);
}

int OnData(mg_connection* connection, int bits, char* data, std::size_t length, void* handler) {
    CivetServer* server = ServerOf(connection);
    if (server == nullptr) return 0;
    return static_cast<CivetWebSocketHandler*>(handler)->handleData(server, connection, bits, data,
                                                                    length)
               ? 1
               : 0;
}

void OnClose(const mg_connection* connection, void* handler) {
    if (CivetServer* server = ServerOf(connection))
        static_cast<CivetWebSocketHandler*>(handler)->handleClose(server, connection);
}

}  // namespace

void RegisterWebSocketHandler(CivetServer& server, const std::string& uri,
                              CivetWebSocketHandler& handler) {
    // The server keeps a pointer to the list for as long as the handler is registered.
    static mg_websocket_subprotocols noSubprotocols{0, nullptr};
    mg_set_websocket_handler_with_subprotocols(const_cast<mg_context*>(server.getContext()),
                                               uri.c_str(), &noSubprotocols, OnConnect, OnReady,
                                               OnData, OnClose, &handler);
}

}  // namespace QNM::WebSocket
