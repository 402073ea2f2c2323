// QNM::Logging::EncryptedMemoryLogger: a ring logger whose record texts are stored enciphered
// (Blowfish, ECB) and whose output form is enciphered frames: 16-bit length, ciphertext, "\n".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "logging/Blowfish.h"
#include "logging/MemoryLogger.h"

namespace QNM::Logging {

// Text shown for a record whose stored text cannot be deciphered.
inline constexpr const char* kUndecipherableText = "Error: encrypting string.";

class EncryptedMemoryLogger : public MemoryLogger {
public:
    // Starts with the default key.
    EncryptedMemoryLogger();
    ~EncryptedMemoryLogger() override;

    // Replaces the key by the channel key. Called before the logger is shared.
    void UseChannelKey();
    // Replaces the key by the default key.
    void UseDefaultKey();
    // Replaces the key by one made from the two texts (BuildKey).
    void UseKeyTexts(const std::string& a, const std::string& b);
    const Blowfish& Cipher() const { return m_Cipher; }

    Util::ByteBuffer FormatRecord(const unsigned char* record) const override;
    std::string PlainLine(const unsigned char* record) const override;
    bool RecordText(const unsigned char* record, std::string& text) const override;
    // A new unattached logger with this logger's key, so that its dumps read like its ring.
    std::unique_ptr<MemoryLogger> CreateEmpty() const override;
    std::size_t TextCapacity() const override;

    // Largest text-and-NUL size a record of text length L holds: (L - 2) down to a multiple of 8.
    static std::uint32_t CipherCapacity(std::uint32_t textLength) { return (textLength - 2) & ~7u; }
    static constexpr std::uint32_t kMinTextLength = 10;
    static constexpr std::uint32_t kMaxTextLength = 65535;

    // Deciphers one frame's ciphertext into its line (up to the first NUL); false when the
    // length is not a whole number of blocks.
    static bool DecipherFrame(const Blowfish& cipher, const unsigned char* data, std::size_t size,
                              std::string& line);

protected:
    void PrepareRecord(unsigned char* record) const override;
    bool AcceptsTextLength(std::uint32_t textLength) const override {
        return textLength >= kMinTextLength && textLength <= kMaxTextLength;
    }

private:
    Blowfish m_Cipher;  // read-only once the logger is shared
};

}  // namespace QNM::Logging
