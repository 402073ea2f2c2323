/*
 * Walks a text once from front to back, takes the length of each sequence from its lead byte, and
 * stops at the first byte that breaks the rules.
 */
#include "tools/CleanText.h"

namespace QNM::Tools {

std::string CleanTextFault(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t more = 0;
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t') || c == 0x7F) {
                return "control character at byte " + std::to_string(i);
            }
        } else if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
        } else {
            return "no UTF-8 at byte " + std::to_string(i);
        }
        // The last byte needed is text[i + more]: a two-byte lead at index 4 of a 5-byte text
        // gives 4 + 1 >= 5, which is reported here before the loop below could read past the end.
        if (more != 0 && i + more >= text.size()) {
            return "UTF-8 sequence cut at byte " + std::to_string(i);
        }
        for (std::size_t k = 1; k <= more; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return "no UTF-8 at byte " + std::to_string(i);
            }
        }
        i += more + 1;
    }
    return {};
}

}  // namespace QNM::Tools
