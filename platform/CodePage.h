// Texts of the driver library. The library takes and returns 8-bit texts: on Windows in the
// workstation's ANSI code page, on Linux as they are (UTF-8, the system's own encoding). The
// service itself, and every client, speaks UTF-8.
#pragma once

#include <cstdint>
#include <string>

namespace QNM::Platform {

// The code page of the driver's texts: the system's ANSI code page on Windows (1252 on a
// Western European workstation), 65001 (UTF-8) on Linux.
std::uint32_t DriverCodePage();

// A text of the driver as UTF-8. Windows: converted from the ANSI code page by the system
// (every byte becomes the character the code page gives it); Linux: unchanged.
std::string DriverTextToUtf8(const std::string& text);

// A UTF-8 text for the driver. Windows: converted to the ANSI code page by the system; a
// character the code page lacks becomes the code page's default character ("?"). Linux:
// unchanged.
std::string Utf8ToDriverText(const std::string& text);

}  // namespace QNM::Platform
