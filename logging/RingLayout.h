// Byte layout of a log ring: the 32-byte ring header and the records (little-endian).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace QNM::Logging::Ring {

static_assert(std::endian::native == std::endian::little, "rings are stored little-endian");

// Ring header fields (offsets from the ring's start).
inline constexpr std::uint32_t kVersionOffset = 0;
inline constexpr std::uint32_t kTextLengthOffset = 4;
inline constexpr std::uint32_t kRecordCountOffset = 8;
inline constexpr std::uint32_t kFirstRecordOffsetOffset = 12;
inline constexpr std::uint32_t kLastSlotOffset = 16;
inline constexpr std::uint32_t kDumpSlotOffset = 20;
inline constexpr std::uint32_t kInitialisedOffset = 24;
inline constexpr std::uint32_t kEncipheredMarkOffset = 28;
inline constexpr std::uint32_t kHeaderSize = 32;

// Record fields (offsets from the record's start); the text area follows the fixed part.
inline constexpr std::uint32_t kTimeOffset = 0;
inline constexpr std::uint32_t kEntryIdOffset = 8;
inline constexpr std::uint32_t kThreadIdOffset = 12;
inline constexpr std::uint32_t kDepthOffset = 16;
inline constexpr std::uint32_t kWrittenFixedBytes = 18;  // bytes 18-19 are never written
inline constexpr std::uint32_t kTextOffset = 20;
inline constexpr std::uint32_t kRecordFixedSize = 20;
// Enciphered text area: 16-bit cipher length, then the ciphertext.
inline constexpr std::uint32_t kCipherLengthOffset = 20;
inline constexpr std::uint32_t kCipherTextOffset = 22;

inline constexpr std::uint32_t kVersion = 2;
inline constexpr std::uint32_t kNoDumpSlot = 0xFFFFFFFFu;
inline constexpr std::uint32_t kMinRecords = 1000;
inline constexpr std::uint32_t kMaxRecords = 1000000;
// Records a dump leaves out (the dump slot trails the newest record by this many).
inline constexpr std::uint32_t kDumpDistance = 100;

inline std::uint32_t ClampCount(std::int64_t count) {
    if (count < kMinRecords) return kMinRecords;
    if (count > kMaxRecords) return kMaxRecords;
    return static_cast<std::uint32_t>(count);
}

inline std::uint32_t ClampLength(std::int64_t length) {
    if (length < 1) return 1;
    if (length > 0xFFFFFFFFll - kRecordFixedSize) return 0xFFFFFFFFu - kRecordFixedSize;
    return static_cast<std::uint32_t>(length);
}

// Payload bytes of a ring: header and N records of L + 20 bytes (N, L clamped).
inline std::uint64_t RingSize(std::int64_t count, std::int64_t length) {
    return kHeaderSize + std::uint64_t{ClampCount(count)} *
                             (std::uint64_t{ClampLength(length)} + kRecordFixedSize);
}

inline std::uint32_t LoadU32(const void* at) {
    std::uint32_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}
inline std::uint16_t LoadU16(const void* at) {
    std::uint16_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}
inline std::int64_t LoadI64(const void* at) {
    std::int64_t v;
    std::memcpy(&v, at, sizeof v);
    return v;
}
inline void StoreU32(void* at, std::uint32_t v) {
    std::memcpy(at, &v, sizeof v);
}
inline void StoreU16(void* at, std::uint16_t v) {
    std::memcpy(at, &v, sizeof v);
}
inline void StoreI64(void* at, std::int64_t v) {
    std::memcpy(at, &v, sizeof v);
}

}  // namespace QNM::Logging::Ring
