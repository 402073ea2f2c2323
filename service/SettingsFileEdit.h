// Changing one value of an INI settings file's text while keeping everything else of it (the
// comments, the other keys, the line endings), for the installer's settings.
#pragma once

#include <string>

namespace QNM::Service {

// `text` with `key` of `section` set to `value`: the first line of that key in that section
// (names compared without regard to case, as the settings reader does) is replaced; a missing
// key is added after the section's last key, a missing section at the end. New lines end as the
// text's first line does ("\r\n" or "\n"; "\r\n" in an empty text on Windows).
std::string WithIniValue(const std::string& text, const std::string& section,
                         const std::string& key, const std::string& value);

}  // namespace QNM::Service
