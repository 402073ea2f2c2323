// Fuzz target: the log reader's dump decoding on arbitrary dump files: frames of a 16-bit
// length, ciphertext and a line feed, deciphered with the channel key and the default key. A
// frame whose length lies must stop the decoding, never be read past the end of the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "logging/EncryptedMemoryLogger.h"
#include "logging/LogReading.h"
#include "tests/common/PrivateTestEnvironment.h"
#include "tests/fuzz/FuzzLogKeys.h"

namespace {

TavrixTest::PrivateTestEnvironment environment("tavrix-fuzz-dump-", "fuzz-dump");
const bool keysWritten = TavrixFuzz::WriteLogKeyFile(environment.Folder());

void Decode(const QNM::Logging::EncryptedMemoryLogger& keys, const unsigned char* file,
            std::size_t size) {
    const QNM::Logging::DecodedFrames frames =
        QNM::Logging::DecodeFrames(keys.Cipher(), file, size);
    // Every frame takes at least three bytes of the file.
    if (frames.lines.size() > size / 3 + 1) std::abort();
    if (frames.unreadableFrames > frames.lines.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!keysWritten) std::abort();
    const std::unique_ptr<unsigned char[]> file(new unsigned char[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(file.get(), data, size);
    QNM::Logging::EncryptedMemoryLogger channelKey;
    channelKey.UseChannelKey();
    Decode(channelKey, file.get(), size);
    QNM::Logging::EncryptedMemoryLogger defaultKey;
    defaultKey.UseDefaultKey();
    Decode(defaultKey, file.get(), size);
    return 0;
}
