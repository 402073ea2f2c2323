// Windows: the driver's texts are in the ANSI code page (GetACP); the system converts them to
// and from UTF-16, and UTF-16 to and from UTF-8.
#include "platform/CodePage.h"

#include <windows.h>

#include <climits>

namespace QNM::Platform {

namespace {

// Every ANSI code page of Windows keeps the 7-bit characters as they are.
bool IsPlainAscii(const std::string& text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

std::wstring ToWide(UINT codePage, const std::string& text) {
    if (text.size() > INT_MAX) return {};
    const int length = static_cast<int>(text.size());
    const int needed = ::MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
    if (needed <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    ::MultiByteToWideChar(codePage, 0, text.data(), length, wide.data(), needed);
    return wide;
}

std::string FromWide(UINT codePage, const std::wstring& wide) {
    if (wide.empty() || wide.size() > INT_MAX) return {};
    const int length = static_cast<int>(wide.size());
    const int needed =
        ::WideCharToMultiByte(codePage, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return {};
    std::string text(static_cast<std::size_t>(needed), '\0');
    ::WideCharToMultiByte(codePage, 0, wide.data(), length, text.data(), needed, nullptr, nullptr);
    return text;
}

}  // namespace

std::uint32_t DriverCodePage() {
    return ::GetACP();
}

std::string DriverTextToUtf8(const std::string& text) {
    if (IsPlainAscii(text)) return text;
    return FromWide(CP_UTF8, ToWide(CP_ACP, text));
}

std::string Utf8ToDriverText(const std::string& text) {
    if (IsPlainAscii(text)) return text;
    return FromWide(CP_ACP, ToWide(CP_UTF8, text));
}

}  // namespace QNM::Platform
