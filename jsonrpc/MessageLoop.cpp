#include "jsonrpc/MessageLoop.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "jsonrpc/EventSession.h"
#include "jsonrpc/JsonRpc.h"
#include "jsonrpc/JsonText.h"
#include "jsonrpc/MethodTable.h"
#include "jsonrpc/Notifications.h"
#include "logging/LogWriter.h"
#include "metrics/ServiceMetrics.h"
#include "websocket/WebSocketHandler.h"

namespace QNM::JsonRpc {

using WebSocket::ClientSession;
using WebSocket::kNoClient;

using QNM::Logging::FunctionTrace;
using QNM::Logging::ServiceLog;

// The client has answered an event request: release the event sender. `id` is the id the
// answer names, or null for an error answer, which ends the outstanding event whatever its id.
// False when it answered nothing: no request is waited for (it may be early, late or repeated),
// or it does not name the oldest request still owed an answer.
bool MessageLoop::CompleteEvent(const std::uint32_t* id) {
    ServiceLog().Write("Event lock requested ");
    std::int32_t remaining = 0;
    const EventSession::Answer answer = m_Events.AnswerEvent(id, remaining);
    switch (answer) {
        case EventSession::Answer::Completed:
            ServiceLog().Write("EventInProgress decremented to ", remaining);
            break;
        case EventSession::Answer::NoneOutstanding:
            ServiceLog().Write("WARNING: no event request is outstanding; EventInProgress stays ",
                               remaining, "; the answer is ignored");
            break;
        case EventSession::Answer::NotTheFront:
            break;
    }
    ServiceLog().Write("Event lock released ");
    return answer == EventSession::Answer::Completed;
}

void MessageLoop::HandleErrorAnswer(const rapidjson::Document& document) {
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
    if (code->value.GetInt() != Errors::MethodNotFound.code) {
        ServiceLog().Write("ERROR: error ", code->value.GetInt(), "not supported");
        return;
    }
    CompleteEvent(nullptr);
}

void MessageLoop::HandleResultAnswer(const rapidjson::Document& document) {
    const auto id = document.FindMember("id");
    if (!id->value.IsUint()) {
        ServiceLog().Write("ERROR: result response id is not a number!");
        return;
    }
    const std::uint32_t answered = id->value.GetUint();
    if (!CompleteEvent(&answered)) ServiceLog().Write("ERROR: result response id's do not match!");
}

namespace {

// Counts one answered request for the monitors: by method (a name the method table does not
// know counts as "unknown"), by result, and its time by whether it called the driver.
class RequestCount {
public:
    explicit RequestCount(std::chrono::steady_clock::time_point arrived)
        : m_Arrived(arrived), m_DriverCallsBefore(Metrics::DriverCallsOfThisThread()) {}

    void Answered(std::string_view method, Metrics::RequestResult result) {
        const bool calledDriver = Metrics::DriverCallsOfThisThread() != m_DriverCallsBefore;
        Metrics::Metrics().Requested(
            method, result,
            calledDriver ? Metrics::RequestGroup::DriverCall : Metrics::RequestGroup::OwnAnswer,
            Metrics::Now() - m_Arrived);
    }

private:
    std::chrono::steady_clock::time_point m_Arrived;
    std::uint64_t m_DriverCallsBefore;
};

}  // namespace

void MessageLoop::HandleRequest(const rapidjson::Document& document, ClientSession from,
                                std::chrono::steady_clock::time_point arrived) {
    RequestCount count(arrived);
    const auto method = document.FindMember("method");
    if (!method->value.IsString()) {
        ServiceLog().Write("ERROR: member \"method\" is not of type string; invalid request!");
        SendErrorResponse(m_Client, Errors::InvalidRequest, document, from);
        count.Answered("", Metrics::RequestResult::Error);
        return;
    }
    const std::string name(method->value.GetString(), method->value.GetStringLength());
    rapidjson::Document params;
    if (document.HasMember("params")) {
        params = GetNestedJsonObject(document, "params");
        if (params.IsNull()) {
            SendErrorResponse(m_Client, Errors::InvalidParams, document, from);
            count.Answered(name, Metrics::RequestResult::Error);
            return;
        }
    }
    ServiceLog().Write("Calling ", name, " from Call Map...");
    if (!m_Client.IsCurrentSession(from)) {
        ServiceLog().Write("WARNING: the client of this request has left; not calling ", name);
        return;
    }
    std::string result;
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    if (m_Methods.CallMethod(name, result, params, writer)) {
        SendResultResponse(m_Client, result, document, from);
        // A method the table has is counted under its own name from its first call on.
        Metrics::Metrics().requests.FindOrAdd(name);
        count.Answered(
            name, result == "false" ? Metrics::RequestResult::False : Metrics::RequestResult::True);
    } else {
        SendErrorResponse(m_Client, Errors::MethodNotFound, document, from);
        count.Answered(name, Metrics::RequestResult::Error);
    }
}

void MessageLoop::ProcessMessage() {
    FunctionTrace trace(ServiceLog(), false, "ProcessMessage");
    ServiceLog().Write("While CommandQueue is not empty, loop.");
    ServiceLog().Write("Event lock requested ");
    std::string text;
    ClientSession from = kNoClient;
    // The message is taken under the event lock. The driver thread sends an event request only
    // under it, so the answer to a request sent after this point is never taken here, where it
    // could not end the event and would leave the driver waiting for an answer that had already
    // come. An event that the driver starts from now on serves this message's driver calls
    // before it sends its request (the driver thread is held inside the event meanwhile).
    const bool popped = m_Events.TakeMessage([&] {
        ServiceLog().Write("Calling CommandQueue.pop().");
        const bool taken = m_Client.PopClientMessage(text, from);
        ServiceLog().Write("CommandQueue.pop() returned: ", taken);
        return taken;
    });
    ServiceLog().Write("Event lock released ");
    if (popped) {
        struct Done {
            EventSession& events;
            ~Done() { events.MessageDone(); }
        } done{m_Events};
        HandleTavrixCommand(text, from);
    } else {
        ServiceLog().Write("CommandQueue is empty.");
    }
}

void MessageLoop::HandleTavrixCommand(const std::string& text) {
    HandleTavrixCommand(text, m_Client.CurrentSession());
}

void MessageLoop::HandleTavrixCommand(const std::string& text, ClientSession from) {
    const auto arrived = Metrics::Now();
    FunctionTrace trace(ServiceLog(), false, "HandleTavrixCommand", text);
    if (text.empty()) return;
    if (!m_Client.IsCurrentSession(from)) {
        ServiceLog().Write("WARNING: message of a client that has left; ignoring!");
        return;
    }

    rapidjson::Document document;
    if (!ParseJsonText(text, document)) {
        ServiceLog().Write("ERROR: Parsing JSON string!");
        SendErrorResponse(m_Client, Errors::ParseError, document, from);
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
            SendErrorResponse(m_Client, Errors::VersionNotice, document, from);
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
        HandleRequest(document, from, arrived);
        return;
    }
    const bool hasError = document.HasMember("error");
    if (!hasError && !document.HasMember("result")) {
        ServiceLog().Write("ERROR: unrecognized TEXT message received: ", text);
        SendErrorResponse(m_Client, Errors::ParseError, document, from);
        return;
    }
    if (hasError) {
        HandleErrorAnswer(document);
    } else {
        HandleResultAnswer(document);
    }
}

}  // namespace QNM::JsonRpc
