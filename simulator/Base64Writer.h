// Base64 of image bytes written straight into a caller buffer: standard
// alphabet, "=" padding, a line feed after every 72 characters.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QNM::Simulator {

// Characters written for n bytes, line feeds included, without the NUL.
std::size_t Base64Length(std::size_t n);

// Writes the text and a NUL; the caller has checked that Base64Length(n) + 1
// bytes fit.
void WriteBase64(const std::uint8_t* data, std::size_t n, char* out);

}  // namespace QNM::Simulator
