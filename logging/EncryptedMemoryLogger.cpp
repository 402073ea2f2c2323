// Enciphering record texts in the work record, and turning records into enciphered frames.
#include "logging/EncryptedMemoryLogger.h"

#include <cstring>
#include <string>

#include "logging/LogKeys.h"

namespace QNM::Logging {

namespace {

Blowfish CipherOf(const std::string& a, const std::string& b) {
    const std::vector<std::uint8_t> key = BuildKey(a, b);
    return Blowfish(key.data(), key.size());
}

// Largest frame body whose length still fits the 16-bit frame length.
constexpr std::size_t kMaxFrameBody = 65528;

}  // namespace

EncryptedMemoryLogger::EncryptedMemoryLogger()
    : m_Cipher(CipherOf(ProcessLogKeys().texts.defaultA, ProcessLogKeys().texts.defaultB)) {}

EncryptedMemoryLogger::~EncryptedMemoryLogger() = default;

// The same cipher writes and reads records, so after a switch this logger no longer reads back
// correctly what was enciphered under another key.
void EncryptedMemoryLogger::UseChannelKey() {
    m_Cipher = CipherOf(ProcessLogKeys().texts.channelA, ProcessLogKeys().texts.channelB);
}

void EncryptedMemoryLogger::UseDefaultKey() {
    m_Cipher = CipherOf(ProcessLogKeys().texts.defaultA, ProcessLogKeys().texts.defaultB);
}

void EncryptedMemoryLogger::UseKeyTexts(const std::string& a, const std::string& b) {
    m_Cipher = CipherOf(a, b);
}

std::size_t EncryptedMemoryLogger::TextCapacity() const {
    return IsAttached() ? CipherCapacity(RecordTextLength()) - 1 : 0;
}

// Enciphers the record's text where it lies. The text with its NUL is cut to the cipher capacity,
// moved, zero-padded to whole blocks and enciphered; the length can be stored only after the move,
// as it takes the bytes the text has left.
void EncryptedMemoryLogger::PrepareRecord(unsigned char* record) const {
    const std::uint32_t length = RecordTextLength();
    unsigned char* text = record + Ring::kTextOffset;
    const void* end = std::memchr(text, 0, length);
    const std::size_t k =
        (end ? static_cast<std::size_t>(static_cast<const unsigned char*>(end) - text) : length) +
        1;
    const std::size_t capacity = CipherCapacity(length);
    const std::size_t n = k < capacity ? k : capacity;
    if (n == capacity) text[n - 1] = 0;
    // Text and NUL move 2 bytes up to make room for the length; everything after them in the
    // text area is cleared, so no plain character is left beside the ciphertext.
    unsigned char* cipher = record + Ring::kCipherTextOffset;
    // Source and target overlap, which memmove allows and memcpy does not.
    std::memmove(cipher, text, n);
    const std::size_t padded = (n + 7) & ~std::size_t{7};
    // The zeros right after n are also the cipher padding, so this has to come before EncryptEcb:
    // "hello" with its NUL is 6 bytes, padded to 8.
    std::memset(cipher + n, 0, length - 2 - n);
    m_Cipher.EncryptEcb(cipher, padded);
    Ring::StoreU16(record + Ring::kCipherLengthOffset, static_cast<std::uint16_t>(padded));
}

// Works on a copy, so the source stays enciphered; line changes only on success. The text ends at
// the first NUL, and without one all the deciphered bytes are kept.
bool EncryptedMemoryLogger::DecipherFrame(const Blowfish& cipher, const unsigned char* data,
                                          std::size_t size, std::string& line) {
    if (size == 0 || size % 8 != 0) return false;
    std::string plain(reinterpret_cast<const char*>(data), size);
    cipher.DecryptEcb(plain.data(), plain.size());
    const std::size_t end = plain.find('\0');
    if (end != std::string::npos) plain.resize(end);
    line = std::move(plain);
    return true;
}

bool EncryptedMemoryLogger::RecordText(const unsigned char* record, std::string& text) const {
    const std::uint32_t length = RecordTextLength();
    const std::size_t stored = Ring::LoadU16(record + Ring::kCipherLengthOffset);
    // The stored length is capped to the area: with a text length of 256, a stored 300 becomes
    // 254, which is no multiple of 8 and is refused.
    const std::size_t taken = stored < length - 2 ? stored : length - 2;
    if (stored == 0 || !DecipherFrame(m_Cipher, record + Ring::kCipherTextOffset, taken, text)) {
        text = kUndecipherableText;
        return false;
    }
    return true;
}

std::string EncryptedMemoryLogger::PlainLine(const unsigned char* record) const {
    const std::uint32_t length = RecordTextLength();
    std::string text;
    // The result can be ignored: on failure text holds the placeholder, which is formatted like
    // other text.
    RecordText(record, text);

    // The plain line of the record, as the plain logger shows it.
    std::string work(Ring::kRecordFixedSize + length, '\0');
    std::memcpy(work.data(), record, Ring::kWrittenFixedBytes);
    // At most one byte less than the area is copied, so a zero from the initial fill ends the
    // text.
    const std::size_t kept = text.size() < length - 1 ? text.size() : length - 1;
    std::memcpy(work.data() + Ring::kTextOffset, text.data(), kept);
    return FormatPlainLine(reinterpret_cast<const unsigned char*>(work.data()), length);
}

Util::ByteBuffer EncryptedMemoryLogger::FormatRecord(const unsigned char* record) const {
    std::string line = PlainLine(record);
    if (line.size() + 1 > kMaxFrameBody) {
        // A line of 70000 bytes is cut to 65526, and newline and NUL make it 65528: already whole
        // blocks, and the largest multiple of 8 that 16 bits can hold.
        line.resize(kMaxFrameBody - 2);
        line.push_back('\n');
    }
    line.push_back('\0');

    Util::ByteBuffer body(line.data(), line.size());
    EncryptBuffer(m_Cipher, body);
    // Two length bytes, the ciphertext and a line feed: 5 bytes of line and NUL are padded to 8,
    // giving a frame of 11. The ciphertext may itself contain 0x0A, so a reader has to go by the
    // length.
    std::string frame(body.Size() + 3, '\0');
    Ring::StoreU16(frame.data(), static_cast<std::uint16_t>(body.Size()));
    if (body.Size() != 0) std::memcpy(frame.data() + 2, body.Data(), body.Size());
    frame.back() = 0x0A;
    return Util::ByteBuffer(frame.data(), frame.size());
}

std::unique_ptr<MemoryLogger> EncryptedMemoryLogger::CreateEmpty() const {
    auto logger = std::make_unique<EncryptedMemoryLogger>();
    // The constructor sets the default key, so the current one is copied over it.
    logger->m_Cipher = m_Cipher;
    return logger;
}

}  // namespace QNM::Logging
