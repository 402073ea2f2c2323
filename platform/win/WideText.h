// Windows only, private to platform/win: the service's texts (paths included) are UTF-8; the
// system's file, loader and shell calls take them as UTF-16 through their wide ("W") forms, so
// that a folder named in any language works whatever the workstation's ANSI code page.
#pragma once

#include <string>

namespace QNM::Platform::Win {

// UTF-8 to UTF-16 (the system's wide texts); empty for an empty or malformed text.
std::wstring WideFromUtf8(const std::string& text);

// A path's text for the wide calls: read as UTF-8, or, when it is no valid UTF-8 (a settings
// file written in the workstation's ANSI code page by an older release), in the ANSI code page.
std::wstring WidePath(const std::string& path);

// UTF-16 to UTF-8; empty for an empty text.
std::string Utf8FromWide(const std::wstring& text);
std::string Utf8FromWide(const wchar_t* text, std::size_t length);

// The environment variable's value as UTF-8 (the wide environment, so that a non-ASCII folder
// survives whatever the ANSI code page); empty when it is not set.
std::string EnvironmentUtf8(const wchar_t* name);

// A loaded module's file name as UTF-8 (the executable's for null); empty when it cannot be
// read.
std::string ModulePath(void* module);

}  // namespace QNM::Platform::Win
