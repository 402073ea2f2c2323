// Blowfish block cipher (64-bit blocks, 16 rounds, big-endian halves) and the
// ECB buffer helpers the enciphered rings use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "logging/ByteBuffer.h"

namespace QNM::Logging {

class Blowfish {
public:
    // Keys longer than 56 bytes use their first 56; an empty key throws
    // std::length_error("Incorrect key length"). `iv` is 8 bytes or null (zero).
    Blowfish(const void* key, std::size_t keyLength, const void* iv = nullptr);

    // ECB over `length` bytes in place; `length` must be a non-zero multiple of
    // 8, otherwise std::length_error("Incorrect buffer length-<length>").
    void EncryptEcb(void* data, std::size_t length) const;
    void DecryptEcb(void* data, std::size_t length) const;

    void EncryptBlock(std::uint32_t& left, std::uint32_t& right) const;
    void DecryptBlock(std::uint32_t& left, std::uint32_t& right) const;

    const std::uint8_t* InitialVector() const { return m_Iv; }

private:
    std::uint32_t m_P[18];
    std::uint32_t m_S[4][256];
    std::uint8_t m_Iv[8];
};

// Pads the buffer with zero bytes to a multiple of 8 and enciphers it (ECB). True.
bool EncryptBuffer(const Blowfish& cipher, Util::ByteBuffer& buffer);
// False (buffer unchanged) when its size is not a multiple of 8; else deciphers it.
bool DecryptBuffer(const Blowfish& cipher, Util::ByteBuffer& buffer);

}  // namespace QNM::Logging
