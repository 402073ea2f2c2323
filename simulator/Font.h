// The simulator's 5 by 7 bitmap font, with the four E-13B code line symbols.
#pragma once

#include <array>
#include <cstdint>

namespace QNM::Simulator {

// Code line characters: digits, the four symbols below, space, and "?" for an
// unreadable character.
constexpr char kMicrTransit = 'T';
constexpr char kMicrOnUs = 'U';
constexpr char kMicrAmount = 'A';
constexpr char kMicrDash = '-';

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 7;

// Seven rows, bit 4 is the leftmost column. Lower-case letters use the
// upper-case shapes; unknown characters give a blank glyph.
std::array<std::uint8_t, kGlyphHeight> TextGlyph(char c);
// The code line shape of c (digits and the four symbols).
std::array<std::uint8_t, kGlyphHeight> MicrGlyph(char c);

}  // namespace QNM::Simulator
