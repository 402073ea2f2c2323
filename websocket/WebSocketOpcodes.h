
namespace QNM::WebSocket {

// The WebSocket frame opcodes and header bits this server reads and writes (RFC 6455, 5.2).
#pragma once

namespace Opcodes {

constexpr int kContinuation = 0x0;
constexpr int kText = 0x1;
constexpr int kBinary = 0x2;
constexpr int kClose = 0x8;
constexpr int kPing = 0x9;
constexpr int kPong = 0xA;
constexpr int kFinalFragmentBit = 0x80;
constexpr int kOpcodeMask = 0x7F;

}  // namespace Opcodes

}  // namespace QNM::WebSocket
