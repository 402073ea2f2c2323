// Ring reading for the log methods, the plain ring writer, and frame / Base64 decoding.
#include "logging/LogReading.h"

#include <sstream>

#include "logging/EncryptedMemoryLogger.h"
#include "logging/RingLayout.h"
#include "platform/Clock.h"
#include "platform/ThreadId.h"

namespace QNM::Logging {

std::string ReadPlainRingText(const std::string& name) {
    SharedMemoryLogger<MemoryLogger> ring;
    // The last argument selects the machine-wide ring (true) or the session's (false), which is
    // tried only when the first fails.
    if (!ring.Attach(name, 0, 0, true)) ring.Attach(name, 0, 0, false);
    std::ostringstream text;
    ring.Logger().WriteAll(text);
    return text.str();
}

std::string ReadServiceRingFrames() {
    SharedMemoryLogger<EncryptedMemoryLogger> ring;
    ring.Attach(kServiceRingName, 10000, 256, true);
    // A new logger starts with the default key, whereas InitializeChannel gives the service ring's
    // loggers the channel key, so the key is changed before any record is formatted.
    ring.Logger().UseChannelKey();
    std::ostringstream frames;
    ring.Logger().WriteAll(frames);
    return frames.str();
}

bool PlainRingWriter::Open(const std::string& name, std::int32_t count, std::int32_t length) {
    if (m_Ring.Attach(name, count, length, true)) return true;
    return m_Ring.Attach(name, count, length, false);
}

// The entry id is taken before the result of Write is known, so a line that is not stored still
// uses one up and leaves a gap in the ids.
bool PlainRingWriter::WriteLine(std::string_view text, std::uint16_t depth) {
    return m_Ring.Logger().Write(Platform::SystemTime100ns(), m_EntryId.Next(),
                                 Platform::CurrentThreadId(), depth, text);
}

DecodedFrames DecodeFrames(const Blowfish& cipher, const unsigned char* data, std::size_t size) {
    DecodedFrames result;
    std::size_t at = 0;
    while (at < size) {
        const std::size_t left = size - at;
        if (left == 1 && data[at] == 0) break;  // the terminating NUL
        if (left < 2) {
            result.stopReason = "truncated frame length at byte " + std::to_string(at);
            break;
        }
        const std::size_t length = Ring::LoadU16(data + at);
        // A frame needs its 2 length bytes, the ciphertext and the line feed: length 16 needs 19
        // bytes. Checking this first keeps the reads below inside the data.
        if (left < 2 + length + 1) {
            result.stopReason = "truncated frame at byte " + std::to_string(at) + ": length " +
                                std::to_string(length) + ", " + std::to_string(left - 2) +
                                " bytes left";
            break;
        }
        // The ciphertext may contain 0x0A itself, so the end is found from the length and this
        // byte only confirms it.
        if (data[at + 2 + length] != 0x0A) {
            result.stopReason = "frame at byte " + std::to_string(at) + " does not end in 0x0A";
            break;
        }
        std::string line;
        if (EncryptedMemoryLogger::DecipherFrame(cipher, data + at + 2, length, line)) {
            result.lines.push_back(std::move(line));
        } else {
            // The length is still usable, so decoding goes on with the next frame; the placeholder
            // line keeps `lines` at one entry per frame passed.
            ++result.unreadableFrames;
            result.lines.push_back(std::string(kUndecipherableText) + "\n");
        }
        at += 2 + length + 1;
    }
    return result;
}

// Symbols are gathered 6 bits at a time in `bits` and written out as 3 bytes after every fourth.
// `symbols` includes the padding, `count` does not. On false, `out` may already hold the bytes
// decoded so far; empty text gives true and no bytes.
bool DecodeBase64(std::string_view text, std::vector<unsigned char>& out) {
    out.clear();
    std::uint32_t bits = 0;
    int count = 0;
    int padding = 0;
    std::size_t symbols = 0;
    for (const char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            value = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            value = c - '0' + 52;
        } else if (c == '+') {
            value = 62;
        } else if (c == '/') {
            value = 63;
        } else if (c == '=') {
            ++padding;
            ++symbols;
            continue;
        } else if (c == '\n' || c == '\r' || c == ' ' || c == '\t') {
            continue;
        } else {
            return false;
        }
        if (padding != 0) return false;  // data after padding
        ++symbols;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            out.push_back(static_cast<unsigned char>(bits >> 16));
            out.push_back(static_cast<unsigned char>(bits >> 8));
            out.push_back(static_cast<unsigned char>(bits));
            bits = 0;
            count = 0;
        }
    }
    if (symbols % 4 != 0 || padding > 2) return false;
    if (padding == 1 && count == 3) {
        // Three symbols hold 18 bits, of which the lowest 2 are filler. "TWE=" gives 19, 22 and 4,
        // so bits is 79236; shifted by 10 it is 77 ('M'), and shifted by 2 its low byte is 97
        // ('a').
        out.push_back(static_cast<unsigned char>(bits >> 10));
        out.push_back(static_cast<unsigned char>(bits >> 2));
    } else if (padding == 2 && count == 2) {
        // Two symbols hold 12 bits with 4 of filler: "TQ==" gives 1232, and 1232 >> 4 is 77 ('M').
        out.push_back(static_cast<unsigned char>(bits >> 4));
    } else if (padding != 0 || count != 0) {
        return false;
    }
    return true;
}

bool DecodeServerLogAnswer(std::string_view content, std::vector<unsigned char>& out) {
    std::string text;
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (content[i] == '"') continue;
        if (content[i] == '\\' && i + 1 < content.size() && content[i + 1] == 'n') {
            // Skips the 'n' as well, which would otherwise be taken as a Base64 symbol. A
            // backslash before another character is kept, and DecodeBase64 then refuses the text.
            ++i;
            continue;
        }
        text.push_back(content[i]);
    }
    return DecodeBase64(text, out);
}

void ForEachRecordAfter(const MemoryLogger& logger, std::uint32_t from, std::uint32_t to,
                        const std::function<void(const unsigned char* record)>& visit) {
    const std::uint32_t n = logger.RecordCount();
    if (n == 0) return;
    // A slot past the end comes from a damaged header (the writers then start the ring over at
    // slot 0): such a bound stands for the last slot, so the reading still ends.
    if (from >= n) from = n - 1;
    if (to >= n) to = n - 1;
    // The end test comes after the visit, so equal bounds walk the whole ring: with 4 slots, from
    // = to = 1 visits 2, 3, 0, 1, while from = 3 and to = 1 visits 0, 1.
    for (std::uint32_t slot = (from + 1) % n;; slot = (slot + 1) % n) {
        const unsigned char* record = logger.RecordAtSlot(slot);
        // A record whose first 64 bits are 0 counts as unused and is passed over.
        if (record != nullptr && Ring::LoadI64(record) != 0) visit(record);
        if (slot == to) break;
    }
}

std::vector<std::string> RingLinesAfter(const MemoryLogger& logger, std::uint32_t from,
                                        std::uint32_t to) {
    std::vector<std::string> lines;
    ForEachRecordAfter(logger, from, to, [&](const unsigned char* record) {
        lines.push_back(logger.PlainLine(record));
    });
    return lines;
}

}  // namespace QNM::Logging
