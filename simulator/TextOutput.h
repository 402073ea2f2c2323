// Writing texts into caller buffers without ever passing the size given.
#pragma once

#include <cstdint>
#include <string_view>

namespace QNM::Simulator {

// Writes text and its NUL into buffer[0..size). Null buffer or negative size:
// kBadArgument, nothing written. Too small (including size 0): kBufferTooSmall,
// and an empty text when size > 0.
std::int32_t WriteText(std::string_view text, char* buffer, std::int32_t size);

// Delivers a value through an out-parameter: kBadArgument for a null pointer.
std::int32_t WriteValue(std::int32_t value, std::int32_t* out);

// A text of at most limit bytes without control characters.
bool IsPrintableText(std::string_view text, std::size_t limit);

// A file name without any folder part (no "/", "\\", ":", not "." or "..").
bool IsPlainFileName(std::string_view name);

// A caller text, empty for a null pointer.
inline std::string_view TextArg(const char* text) {
    return text == nullptr ? std::string_view() : std::string_view(text);
}

}  // namespace QNM::Simulator
