// Byte-wise text helpers: trimming, lowering and comparing without regard to case.
#pragma once

#include <string>

namespace QNM::Util {

// White space and case follow the classic "C" locale, byte by byte.
inline bool IsSpaceByte(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline char LowerByte(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Removes the white space at the start; a text of white space only becomes empty.
void TrimLeft(std::string& text);

// Removes the white space at the end.
void TrimRight(std::string& text);

// Lowers every byte in place.
void ToLower(std::string& text);

// Whether the two texts are equal when both are lowered.
bool EqualsNoCase(const std::string& left, const std::string& right);

// Compares the lowered texts byte by byte as unsigned characters, then by length (shorter
// first): negative, 0 or positive.
int CompareNoCase(const std::string& left, const std::string& right);

// Whether the text is "true" in any mix of upper and lower case.
bool IsTrueText(const std::string& text);

}  // namespace QNM::Util
