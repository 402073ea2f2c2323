/*
 * Turns results, errors and event calls into JSON-RPC texts, and reads typed members out of parsed
 * client documents. The builders write into a local buffer and return its text; the two senders
 * pass that text to WriteToClient for the given session. Responses take their id from the request
 * document, so it has to be kept until the answer is built. Member lookups go through FindMember,
 * which turns a missing member and a document that is no object into the same null pointer. The
 * functions keep no state between calls.
 */
#include "jsonrpc/JsonRpc.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "jsonrpc/JsonText.h"
#include "jsonrpc/RequestEnvelope.h"
#include "logging/LogWriter.h"
#include "websocket/WebSocketHandler.h"

namespace QNM::JsonRpc {

using WebSocket::ClientSession;
using WebSocket::WebSocketHandler;

using QNM::Logging::FunctionTrace;
using QNM::Logging::ServiceLog;

namespace {

using ResponseWriter = rapidjson::Writer<rapidjson::StringBuffer>;

const rapidjson::Value* FindMember(const rapidjson::Value& document, const char* name) {
    // RapidJSON's own FindMember requires an object. The check matters for a document whose parse
    // failed, since it is still null when the error response is built from it.
    if (!document.IsObject()) return nullptr;
    const auto member = document.FindMember(name);
    return member == document.MemberEnd() ? nullptr : &member->value;
}

// "id" of a response: the request's integer (signed 64-bit) or string id, else null.
void WriteResponseId(ResponseWriter& writer, const rapidjson::Document& request, bool forceNull) {
    writer.Key("id");
    const rapidjson::Value* id = forceNull ? nullptr : FindMember(request, "id");
    // Ids of other kinds are answered with null: 1.5 is a double, and 9223372036854775808 is one
    // above the signed 64-bit maximum, so both fail IsInt64.
    if (id != nullptr && id->IsInt64()) {
        writer.Int64(id->GetInt64());
    } else if (id != nullptr && id->IsString()) {
        writer.String(id->GetString(), id->GetStringLength());
    } else {
        writer.Null();
    }
}

std::string TakeText(rapidjson::StringBuffer& buffer) {
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

std::string BuildResultResponse(const std::string& resultText,
                                const rapidjson::Document& requestDocument) {
    rapidjson::StringBuffer buffer;
    ResponseWriter writer(buffer);
    writer.StartObject();
    WriteResponseId(writer, requestDocument, false);
    writer.Key("jsonrpc");
    writer.String("2.0");
    writer.Key("result");
    // The result goes out as a JSON string whatever it holds: the text false becomes
    // "result":"false", with quotes. Measuring with strlen rather than size() is what makes the
    // cut at a NUL.
    writer.String(resultText.c_str(),
                  static_cast<rapidjson::SizeType>(std::strlen(resultText.c_str())));
    writer.EndObject();
    return TakeText(buffer);
}

std::string BuildErrorResponse(const JsonRpcError& error,
                               const rapidjson::Document& requestDocument) {
    // These errors hide the request's id even when it is readable. The message loop also sends
    // ParseError for a well-formed message without method, result or error, so
    // {"jsonrpc":"2.0","id":7} is answered with "id":null.
    const bool nullId = error == Errors::ParseError || error == Errors::InvalidRequest ||
                        error == Errors::VersionNotice;
    rapidjson::StringBuffer buffer;
    ResponseWriter writer(buffer);
    writer.StartObject();
    WriteResponseId(writer, requestDocument, nullId);
    writer.Key("jsonrpc");
    writer.String("2.0");
    writer.Key("error");
    writer.StartObject();
    writer.Key("code");
    writer.Int(error.code);
    writer.Key("message");
    writer.String(error.message);
    writer.EndObject();
    writer.EndObject();
    return TakeText(buffer);
}

std::string BuildRequestMessage(std::uint32_t id, const std::string& method,
                                const rapidjson::Document& argumentsDocument) {
    // The arguments are turned into text first and then pasted into the envelope. RawValue does
    // not check what it pastes and kObjectType only states its type, so argumentsDocument has to
    // hold an object for params to be one.
    const std::string arguments = WriteJsonText(argumentsDocument);
    rapidjson::StringBuffer buffer;
    ResponseWriter writer(buffer);
    WriteRequestEnvelope(writer, id, method, [&arguments](ResponseWriter& paramsWriter) {
        paramsWriter.RawValue(arguments.c_str(), arguments.size(), rapidjson::kObjectType);
    });
    return TakeText(buffer);
}

void SendResultResponse(WebSocketHandler& client, const std::string& resultText,
                        const rapidjson::Document& requestDocument, ClientSession to) {
    client.WriteToClient(to, BuildResultResponse(resultText, requestDocument));
}

void SendErrorResponse(WebSocketHandler& client, const JsonRpcError& error,
                       const rapidjson::Document& requestDocument, ClientSession to) {
    client.WriteToClient(to, BuildErrorResponse(error, requestDocument));
}

bool IsValidJSONRPC2_0(const rapidjson::Document& document) {
    FunctionTrace trace(ServiceLog(), true, "IsValidJSONRPC2_0");
    const rapidjson::Value* version = FindMember(document, "jsonrpc");
    if (version == nullptr) {
        ServiceLog().Write("ERROR: missing \"jsonrpc\"; not up to JSON RPC 2.0 specs!");
        return trace.Returned(false);
    }
    if (!version->IsString()) {
        ServiceLog().Write("ERROR: member \"jsonrpc\" value is not of string type!");
        return trace.Returned(false);
    }
    // The comparison uses the full length, so a value with a NUL after 2.0 is refused instead of
    // being cut to a match.
    if (std::string(version->GetString(), version->GetStringLength()) != "2.0") {
        ServiceLog().Write("ERROR: missing \"2.0\"; not up to JSON RPC 2.0 specs!");
        return trace.Returned(false);
    }
    return trace.Returned(true);
}

rapidjson::Document GetNestedJsonObject(const rapidjson::Document& document, const char* name) {
    FunctionTrace trace(ServiceLog(), false, "GetNestedJsonObject", name);
    rapidjson::Document copy;
    const rapidjson::Value* member = FindMember(document, name);
    // An empty object passes this check and comes back as {}, not null. Callers can therefore use
    // IsNull on the returned document as the mark of failure.
    if (member == nullptr || !member->IsObject()) {
        ServiceLog().Write("ERROR: \"", name, "\" member is not an object!");
        return copy;
    }
    // Copying with the copy's own allocator keeps its nodes out of the source document's memory
    // pool.
    copy.CopyFrom(*member, copy.GetAllocator());
    return copy;
}

bool GetStringFromJason(const rapidjson::Value& document, const char* name, std::string& out) {
    out.clear();
    // The name is tested before the lookup because RapidJSON reads it as a C string, which a null
    // pointer is not.
    if (name == nullptr) {
        ServiceLog().Write("GetStringFromJason(\"", "(null)", "\" : usage Error");
        return false;
    }
    const rapidjson::Value* member = FindMember(document, name);
    if (member == nullptr) {
        ServiceLog().Write("GetStringFromJason(\"", name, "\" : value not present");
        return false;
    }
    if (!member->IsString()) {
        ServiceLog().Write("GetStringFromJason(\"", name, "\" : value is wrong type");
        return false;
    }
    out = member->GetString();  // up to the first NUL
    return true;
}

bool GetLongFromJason(const rapidjson::Value& document, const char* name, std::int32_t& out) {
    out = 0;
    if (name == nullptr) {
        ServiceLog().Write("GetLongFromJason(\"", "(null)", "\" : usage Error");
        return false;
    }
    const rapidjson::Value* member = FindMember(document, name);
    if (member == nullptr) {
        ServiceLog().Write("GetLongFromJason(\"", name, "\" : value not present");
        return false;
    }
    if (!member->IsNumber()) {
        ServiceLog().Write("GetLongFromJason(\"", name, "\" : value is wrong type");
        return false;
    }
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    if (member->IsInt()) {
        out = member->GetInt();
    } else if (member->IsInt64()) {
        // An integer that fits 64 bits but not 32 is clamped by its sign alone: 3000000000 gives
        // 2147483647 and -3000000000 gives -2147483648.
        out = member->GetInt64() < 0 ? kMin : kMax;
    } else if (member->IsUint64()) {
        out = kMax;
    } else {
        // Fractions lose their decimals toward zero, so -2.7 gives -2. The limits are compared
        // while the value is still a double, because casting one outside the 32-bit range, such as
        // 1e10, is undefined behaviour; that value gives kMax instead.
        const double value = std::trunc(member->GetDouble());
        out = value <= kMin ? kMin : value >= kMax ? kMax : static_cast<std::int32_t>(value);
    }
    return true;
}

}  // namespace QNM::JsonRpc
