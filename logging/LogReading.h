// Reading rings and dumps: the two log-reading methods' helpers, the plain ring that the
// simulated driver library writes, and the decoder of enciphered frames and Base64 dumps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/Blowfish.h"
#include "logging/LogEntryId.h"
#include "logging/MemoryLogger.h"
#include "logging/SharedMemoryLogger.h"

namespace QNM::Logging {

// Name of the driver library's own plain ring.
inline constexpr const char* kDriverRingName = "Tavrix";
// Name of the service channel's enciphered ring.
inline constexpr const char* kServiceRingName = "TXMemVw";

// The text lines of the plain ring `name`, oldest first (machine-wide ring, else the session's;
// a missing ring is created empty, so the text is then empty). For "GetTavrixLogging".
std::string ReadPlainRingText(const std::string& name = kDriverRingName);

// The service ring's records as enciphered frames (channel key), oldest first, bytes as they
// are; the caller adds the trailing NUL and the Base64 form. For "GetTavrixServerLogging".
std::string ReadServiceRingFrames();

// A plain shared ring written line by line: the driver library keeps its own log in one.
// Any thread may write once Open has succeeded; Open itself is not concurrent with writes.
class PlainRingWriter {
public:
    // Opens or creates "Global\\<name>" (else "<name>" in the session namespace) with `count`
    // records of `length` bytes when it creates it; an existing ring keeps its geometry.
    bool Open(const std::string& name, std::int32_t count, std::int32_t length);
    // Stores one line stamped now, with this thread's id, a machine-wide entry id and `depth`.
    bool WriteLine(std::string_view text, std::uint16_t depth = 0);
    MemoryLogger& Logger() { return m_Ring.Logger(); }

private:
    SharedMemoryLogger<MemoryLogger> m_Ring;
    LogEntryId m_EntryId;
};

// What a sequence of enciphered frames (a dump file, or a decoded server-log answer) holds.
struct DecodedFrames {
    std::vector<std::string> lines;    // each deciphered line up to its NUL (with its "\n")
    std::size_t unreadableFrames = 0;  // frames whose length is 0 or not a multiple of 8
    std::string stopReason;            // empty when the data ended cleanly
};

// Splits `data` into frames (16-bit little-endian length, ciphertext, 0x0A) and deciphers each.
// A single trailing 0 byte (the server-log answer's terminator) ends the data cleanly. A
// truncated or malformed frame stops the decoding with a reason; nothing is read past the end.
DecodedFrames DecodeFrames(const Blowfish& cipher, const unsigned char* data, std::size_t size);

// Decodes standard Base64, ignoring line breaks and blanks; false on any other character or a
// bad length.
bool DecodeBase64(std::string_view text, std::vector<unsigned char>& out);

// Decodes the Base64 answer of "GetTavrixServerLogging" as a user copies it: the JSON string
// with or without its quotes, escaped line feeds ("\n") allowed; false when it is not Base64.
bool DecodeServerLogAnswer(std::string_view content, std::vector<unsigned char>& out);

// Calls `visit` with each used record in the slots after `from` up to and including `to`, in
// slot order, wrapping at the ring's end (from == to: the whole ring, oldest first). A slot past
// the ring's end (a damaged header) counts as the last slot, so the walk still ends.
void ForEachRecordAfter(const MemoryLogger& logger, std::uint32_t from, std::uint32_t to,
                        const std::function<void(const unsigned char* record)>& visit);

// The readable lines of the used records in the slots after `from` up to and including `to`,
// in slot order, wrapping at the ring's end (from == to: the whole ring, oldest first). A slot
// past the ring's end (a damaged header) counts as the last slot.
std::vector<std::string> RingLinesAfter(const MemoryLogger& logger, std::uint32_t from,
                                        std::uint32_t to);

}  // namespace QNM::Logging
