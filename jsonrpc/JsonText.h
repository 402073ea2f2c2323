// Parsing client texts into JSON documents without recursion and with a nesting limit.
#pragma once

#include <rapidjson/document.h>

#include <cstddef>
#include <string>

namespace QNM::JsonRpc {

// Deepest nesting of arrays and objects a client text may have. Deeper texts are refused
// as parse failures: every later step (copies, writers) walks documents recursively.
inline constexpr std::size_t kMaxJsonNesting = 256;

// Parses `text` as one standard JSON value (UTF-8, validated; white space around it
// allowed; nothing else after it; no NUL byte anywhere). The parser is iterative, so no
// input can exhaust the stack. False on any failure; `document` is then unusable.
bool ParseJsonText(const std::string& text, rapidjson::Document& document);

// The compact text of a value.
std::string WriteJsonText(const rapidjson::Value& value);

}  // namespace QNM::JsonRpc
