// Parsing of pass-through method calls such as SuppressAllDlgs("CODE") or
// RaiseEvent("Name", "Arguments").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace QNM::Simulator {

struct PassThroughCall {
    std::string name;
    std::vector<std::string> arguments;  // quotes removed
};

// Name, "(", arguments separated by commas, ")". An argument is a
// double-quoted text (a backslash takes the next character as it is) or a
// bare word or number. Nullopt when malformed.
std::optional<PassThroughCall> ParsePassThroughCall(std::string_view text);

// A decimal 32-bit integer, optionally negative.
bool ParsePassThroughInt(std::string_view text, std::int32_t& value);

}  // namespace QNM::Simulator
