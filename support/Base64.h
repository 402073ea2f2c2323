// Base64 encoding (standard alphabet, "=" padding) with optional line feeds every 72 characters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QNM::Util {

// Encodes `bytes` into `out`; with `breakLines` a line feed follows every 72nd character of a
// line, also at the very end when the input ends there. False, with `out` left alone, only when
// the encoding failed (no memory).
bool Base64Encode(const std::vector<std::uint8_t>& bytes, std::string& out, bool breakLines);

}  // namespace QNM::Util
