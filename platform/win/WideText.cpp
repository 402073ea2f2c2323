// UTF-8 and UTF-16 conversions for the system's wide calls.
#include "platform/win/WideText.h"

#include <windows.h>

#include <climits>
#include <cstdlib>
#include <cwchar>

namespace QNM::Platform::Win {

std::wstring WideFromUtf8(const std::string& text) {
    // The API counts in int, so a text longer than INT_MAX is turned away before the cast below
    // could change its length.
    if (text.empty() || text.size() > INT_MAX) return {};
    const int length = static_cast<int>(text.size());
    // This first call only measures. Malformed UTF-8 makes it return 0 and so an empty result,
    // which WidePath takes as its cue to try the ANSI code page.
    const int needed =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
    if (needed <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(), needed);
    return wide;
}

std::wstring WidePath(const std::string& path) {
    if (path.empty()) return {};
    std::wstring wide = WideFromUtf8(path);
    // The path isn't empty here, so an empty result means malformed or too long; the latter is
    // returned as it is. A lone byte 0xE9 before "a", for instance, is no UTF-8 but reads as
    // U+00E9 in code page 1252.
    if (!wide.empty() || path.size() > INT_MAX) return wide;
    const int length = static_cast<int>(path.size());
    const int needed = ::MultiByteToWideChar(CP_ACP, 0, path.data(), length, nullptr, 0);
    if (needed <= 0) return {};
    wide.assign(static_cast<std::size_t>(needed), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, path.data(), length, wide.data(), needed);
    return wide;
}

std::string Utf8FromWide(const wchar_t* text, std::size_t length) {
    if (text == nullptr || length == 0 || length > INT_MAX) return {};
    const int size = static_cast<int>(length);
    // With flags 0 an unpaired surrogate becomes U+FFFD instead of failing the call.
    const int needed = ::WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return {};
    std::string utf8(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, size, utf8.data(), needed, nullptr, nullptr);
    return utf8;
}

std::string Utf8FromWide(const std::wstring& text) {
    return Utf8FromWide(text.data(), text.size());
}

std::string EnvironmentUtf8(const wchar_t* name) {
    const wchar_t* value = ::_wgetenv(name);
    return value == nullptr ? std::string() : Utf8FromWide(value, std::wcslen(value));
}

}  // namespace QNM::Platform::Win
