/*
 * Copies a label into a fixed buffer, refusing embedded NULs because readers take the stored text
 * up to its first NUL.
 */
#include "metrics/LabelledCounters.h"

#include <cstring>

namespace QNM::Metrics {

bool CopyLabel(std::string_view text, char* out, std::size_t size) {
    if (text.size() >= size || text.size() > kLongestLabel) return false;
    if (text.find('\0') != std::string_view::npos) return false;
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return true;
}

}  // namespace QNM::Metrics
