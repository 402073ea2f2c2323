/*
 * Acts on client messages that carry no id; as no answer goes back, a rejected message only leaves
 * an error line in the service log. HandleNotification checks the method name and passes the one
 * it knows to HandleLogDebugMessage, which takes the text out of params and logs it. The checks
 * run from the outer value to the inner one, and each early return guards the access after it.
 */
#include "jsonrpc/Notifications.h"

#include "jsonrpc/JsonRpc.h"
#include "logging/LogWriter.h"

namespace QNM::JsonRpc {

using QNM::Logging::FunctionTrace;
using QNM::Logging::ServiceLog;

namespace {

void HandleLogDebugMessage(const rapidjson::Document& document) {
    if (!document.HasMember("params")) {
        ServiceLog().Write(
            "ERROR: WriteTXSLogDebugMessage notification request missing params object!");
        return;
    }
    const rapidjson::Document params = GetNestedJsonObject(document, "params");
    if (params.IsNull()) {
        ServiceLog().Write("ERROR: GetNestedJsonObject() returned null object!");
        return;
    }
    const auto text = params.FindMember("Text");
    if (text == params.MemberEnd()) {
        ServiceLog().Write(
            "ERROR: WriteTXSLogDebugMessage notification request does not contain member "
            "\"Text\"!");
        return;
    }
    // GetString may be called only on a string value; a number or null in "Text" ends here.
    if (!text->value.IsString()) {
        ServiceLog().Write(
            "ERROR: WriteTXSLogDebugMessage notification request member \"Text\" is not of "
            "type string!");
        return;
    }
    ServiceLog().Write("WriteTXSLogDebugMessage notification received: ", text->value.GetString());
}

}  // namespace

void HandleNotification(const rapidjson::Document& document, const std::string& text) {
    FunctionTrace trace(ServiceLog(), false, "HandleNotification", text);
    // FindMember needs an object, so the caller must already know that document is one.
    const auto method = document.FindMember("method");
    if (method == document.MemberEnd()) {
        ServiceLog().Write(
            "ERROR: missing \"method\" and \"id\" from request; invalid notification request!");
        return;
    }
    if (!method->value.IsString()) {
        ServiceLog().Write(
            "ERROR: member \"method\" is not of type string; invalid notification request!");
        return;
    }
    // Built with its length, the name is compared whole: the known name followed by a NUL and more
    // characters does not match.
    if (std::string(method->value.GetString(), method->value.GetStringLength()) !=
        "WriteTXSLogDebugMessage") {
        ServiceLog().Write(
            "ERROR: notification request method unrecognized; ignoring notification request!");
        return;
    }
    HandleLogDebugMessage(document);
}

}  // namespace QNM::JsonRpc
