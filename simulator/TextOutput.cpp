/*
 * Copies texts and numbers into the caller's memory and checks incoming texts and file names,
 * keeping no state.
 */
#include "simulator/TextOutput.h"

#include <cstring>

#include "simulator/Status.h"

namespace QNM::Simulator {

std::int32_t WriteText(std::string_view text, char* buffer, std::int32_t size) {
    if (buffer == nullptr || size < 0) return kBadArgument;
    // The terminator counts: "OK" needs size 3, size 2 gets an empty text, and size 0 is not
    // touched.
    if (static_cast<std::uint64_t>(text.size()) + 1 > static_cast<std::uint64_t>(size)) {
        if (size > 0) buffer[0] = '\0';
        return kBufferTooSmall;
    }
    if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return kOk;
}

std::int32_t WriteValue(std::int32_t value, std::int32_t* out) {
    if (out == nullptr) return kBadArgument;
    *out = value;
    return kOk;
}

bool IsPrintableText(std::string_view text, std::size_t limit) {
    if (text.size() > limit) return false;
    // As unsigned char, bytes from 0x80 up are not negative and pass, so UTF-8 text is accepted.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return false;
    return true;
}

bool IsPlainFileName(std::string_view name) {
    if (name.empty() || name.size() > 128 || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == '/' || c == '\\' || c == ':' || c == 0x7F) return false;
    return true;
}

}  // namespace QNM::Simulator
