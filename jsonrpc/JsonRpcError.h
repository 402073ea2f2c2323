// The JSON-RPC 2.0 error constants the service sends and accepts.
#pragma once

#include <cstdint>

namespace QNM::JsonRpc {

// Pairs an error code with a pointer to its text, so that errors can be compile-time constants and
// be compared by content.
struct JsonRpcError {
    const char* message;
    std::int32_t code;
};

inline bool operator==(const JsonRpcError& left, const JsonRpcError& right) {
    if (left.code != right.code) return false;
    const char* a = left.message;
    const char* b = right.message;
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

namespace Errors {
inline constexpr JsonRpcError ParseError{"Parse error", -32700};
inline constexpr JsonRpcError InvalidRequest{"Invalid Request", -32600};
inline constexpr JsonRpcError MethodNotFound{"Method not found", -32601};
inline constexpr JsonRpcError InvalidParams{"Invalid params", -32602};
inline constexpr JsonRpcError InternalError{"Internal error", -32603};
inline constexpr JsonRpcError VersionNotice{"VerifyTXS: New Server!", -32000};
}  // namespace Errors

}  // namespace QNM::JsonRpc
