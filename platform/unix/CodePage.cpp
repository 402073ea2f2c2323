// Linux: the driver's texts are the system's own, UTF-8; nothing is converted.
#include "platform/CodePage.h"

namespace QNM::Platform {

std::uint32_t DriverCodePage() {
    return 65001;
}

std::string DriverTextToUtf8(const std::string& text) {
    return text;
}

std::string Utf8ToDriverText(const std::string& text) {
    return text;
}

}  // namespace QNM::Platform
