// Client notifications: JSON-RPC messages without "id", never answered.
#pragma once

#include <rapidjson/document.h>

#include <string>

namespace QNM::JsonRpc {

// Handles a valid JSON-RPC 2.0 message without "id"; the one known notification,
// "WriteTXSLogDebugMessage", writes the client's text into the service log.
void HandleNotification(const rapidjson::Document& document, const std::string& text);

}  // namespace QNM::JsonRpc
