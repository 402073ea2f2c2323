// Error texts from the platform's message table.
#include "support/SystemErrorText.h"

#include "platform/Platform.h"

namespace QNM::Util {

std::string SystemErrorText(std::uint32_t code) {
    std::string text;
    if (Platform::SystemMessageText(code, text)) {
        return text + " (" + std::to_string(code) + ")";
    }
    return "FormatMessage Didn't Populate for Error Code: [" + std::to_string(code) + "]";
}

}  // namespace QNM::Util
