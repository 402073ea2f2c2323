// Fuzz target: the log reader's ring reading on arbitrary section images. The input is the
// whole shared-memory section, in a buffer of exactly its size; the header says what it likes.
// A ring is read as the log reader reads it, plain and enciphered: attached (a header that does
// not fit the section is refused), then every used record from the one after the newest on.
// Nothing may be read past the section's end, and the reading must end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "logging/EncryptedMemoryLogger.h"
#include "logging/LogReading.h"
#include "logging/MemoryLogger.h"
#include "tests/common/PrivateTestEnvironment.h"
#include "tests/fuzz/FuzzLogKeys.h"

namespace {

TavrixTest::PrivateTestEnvironment environment("tavrix-fuzz-ring-", "fuzz-ring");
const bool keysWritten = TavrixFuzz::WriteLogKeyFile(environment.Folder());

void Read(QNM::Logging::MemoryLogger& logger, unsigned char* section, std::size_t size) {
    if (!logger.Attach(section, size, nullptr)) {
        if (logger.AttachError().empty()) std::abort();  // a refusal says why
        return;
    }
    const std::uint32_t last = logger.LastSlot();
    const auto lines = QNM::Logging::RingLinesAfter(logger, last, last);
    if (lines.size() > logger.RecordCount()) std::abort();
    logger.DumpSlot();
    logger.Detach();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!keysWritten) std::abort();
    // The section exactly as large as the input, so that a read past it is caught.
    const std::unique_ptr<unsigned char[]> section(new unsigned char[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(section.get(), data, size);

    QNM::Logging::MemoryLogger plain;
    Read(plain, section.get(), size);

    if (size != 0) std::memcpy(section.get(), data, size);
    QNM::Logging::EncryptedMemoryLogger enciphered;
    enciphered.UseChannelKey();
    Read(enciphered, section.get(), size);
    return 0;
}
