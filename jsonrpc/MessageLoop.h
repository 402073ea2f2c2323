// The message loop: takes the client's messages off the command queue and acts on them.
#pragma once

#include <rapidjson/document.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "websocket/ClientSession.h"

namespace QNM::WebSocket {
class WebSocketHandler;
}  // namespace QNM::WebSocket

namespace QNM::JsonRpc {

class EventSession;
class MethodTable;

// Built by the service's owner object on the parts it owns; every member function may run on
// the executor's worker (ProcessMessage) or on the driver thread during an event
// (HandleTavrixCommand). The loop itself keeps no state.
class MessageLoop {
public:
    MessageLoop(WebSocket::WebSocketHandler& client, EventSession& events, MethodTable& methods)
        : m_Client(client), m_Events(events), m_Methods(methods) {}
    MessageLoop(const MessageLoop&) = delete;
    MessageLoop& operator=(const MessageLoop&) = delete;

    // Handles at most one queued message; the handler of signal 1 on the task signal table.
    // Waits while an event request is outstanding (the driver thread then takes the messages).
    void ProcessMessage();

    // Parses one message of the client and answers it: the version probe, requests,
    // notifications and the client's answers to event requests. This form is used by the
    // event sender on the driver thread and treats the text as the admitted client's.
    void HandleTavrixCommand(const std::string& text);

    // The same for a message known to come from `from`: nothing of a client that has left is
    // carried out, and answers go only to the client that sent the request.
    void HandleTavrixCommand(const std::string& text, WebSocket::ClientSession from);

private:
    bool CompleteEvent(const std::uint32_t* id);
    void HandleErrorAnswer(const rapidjson::Document& document);
    void HandleResultAnswer(const rapidjson::Document& document);
    // `arrived`: when the message loop took the request up (its time for the monitors).
    void HandleRequest(const rapidjson::Document& document, WebSocket::ClientSession from,
                       std::chrono::steady_clock::time_point arrived);

    WebSocket::WebSocketHandler& m_Client;  // outlives the loop
    EventSession& m_Events;                 // outlives the loop
    MethodTable& m_Methods;                 // outlives the loop
};

}  // namespace QNM::JsonRpc
