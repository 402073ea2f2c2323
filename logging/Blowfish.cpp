// Blowfish: key schedule, single blocks, and ECB over buffers four blocks at a
// time (the blocks are independent, so their rounds interleave).
#include "logging/Blowfish.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "logging/BlowfishTables.h"

namespace QNM::Logging {

namespace {

constexpr std::size_t kMaxKeyLength = 56;

inline std::uint32_t LoadBig(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

inline void StoreBig(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

// Zero is refused along with partial blocks, so a caller whose data may be empty tests for that
// first, as EncryptBuffer does.
void CheckLength(std::size_t length) {
    if (length == 0 || length % 8 != 0) {
        throw std::length_error("Incorrect buffer length-" + std::to_string(length));
    }
}

// The round function: the four bytes of x, highest first, each pick an entry from one S-box, and
// the sums wrap at 32 bits. x is evaluated four times, so it must be free of side effects, and it
// must be an unsigned 32-bit value to keep the top-byte index below 256.
#define TAVRIX_BF_F(S, x)                                                             \
    ((((S)[0][(x) >> 24] + (S)[1][((x) >> 16) & 0xFF]) ^ (S)[2][((x) >> 8) & 0xFF]) + \
     (S)[3][(x)&0xFF])

// Runs `Blocks` blocks through the rounds with the P-array walked forwards
// (enciphering) or backwards (deciphering).
template <int Blocks, bool Forward>
inline void Rounds(const std::uint32_t (&P)[18], const std::uint32_t (&S)[4][256],
                   std::uint8_t* data) {
    std::uint32_t l[Blocks];
    std::uint32_t r[Blocks];
    for (int b = 0; b < Blocks; ++b) {
        l[b] = LoadBig(data + 8 * b);
        r[b] = LoadBig(data + 8 * b + 4);
    }
    // Forward uses P[0], then P[1] to P[16], then P[17]; backward uses P[17], then P[16] to P[1],
    // then P[0]. Reversing the subkeys is all that deciphering needs.
    constexpr int first = Forward ? 0 : 17;
    constexpr int step = Forward ? 1 : -1;
    for (int b = 0; b < Blocks; ++b) l[b] ^= P[first];
#pragma GCC unroll 8
    for (int i = 1; i <= 16; i += 2) {
        const std::uint32_t p1 = P[first + step * i];
        const std::uint32_t p2 = P[first + step * (i + 1)];
        // Two rounds per pass let l and r trade roles instead of being swapped; the second line
        // needs the r just computed.
        for (int b = 0; b < Blocks; ++b) r[b] ^= TAVRIX_BF_F(S, l[b]) ^ p1;
        for (int b = 0; b < Blocks; ++b) l[b] ^= TAVRIX_BF_F(S, r[b]) ^ p2;
    }
    const std::uint32_t last = P[first + step * 17];
    for (int b = 0; b < Blocks; ++b) {
        r[b] ^= last;
        // The halves are stored crossed over, r first, because Blowfish undoes the swap of the
        // last round.
        StoreBig(data + 8 * b, r[b]);
        StoreBig(data + 8 * b + 4, l[b]);
    }
}

template <bool Forward>
void Ecb(const std::uint32_t (&P)[18], const std::uint32_t (&S)[4][256], std::uint8_t* data,
         std::size_t length) {
    std::size_t blocks = length / 8;
    // Seven blocks, for example, go as 4 + 2 + 1; after this loop at most three are left.
    while (blocks >= 4) {
        Rounds<4, Forward>(P, S, data);
        data += 32;
        blocks -= 4;
    }
    if (blocks >= 2) {
        Rounds<2, Forward>(P, S, data);
        data += 16;
        blocks -= 2;
    }
    if (blocks == 1) Rounds<1, Forward>(P, S, data);
}

}  // namespace

Blowfish::Blowfish(const void* key, std::size_t keyLength, const void* iv) {
    if (key == nullptr || keyLength == 0) throw std::length_error("Incorrect key length");
    // Bytes past the 56th are ignored, so two keys that differ only there give the same cipher.
    if (keyLength > kMaxKeyLength) keyLength = kMaxKeyLength;
    if (iv != nullptr) {
        std::memcpy(m_Iv, iv, sizeof m_Iv);
    } else {
        std::memset(m_Iv, 0, sizeof m_Iv);
    }
    std::memcpy(m_P, detail::kBlowfishInitialP, sizeof m_P);
    std::memcpy(m_S, detail::kBlowfishInitialS, sizeof m_S);

    const auto* k = static_cast<const std::uint8_t*>(key);
    std::size_t at = 0;
    // The key repeats to cover all 18 words: with a 3-byte key the first word takes bytes 0, 1, 2,
    // 0 and the second 1, 2, 0, 1.
    for (std::uint32_t& p : m_P) {
        std::uint32_t word = 0;
        for (int i = 0; i < 4; ++i) {
            word = (word << 8) | k[at];
            at = (at + 1) % keyLength;
        }
        p ^= word;
    }
    std::uint32_t l = 0;
    std::uint32_t r = 0;
    for (int i = 0; i < 18; i += 2) {
        // Each result is the next input and replaces subkeys that the next call uses, so the 9 +
        // 512 encryptions must run in exactly this order, P before the S-boxes.
        EncryptBlock(l, r);
        m_P[i] = l;
        m_P[i + 1] = r;
    }
    for (auto& box : m_S) {
        for (int i = 0; i < 256; i += 2) {
            EncryptBlock(l, r);
            box[i] = l;
            box[i + 1] = r;
        }
    }
}

void Blowfish::EncryptBlock(std::uint32_t& left, std::uint32_t& right) const {
    std::uint32_t l = left ^ m_P[0];
    std::uint32_t r = right;
#pragma GCC unroll 8
    for (int i = 1; i <= 16; i += 2) {
        r ^= TAVRIX_BF_F(m_S, l) ^ m_P[i];
        l ^= TAVRIX_BF_F(m_S, r) ^ m_P[i + 1];
    }
    left = r ^ m_P[17];
    right = l;
}

// Walks the subkeys from 17 down to 0; its first XOR cancels the last one of EncryptBlock.
void Blowfish::DecryptBlock(std::uint32_t& left, std::uint32_t& right) const {
    std::uint32_t l = left ^ m_P[17];
    std::uint32_t r = right;
    for (int i = 16; i >= 1; i -= 2) {
        r ^= TAVRIX_BF_F(m_S, l) ^ m_P[i];
        l ^= TAVRIX_BF_F(m_S, r) ^ m_P[i - 1];
    }
    left = r ^ m_P[0];
    right = l;
}

#undef TAVRIX_BF_F

void Blowfish::EncryptEcb(void* data, std::size_t length) const {
    CheckLength(length);
    Ecb<true>(m_P, m_S, static_cast<std::uint8_t*>(data), length);
}

void Blowfish::DecryptEcb(void* data, std::size_t length) const {
    CheckLength(length);
    Ecb<false>(m_P, m_S, static_cast<std::uint8_t*>(data), length);
}

bool EncryptBuffer(const Blowfish& cipher, Util::ByteBuffer& buffer) {
    const std::size_t size = buffer.Size();
    // A size of 13 grows to 16, while 16 stays as it is. The former size is not recorded, so
    // DecryptBuffer leaves the padding zeros in place.
    if (size % 8 != 0) buffer.Resize(size + (8 - size % 8));
    if (buffer.Size() != 0) cipher.EncryptEcb(buffer.Data(), buffer.Size());
    return true;
}

bool DecryptBuffer(const Blowfish& cipher, Util::ByteBuffer& buffer) {
    // An empty buffer also gives false; the two tests keep DecryptEcb from throwing.
    if (buffer.Size() == 0 || buffer.Size() % 8 != 0) return false;
    cipher.DecryptEcb(buffer.Data(), buffer.Size());
    return true;
}

}  // namespace QNM::Logging
