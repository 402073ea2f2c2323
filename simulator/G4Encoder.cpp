/*
 * Turns one-bit images into CCITT Group 4 data, either whole or by reusing the coded rows of a
 * fixed form. A row is first reduced to the columns where its colour changes, then coded against
 * the changes of the row above, and the resulting codes are packed into bytes with no alignment
 * between rows. EncodeG4 runs this over a whole image. G4Mosaic does it once for the form, keeping
 * the packed bits, the bit offset of each row and the rows' changes. Its Encode then copies the
 * bits of rows that cannot differ and codes the others afresh, so the caller must mark every row
 * that departs from the form.
 */
#include "simulator/G4Encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace QNM::Simulator {

namespace {

// The code sits right-aligned in bits, and length also counts its leading zeros: {8, 0b00110101}
// is sent as 00110101. No bit above length may be set, since Put ORs the value in unmasked.
struct Code {
    std::uint8_t length;
    std::uint16_t bits;
};

// Terminating codes of white runs 0 to 63.
constexpr Code kWhiteTerminating[64] = {
    {8, 0b00110101}, {6, 0b000111},   {4, 0b0111},     {4, 0b1000},     {4, 0b1011},
    {4, 0b1100},     {4, 0b1110},     {4, 0b1111},     {5, 0b10011},    {5, 0b10100},
    {5, 0b00111},    {5, 0b01000},    {6, 0b001000},   {6, 0b000011},   {6, 0b110100},
    {6, 0b110101},   {6, 0b101010},   {6, 0b101011},   {7, 0b0100111},  {7, 0b0001100},
    {7, 0b0001000},  {7, 0b0010111},  {7, 0b0000011},  {7, 0b0000100},  {7, 0b0101000},
    {7, 0b0101011},  {7, 0b0010011},  {7, 0b0100100},  {7, 0b0011000},  {8, 0b00000010},
    {8, 0b00000011}, {8, 0b00011010}, {8, 0b00011011}, {8, 0b00010010}, {8, 0b00010011},
    {8, 0b00010100}, {8, 0b00010101}, {8, 0b00010110}, {8, 0b00010111}, {8, 0b00101000},
    {8, 0b00101001}, {8, 0b00101010}, {8, 0b00101011}, {8, 0b00101100}, {8, 0b00101101},
    {8, 0b00000100}, {8, 0b00000101}, {8, 0b00001010}, {8, 0b00001011}, {8, 0b01010010},
    {8, 0b01010011}, {8, 0b01010100}, {8, 0b01010101}, {8, 0b00100100}, {8, 0b00100101},
    {8, 0b01011000}, {8, 0b01011001}, {8, 0b01011010}, {8, 0b01011011}, {8, 0b01001010},
    {8, 0b01001011}, {8, 0b00110010}, {8, 0b00110011}, {8, 0b00110100},
};

// Terminating codes of black runs 0 to 63.
constexpr Code kBlackTerminating[64] = {
    {10, 0b0000110111},
    {3, 0b010},
    {2, 0b11},
    {2, 0b10},
    {3, 0b011},
    {4, 0b0011},
    {4, 0b0010},
    {5, 0b00011},
    {6, 0b000101},
    {6, 0b000100},
    {7, 0b0000100},
    {7, 0b0000101},
    {7, 0b0000111},
    {8, 0b00000100},
    {8, 0b00000111},
    {9, 0b000011000},
    {10, 0b0000010111},
    {10, 0b0000011000},
    {10, 0b0000001000},
    {11, 0b00001100111},
    {11, 0b00001101000},
    {11, 0b00001101100},
    {11, 0b00000110111},
    {11, 0b00000101000},
    {11, 0b00000010111},
    {11, 0b00000011000},
    {12, 0b000011001010},
    {12, 0b000011001011},
    {12, 0b000011001100},
    {12, 0b000011001101},
    {12, 0b000001101000},
    {12, 0b000001101001},
    {12, 0b000001101010},
    {12, 0b000001101011},
    {12, 0b000011010010},
    {12, 0b000011010011},
    {12, 0b000011010100},
    {12, 0b000011010101},
    {12, 0b000011010110},
    {12, 0b000011010111},
    {12, 0b000001101100},
    {12, 0b000001101101},
    {12, 0b000011011010},
    {12, 0b000011011011},
    {12, 0b000001010100},
    {12, 0b000001010101},
    {12, 0b000001010110},
    {12, 0b000001010111},
    {12, 0b000001100100},
    {12, 0b000001100101},
    {12, 0b000001010010},
    {12, 0b000001010011},
    {12, 0b000000100100},
    {12, 0b000000110111},
    {12, 0b000000111000},
    {12, 0b000000100111},
    {12, 0b000000101000},
    {12, 0b000001011000},
    {12, 0b000001011001},
    {12, 0b000000101011},
    {12, 0b000000101100},
    {12, 0b000001011010},
    {12, 0b000001100110},
    {12, 0b000001100111},
};

// Make-up codes of white runs 64 to 1728, in steps of 64.
constexpr Code kWhiteMakeUp[27] = {
    {5, 0b11011},     {5, 0b10010},     {6, 0b010111},    {7, 0b0110111},   {8, 0b00110110},
    {8, 0b00110111},  {8, 0b01100100},  {8, 0b01100101},  {8, 0b01101000},  {8, 0b01100111},
    {9, 0b011001100}, {9, 0b011001101}, {9, 0b011010010}, {9, 0b011010011}, {9, 0b011010100},
    {9, 0b011010101}, {9, 0b011010110}, {9, 0b011010111}, {9, 0b011011000}, {9, 0b011011001},
    {9, 0b011011010}, {9, 0b011011011}, {9, 0b010011000}, {9, 0b010011001}, {9, 0b010011010},
    {6, 0b011000},    {9, 0b010011011},
};

// Make-up codes of black runs 64 to 1728, in steps of 64.
constexpr Code kBlackMakeUp[27] = {
    {10, 0b0000001111},    {12, 0b000011001000},  {12, 0b000011001001},  {12, 0b000001011011},
    {12, 0b000000110011},  {12, 0b000000110100},  {12, 0b000000110101},  {13, 0b0000001101100},
    {13, 0b0000001101101}, {13, 0b0000001001010}, {13, 0b0000001001011}, {13, 0b0000001001100},
    {13, 0b0000001001101}, {13, 0b0000001110010}, {13, 0b0000001110011}, {13, 0b0000001110100},
    {13, 0b0000001110101}, {13, 0b0000001110110}, {13, 0b0000001110111}, {13, 0b0000001010010},
    {13, 0b0000001010011}, {13, 0b0000001010100}, {13, 0b0000001010101}, {13, 0b0000001011010},
    {13, 0b0000001011011}, {13, 0b0000001100100}, {13, 0b0000001100101},
};

// Make-up codes of runs 1792 to 2560 of either colour, in steps of 64.
constexpr Code kExtendedMakeUp[13] = {
    {11, 0b00000001000},  {11, 0b00000001100},  {11, 0b00000001101},  {12, 0b000000010010},
    {12, 0b000000010011}, {12, 0b000000010100}, {12, 0b000000010101}, {12, 0b000000010110},
    {12, 0b000000010111}, {12, 0b000000011100}, {12, 0b000000011101}, {12, 0b000000011110},
    {12, 0b000000011111},
};

constexpr Code kPass{4, 0b0001};
constexpr Code kHorizontal{3, 0b001};
// Vertical codes by b1 - a1 from -3 (VR3) to 3 (VL3).
constexpr Code kVertical[7] = {{7, 0b0000011}, {6, 0b000011}, {3, 0b011},    {1, 0b1},
                               {3, 0b010},     {6, 0b000010}, {7, 0b0000010}};
// Written twice after the last row to end the data.
constexpr Code kEndOfLine{12, 0b000000000001};

// Equals 64 * (27 + 13), the reach of a colour's make-up table followed by the shared extended
// one.
constexpr int kLongestMakeUp = 2560;

// Packs codes most significant bit first, four bytes at a time.
class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : m_Out(out) {}

    // At most 31 bits are pending on entry and a code adds at most 16, so the 64-bit buffer cannot
    // lose unwritten bits. With 30 pending, a 12-bit code makes 42: the oldest 32 go out and 10
    // stay.
    void Put(Code code) {
        m_Pending = (m_Pending << code.length) | code.bits;
        m_PendingBits += code.length;
        if (m_PendingBits >= 32) {
            m_PendingBits -= 32;
            // Bits written earlier may still stand above the pending ones; the cast to 32 bits
            // drops them.
            const auto word = static_cast<std::uint32_t>(m_Pending >> m_PendingBits);
            const std::uint8_t bytes[4] = {
                static_cast<std::uint8_t>(word >> 24), static_cast<std::uint8_t>(word >> 16),
                static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word)};
            m_Out.insert(m_Out.end(), bytes, bytes + 4);
        }
    }

    // Appends `count` bits of packed data starting `offset` bits into it; the
    // data must have three readable bytes past its last bit.
    void Append(const std::uint8_t* data, std::size_t offset, std::size_t count) {
        while (count > 0) {
            // Sixteen bits plus a starting offset of up to 7 within a byte make 23, which fits the
            // three bytes loaded below.
            const int take = static_cast<int>(std::min<std::size_t>(count, 16));
            const std::uint8_t* at = data + offset / 8;
            std::uint32_t bits = (std::uint32_t{at[0]} << 16) | (std::uint32_t{at[1]} << 8) | at[2];
            // Drops the bits after the wanted ones; the mask below removes those before. For
            // offset 13 and take 16 the window starts at byte 1, bit 5, and the shift is 24 - 5 -
            // 16 = 3.
            bits >>= 24 - static_cast<int>(offset % 8) - take;
            Put({static_cast<std::uint8_t>(take),
                 static_cast<std::uint16_t>(bits & ((std::uint32_t{1} << take) - 1))});
            offset += static_cast<std::size_t>(take);
            count -= static_cast<std::size_t>(take);
        }
    }

    // Includes pending bits, so it gives an exact position in the stream between two codes, before
    // Flush adds padding.
    std::size_t BitCount() const {
        return m_Out.size() * 8 + static_cast<std::size_t>(m_PendingBits);
    }

    // Writes what is pending, the last byte padded with zero bits.
    void Flush() {
        // Up to 31 bits can be pending. With 10 left, one whole byte is written here and the last
        // 2 bits are moved up by 6 to head the final byte.
        while (m_PendingBits >= 8) {
            m_PendingBits -= 8;
            m_Out.push_back(static_cast<std::uint8_t>(m_Pending >> m_PendingBits));
        }
        if (m_PendingBits > 0)
            m_Out.push_back(static_cast<std::uint8_t>(m_Pending << (8 - m_PendingBits)));
        m_Pending = 0;
        m_PendingBits = 0;
    }

private:
    // Refers to the caller's vector, which must outlive the writer and lacks the last bits until
    // Flush is called.
    std::vector<std::uint8_t>& m_Out;
    std::uint64_t m_Pending = 0;  // its last m_PendingBits bits (under 32) are not yet written
    int m_PendingBits = 0;
};

// Splits a run into make-up codes for its multiples of 64 and a closing terminating code, which is
// written even when the remainder is 0. A run of 200 is makeUp[2] for 192, then the terminating
// code for 8.
void PutRun(BitWriter& writer, int run, bool black) {
    const Code* makeUp = black ? kBlackMakeUp : kWhiteMakeUp;
    // Stops once the run is below 2624, so steps below is at most 40 and stays inside the tables.
    // A run of 5200 takes two rounds and leaves 80.
    while (run >= kLongestMakeUp + 64) {
        writer.Put(kExtendedMakeUp[12]);
        run -= kLongestMakeUp;
    }
    if (run >= 64) {
        const int steps = run / 64;  // 1 to 40
        // Step 27 (1728) is the last entry of the colour's own table; step 28 (1792) is entry 0 of
        // the shared one.
        writer.Put(steps <= 27 ? makeUp[steps - 1] : kExtendedMakeUp[steps - 28]);
        run -= steps * 64;
    }
    writer.Put(black ? kBlackTerminating[run] : kWhiteTerminating[run]);
}

// The first position at or after `from` whose pixel is not `black`, or the
// row's bit count when there is none.
int FindChange(const std::uint8_t* row, int bytes, int from, bool black) {
    // XOR with the fill turns pixels of the other colour into 1 bits, so one search serves both
    // colours.
    const std::uint8_t fill = black ? 0xFF : 0x00;
    int i = from >> 3;
    if (i >= bytes) return bytes * 8;
    // The mask hides pixels left of the start: from 10 looks at byte 1 with mask 0x3F.
    std::uint8_t differing = static_cast<std::uint8_t>((row[i] ^ fill) & (0xFF >> (from & 7)));
    if (differing == 0) {
        ++i;
        // Whole words of one colour are skipped at once.
        const std::uint64_t fill64 = black ? ~std::uint64_t{0} : 0;
        for (std::uint64_t word; i + 8 <= bytes; i += 8) {
            // memcpy allows a load from an unaligned address. Byte order does not matter, as the
            // word is compared with all zeros or all ones; the byte loop below then finds the
            // exact byte, or scans the tail of under 8 bytes.
            std::memcpy(&word, row + i, sizeof word);
            if (word != fill64) break;
        }
        for (; i < bytes; ++i) {
            differing = static_cast<std::uint8_t>(row[i] ^ fill);
            if (differing != 0) break;
        }
        if (i >= bytes) return bytes * 8;
    }
    // The leftmost pixel is the top bit, so byte 2 with differing 0x10 gives column 16 + 3 = 19.
    return i * 8 + std::countl_zero(differing);
}

// Codes one row against the reference row, both given as changing elements.
void EncodeRow(BitWriter& writer, std::span<const int> coding, std::span<const int> reference,
               int width) {
    // Past the last change the row's width stands in, as if a change lay just after the final
    // pixel.
    const auto at = [width](std::span<const int> changes, std::size_t k) {
        return k < changes.size() ? changes[k] : width;
    };
    // Starting at -1 rather than 0 lets a change at column 0 count as lying after a0.
    int a0 = -1;            // before the first pixel: the imaginary white start of the row
    bool black = false;     // the colour of the run that starts at a0
    std::size_t next = 0;   // first coding element after a0
    std::size_t refer = 0;  // first reference element after a0
    // Each round writes one mode and moves a0 to the right, so the loop ends and both indexes need
    // only go forward. A blank row under a blank row has a1 = b1 = width and costs a single bit.
    while (true) {
        while (next < coding.size() && coding[next] <= a0) ++next;
        while (refer < reference.size() && reference[refer] <= a0) ++refer;
        // Even elements start black runs; b1 starts a run of the other colour.
        std::size_t b = refer;
        // A separate index is stepped because refer may be the right element once the colour
        // flips. With refer at 1 and a white run, b becomes 2.
        if ((b % 2 == 0) == black) ++b;
        const int a1 = at(coding, next);
        const int b1 = at(reference, b);
        const int b2 = at(reference, b + 1);
        // The reference run ends before the current run does, so a0 moves on and the colour stays.
        // The test is strict, and as a1 is at most width, a pass cannot end the row.
        if (b2 < a1) {
            writer.Put(kPass);
            a0 = b2;
        } else if (a1 - b1 >= -3 && a1 - b1 <= 3) {
            // With a1 = 10 and b1 = 12 the index is 5, the code for two columns to the left.
            writer.Put(kVertical[b1 - a1 + 3]);
            a0 = a1;
            black = !black;
        } else {
            // Two runs are coded, so the colour at the new a0 is the same as before and black is
            // left alone.
            const int a2 = at(coding, next + 1);
            writer.Put(kHorizontal);
            // The first run of a row is counted from column 0, not -1. A row that starts black
            // gives a white run of length 0 here.
            PutRun(writer, a1 - (a0 < 0 ? 0 : a0), black);
            PutRun(writer, a2 - a1, !black);
            a0 = a2;
        }
        if (a0 >= width) break;
    }
}

}  // namespace

// Fills out with ascending columns, even entries starting black runs and odd ones white: 00111000
// gives 2 and 5. A blank row gives an empty list.
void FindChangingElements(const std::uint8_t* row, int width, std::vector<int>& out) {
    out.clear();
    const int bytes = (width + 7) / 8;
    bool black = false;
    for (int x = 0;;) {
        x = FindChange(row, bytes, x, black);
        // Changes found in the padding bits beyond width are dropped here.
        if (x >= width) break;
        out.push_back(x);
        black = !black;
    }
}

std::vector<std::uint8_t> EncodeG4(const BitImage& image) {
    if (image.width <= 0 || image.height <= 0) return {};
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(image.stride) * image.height / 8 + 64);
    BitWriter writer(out);
    std::vector<int> reference, coding;  // the first row is coded against an all-white row
    for (int y = 0; y < image.height; ++y) {
        FindChangingElements(image.Row(y), image.width, coding);
        EncodeRow(writer, coding, reference, image.width);
        // The row just coded becomes the reference for the next, and the two buffers are reused.
        std::swap(coding, reference);
    }
    writer.Put(kEndOfLine);
    writer.Put(kEndOfLine);
    writer.Flush();
    return out;
}

G4Mosaic::G4Mosaic(const BitImage& form) : m_Width(form.width), m_Height(form.height) {
    // Leaves m_RowStart empty, which makes Encode fall back to EncodeG4.
    if (form.width <= 0 || form.height <= 0) return;
    BitWriter writer(m_Code);
    std::vector<int> changes;
    // With this leading 0, the changes of row y lie between entries y and y + 1.
    m_ChangeStart.push_back(0);
    for (int y = 0; y < form.height; ++y) {
        m_RowStart.push_back(writer.BitCount());
        FindChangingElements(form.Row(y), form.width, changes);
        // The span from Changes points into m_Changes, so it must be used before the insert below,
        // which may move the storage.
        EncodeRow(writer, changes, Changes(y - 1), form.width);
        m_Changes.insert(m_Changes.end(), changes.begin(), changes.end());
        m_ChangeStart.push_back(m_Changes.size());
    }
    // A closing entry, so that the last row's length can also be found by subtraction.
    m_RowStart.push_back(writer.BitCount());
    writer.Flush();
    m_Code.resize(m_Code.size() + 3, 0);  // Append reads up to three bytes ahead
}

// Row -1 yields an empty list, the all-white row above the first. The span is valid until
// m_Changes is modified.
std::span<const int> G4Mosaic::Changes(int row) const {
    if (row < 0) return {};
    return std::span<const int>(m_Changes).subspan(
        m_ChangeStart[static_cast<std::size_t>(row)],
        m_ChangeStart[static_cast<std::size_t>(row) + 1] -
            m_ChangeStart[static_cast<std::size_t>(row)]);
}

// Gives the same bytes as EncodeG4(image) provided each unmarked row equals the form's row; the
// pixels of unmarked rows are not read, so a change there would be lost.
std::vector<std::uint8_t> G4Mosaic::Encode(const BitImage& image,
                                           const std::vector<bool>& dirtyRows) const {
    if (m_RowStart.empty() || image.width != m_Width || image.height != m_Height ||
        dirtyRows.size() != static_cast<std::size_t>(m_Height))
        return EncodeG4(image);
    std::vector<std::uint8_t> out;
    out.reserve(m_Code.size() + 64);
    BitWriter writer(out);
    std::vector<int> above, here;  // changing elements of the changed rows y - 1 and y
    for (int y = 0; y < m_Height; ++y) {
        const bool changed = dirtyRows[static_cast<std::size_t>(y)];
        // A row's code depends on the row above, so the row after a changed one is coded again
        // too. If only row 5 is marked, rows 5 and 6 are coded and the rest copied.
        const bool aboveChanged = y > 0 && dirtyRows[static_cast<std::size_t>(y) - 1];
        if (!changed && !aboveChanged) {
            // Both rows are the form's, so the row's code is the form's.
            const std::size_t from = m_RowStart[static_cast<std::size_t>(y)];
            writer.Append(m_Code.data(), from, m_RowStart[static_cast<std::size_t>(y) + 1] - from);
            continue;
        }
        if (changed) FindChangingElements(image.Row(y), m_Width, here);
        EncodeRow(writer, changed ? std::span<const int>(here) : Changes(y),
                  aboveChanged ? std::span<const int>(above) : Changes(y - 1), m_Width);
        // Keeps this row's changes as the next row's reference. After an unchanged row above is
        // stale, but aboveChanged is then false and the form's changes are used.
        if (changed) std::swap(above, here);
    }
    // The form's stored code holds rows alone, so the end codes are added here.
    writer.Put(kEndOfLine);
    writer.Put(kEndOfLine);
    writer.Flush();
    return out;
}

}  // namespace QNM::Simulator
