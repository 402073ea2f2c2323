#include "jsonrpc/MessageLoop.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <mutex>

#include "jsonrpc/EventState.h"
#include "jsonrpc/JsonRpc.h"
#include "jsonrpc/JsonText.h"
#include "jsonrpc/MethodDispatch.h"
#include "jsonrpc/Notifications.h"
#include "logging/LogWriter.h"
#include "websocket/WebSocketHandler.h"

using QNM::Logging::FunctionTrace;
using QNM::Logging::ServiceLog;

namespace {

// Removes the front pending event request: any entry, or only one with `id`.
bool TakeFrontPendingRequest(const std::uint32_t* id) {
    std::lock_guard<std::mutex> lock(PendingEventRequestsLock);
    if (PendingEventRequests.empty()) return false;
    if (id != nullptr && PendingEventRequests.front().id != *id) return false;
    PendingEventRequests.pop_front();
    return true;
}

// The client has answered the outstanding event request: release the event sender. An
// answer that arrives while no event request is outstanding changes nothing.
void CompleteEvent() {
    ServiceLog().Write("Event lock requested ");
    {
        std::lock_guard<std::recursive_mutex> lock(EventLock);
        const std::int32_t current = EventInProgress.load();
        if (current > 0) {
            EventInProgress.store(current - 1);
            ServiceLog().Write("EventInProgress decremented to ", current - 1);
        } else {
            ServiceLog().Write("WARNING: no event request is outstanding; EventInProgress stays ",
                               current);
        }
        ServiceLog().Write("Event lock released ");
    }
    EventLockCondition.notify_one();
}

void HandleErrorAnswer(const rapidjson::Document& document) {
    const rapidjson::Document error = GetNestedJsonObject(document, "error");
    if (error.IsNull()) return;
    const auto message = error.FindMember("message");
    const auto code = error.FindMember("code");
    if (message == error.MemberEnd() || code == error.MemberEnd()) {
        ServiceLog().Write(
            "ERROR: \"error\" object missing required member(s)! Ignoring response object...");
        return;
    }
    if (!message->value.IsString() || !code->value.IsInt()) {
        ServiceLog().Write(
            "ERROR: \"error\" object member(s) of incorrect type! Ignoring response object...");
        return;
    }
    if (code->value.GetInt() != JsonRpcErrors::MethodNotFound.code) {
        ServiceLog().Write("ERROR: error ", code->value.GetInt(), "not supported");
        return;
    }
    TakeFrontPendingRequest(nullptr);
    CompleteEvent();
}

void HandleResultAnswer(const rapidjson::Document& document) {
    const auto id = document.FindMember("id");
    if (!id->value.IsUint()) {
        ServiceLog().Write("ERROR: result response id is not a number!");
        return;
    }
    const std::uint32_t answered = id->value.GetUint();
    if (!TakeFrontPendingRequest(&answered)) {
        ServiceLog().Write("ERROR: result response id's do not match!");
        return;
    }
    CompleteEvent();
}

void HandleRequest(const rapidjson::Document& document, ClientSession from) {
    const auto method = document.FindMember("method");
    if (!method->value.IsString()) {
        ServiceLog().Write("ERROR: member \"method\" is not of type string; invalid request!");
        SendErrorResponse(JsonRpcErrors::InvalidRequest, document, from);
        return;
    }
    rapidjson::Document params;
    if (document.HasMember("params")) {
        params = GetNestedJsonObject(document, "params");
        if (params.IsNull()) {
            SendErrorResponse(JsonRpcErrors::InvalidParams, document, from);
            return;
        }
    }
    const std::string name(method->value.GetString(), method->value.GetStringLength());
    ServiceLog().Write("Calling ", name, " from Call Map...");
    if (!g_WebSocketHandler.IsCurrentSession(from)) {
        ServiceLog().Write("WARNING: the client of this request has left; not calling ", name);
        return;
    }
    std::string result;
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    if (DispatchToCallMap(name, result, params, writer)) {
        SendResultResponse(result, document, from);
    } else {
        SendErrorResponse(JsonRpcErrors::MethodNotFound, document, from);
    }
}

}  // namespace

void ProcessMessage() {
    FunctionTrace trace(ServiceLog(), false, "ProcessMessage");
    ServiceLog().Write("While CommandQueue is not empty, loop.");
    ServiceLog().Write("Event lock requested ");
    std::string text;
    ClientSession from = kNoClient;
    bool popped = false;
    {
        std::unique_lock<std::recursive_mutex> lock(EventLock);
        EventLockCondition.wait(lock, [] { return EventInProgress.load() <= 0 && !EventStarting; });
        // The message is taken while EventLock is still held. The driver thread sends an event
        // request only under EventLock, so the answer to a request sent after this check is
        // never taken here, where it could not end the event and would leave the driver
        // waiting for an answer that had already come.
        ServiceLog().Write("Calling CommandQueue.pop().");
        popped = g_WebSocketHandler.PopClientMessage(text, from);
        ServiceLog().Write("CommandQueue.pop() returned: ", popped);
        // An event that the driver starts from now on serves this message's driver calls
        // before it sends its request (the driver thread is held inside the event meanwhile).
        if (popped) LoopHoldsMessage.store(true);
    }
    ServiceLog().Write("Event lock released ");
    if (popped) {
        struct Done {
            ~Done() { LoopMessageDone(); }
        } done;
        HandleTavrixCommand(text, from);
    } else {
        ServiceLog().Write("CommandQueue is empty.");
    }
}

void HandleTavrixCommand(const std::string& text) {
    HandleTavrixCommand(text, g_WebSocketHandler.CurrentSession());
}

void HandleTavrixCommand(const std::string& text, ClientSession from) {
    FunctionTrace trace(ServiceLog(), false, "HandleTavrixCommand", text);
    if (text.empty()) return;
    if (!g_WebSocketHandler.IsCurrentSession(from)) {
        ServiceLog().Write("WARNING: message of a client that has left; ignoring!");
        return;
    }

    rapidjson::Document document;
    if (!ParseJsonText(text, document)) {
        ServiceLog().Write("ERROR: Parsing JSON string!");
        SendErrorResponse(JsonRpcErrors::ParseError, document, from);
        return;
    }

    if (document.IsObject()) {
        const auto call = document.FindMember("Call");
        if (call != document.MemberEnd()) {
            if (!call->value.IsString()) {
                ServiceLog().Write(
                    "ERROR: Value of member \"Call\" is not of type string; failed to verify TXS "
                    "version!");
                return;
            }
            if (std::string(call->value.GetString(), call->value.GetStringLength()) !=
                "GetVersion") {
                ServiceLog().Write(
                    "ERROR: Member \"Call\" does not contain value \"GetVersioin\"; failed to "
                    "verify TXS version!");
                return;
            }
            SendErrorResponse(JsonRpcErrors::VersionNotice, document, from);
        }
    }

    if (!IsValidJSONRPC2_0(document)) {
        ServiceLog().Write("ERROR: TXS received invalid JSONRPC 2.0; ignoring!");
        return;
    }
    if (!document.HasMember("id")) {
        HandleNotification(document, text);
        return;
    }
    if (document.HasMember("method")) {
        HandleRequest(document, from);
        return;
    }
    const bool hasError = document.HasMember("error");
    if (!hasError && !document.HasMember("result")) {
        ServiceLog().Write("ERROR: unrecognized TEXT message received: ", text);
        SendErrorResponse(JsonRpcErrors::ParseError, document, from);
        return;
    }
    if (hasError) {
        HandleErrorAnswer(document);
    } else {
        HandleResultAnswer(document);
    }
}
