// Fuzz target: the log reader's Base64 input, the server-log answer as a user pastes it (the
// JSON string with its quotes and escaped line feeds, or the bare Base64), decoded and its
// frames deciphered. What decodes must encode back to Base64 that decodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "logging/EncryptedMemoryLogger.h"
#include "logging/LogReading.h"
#include "support/Base64.h"
#include "tests/common/PrivateTestEnvironment.h"
#include "tests/fuzz/FuzzLogKeys.h"

using QNM::Util::Base64Encode;

namespace {

TavrixTest::PrivateTestEnvironment environment("tavrix-fuzz-b64-", "fuzz-base64");
const bool keysWritten = TavrixFuzz::WriteLogKeyFile(environment.Folder());

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!keysWritten) std::abort();
    const std::string_view content(reinterpret_cast<const char*>(data), size);
    std::vector<unsigned char> bytes;
    if (!QNM::Logging::DecodeServerLogAnswer(content, bytes)) return 0;

    std::string again;
    if (!Base64Encode(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), again, true)) {
        std::abort();
    }
    std::vector<unsigned char> back;
    if (!QNM::Logging::DecodeBase64(again, back) || back != bytes) std::abort();

    QNM::Logging::EncryptedMemoryLogger keys;
    keys.UseChannelKey();
    QNM::Logging::DecodeFrames(keys.Cipher(), bytes.data(), bytes.size());
    return 0;
}
