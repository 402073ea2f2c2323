// Byte-wise text helpers.
#include "support/StringHelpers.h"

#include <cstddef>

namespace QNM::Util {

// The helpers work byte by byte through the header's IsSpaceByte and LowerByte, so bytes outside
// ASCII never count as white space and keep their value, and IsTrueText rests on CompareNoCase.
void TrimLeft(std::string& text) {
    std::size_t first = 0;
    while (first < text.size() && IsSpaceByte(text[first])) ++first;
    text.erase(0, first);
}

void TrimRight(std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && IsSpaceByte(text[end - 1])) --end;
    text.erase(end);
}

void ToLower(std::string& text) {
    for (char& c : text) c = LowerByte(c);
}

bool EqualsNoCase(const std::string& left, const std::string& right) {
    // Lowering never changes a length, so texts of different sizes cannot be equal.
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (LowerByte(left[i]) != LowerByte(right[i])) return false;
    }
    return true;
}

int CompareNoCase(const std::string& left, const std::string& right) {
    const std::size_t common = left.size() < right.size() ? left.size() : right.size();
    for (std::size_t i = 0; i < common; ++i) {
        // The cast makes bytes from 0x80 up sort after ASCII even where char is signed. "a"
        // against "C" gives 97 - 99 = -2.
        const int a = static_cast<unsigned char>(LowerByte(left[i]));
        const int b = static_cast<unsigned char>(LowerByte(right[i]));
        if (a != b) return a - b;
    }
    if (left.size() == right.size()) return 0;
    // The common part is equal here, so "ab" against "ABC" gives -1.
    return left.size() < right.size() ? -1 : 1;
}

bool IsTrueText(const std::string& text) {
    return CompareNoCase(text, "true") == 0;
}

}  // namespace QNM::Util
