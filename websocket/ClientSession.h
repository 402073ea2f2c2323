// Identifies one admitted WebSocket client for the lifetime of its connection.
#pragma once

#include <cstdint>

namespace QNM::WebSocket {

using ClientSession = std::uint64_t;

// No client is admitted.
inline constexpr ClientSession kNoClient = 0;

// Whichever client is admitted at the moment of a write.
inline constexpr ClientSession kCurrentClient = ~static_cast<ClientSession>(0);

}  // namespace QNM::WebSocket
