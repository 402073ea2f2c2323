/*
 * Draws a cheque's printed form and paints the texts that differ from item to item. The
 * constructor paints front and rear in colour, derives the grey and bitonal versions from that
 * sharp drawing and softens colour and grey afterwards. For an item, LayoutItem turns the face's
 * strings into positioned text operations, and DrawOps paints them in list order on a copy of the
 * form. The form's boxes and the texts that go into them are placed by separate pixel constants,
 * which have to be changed together.
 */
#include "simulator/ChequeArt.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "simulator/Random.h"

namespace QNM::Simulator {

namespace {

constexpr Rgb kFormInk{28, 48, 96};      // printed form: dark blue
constexpr Rgb kLabelInk{70, 84, 110};    // small print
constexpr Rgb kWriteInk{16, 20, 40};     // payee, amount, date: near black
constexpr Rgb kMicrInk{12, 12, 12};      // magnetic ink
constexpr Rgb kEndorseInk{92, 36, 120};  // endorser ribbon: purple
constexpr Rgb kStampInk{150, 30, 30};    // stamp numbers: red

std::uint8_t Clamp(int v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// Background: a soft gradient, a fine wave pattern and a little paper grain.
void PaintBackground(PixelImage& image, std::uint64_t seed, Rgb left, Rgb right, int grain,
                     int waveDepth) {
    Random random(seed);
    const double phase = static_cast<double>(random.Below(1000)) / 100.0;
    for (int y = 0; y < image.height; ++y) {
        // Three bytes a pixel are written below, so the image must have three channels, as the
        // constructor makes it.
        std::uint8_t* p = image.Row(y);
        for (int x = 0; x < image.width; ++x, p += 3) {
            const double t = static_cast<double>(x) / image.width;
            const double wave = std::sin(x * 0.045 + std::sin(y * 0.03 + phase) * 2.0) *
                                std::cos(y * 0.05 - x * 0.01);
            const int shade = static_cast<int>(wave * waveDepth);
            const int noise =
                static_cast<int>(random.Below(static_cast<std::uint32_t>(2 * grain + 1))) - grain;
            // Halfway across the front, at x = 600, t is 0.5 and red, which runs from 214 to 232,
            // stands at 223 before the shade. Blue takes half the shade, so the wave shifts the
            // tint as well as the brightness.
            p[0] = Clamp(static_cast<int>(left.r + (right.r - left.r) * t) + shade + noise);
            p[1] = Clamp(static_cast<int>(left.g + (right.g - left.g) * t) + shade + noise);
            p[2] = Clamp(static_cast<int>(left.b + (right.b - left.b) * t) + shade / 2 + noise);
        }
    }
}

// Guilloche: bands of thin sine curves.
void PaintGuilloche(PixelImage& image, int top, int bottom, int curves, Rgb ink, double frequency) {
    const int middle = (top + bottom) / 2;
    // The 2 keeps the two-row strokes inside the band: for 120 to 180 the middle is 150 and the
    // amplitude 28, so the lowest stroke covers rows 178 and 179.
    const int amplitude = (bottom - top) / 2 - 2;
    for (int c = 0; c < curves; ++c) {
        const double phase = c * 0.55;
        for (int x = 0; x < image.width; ++x) {
            const int y = middle + static_cast<int>(amplitude * std::sin(x * frequency + phase) *
                                                    std::cos(x * frequency * 0.37 - phase));
            // One stroke a column leaves no gaps with the frequencies used here, as the curve
            // moves by less than a row from one column to the next; a much higher frequency would
            // tear it apart.
            FillRect(image, x, y, 1, 2, ink);
        }
    }
}

void HLine(PixelImage& image, int x0, int x1, int y, int thickness, Rgb ink) {
    FillRect(image, x0, y, x1 - x0, thickness, ink);
}

void Frame(PixelImage& image, int inset, int thickness, Rgb ink) {
    const int w = image.width, h = image.height;
    FillRect(image, inset, inset, w - 2 * inset, thickness, ink);
    FillRect(image, inset, h - inset - thickness, w - 2 * inset, thickness, ink);
    FillRect(image, inset, inset, thickness, h - 2 * inset, ink);
    FillRect(image, w - inset - thickness, inset, thickness, h - 2 * inset, ink);
}

// A signature-like scribble.
void Scribble(PixelImage& image, int x0, int y0, int width, std::uint64_t seed, Rgb ink) {
    Random random(seed);
    double a = 0.08 + random.Below(5) * 0.01, b = 0.21 + random.Below(5) * 0.01;
    for (int x = 0; x < width; ++x) {
        // The two waves together swing less than 14 + 9 = 23 rows about y0, so the front's
        // signature at 385, with strokes of three rows, stays above its line at 410.
        const int y = y0 + static_cast<int>(14 * std::sin(x * a) +
                                            9 * std::sin(x * b + 1.3) * std::cos(x * 0.013));
        FillRect(image, x0 + x, y, 2, 3, ink);
    }
}

void PaintFront(PixelImage& image, std::uint64_t seed) {
    PaintBackground(image, seed, Rgb{214, 230, 240}, Rgb{232, 242, 222}, 0, 7);
    PaintGuilloche(image, 120, 180, 5, Rgb{176, 200, 220}, 0.021);
    PaintGuilloche(image, 300, 360, 5, Rgb{190, 214, 200}, 0.017);
    // The code line band stays plain, as magnetic readers need.
    FillRect(image, 0, 470, image.width, image.height - 470, Rgb{236, 242, 244});
    // The frames follow the plain band, which fills everything from row 470 down and would wipe
    // out their bottom edges at rows 537 to 539 and 532.
    Frame(image, 10, 3, kFormInk);
    Frame(image, 17, 1, kLabelInk);
    DrawText(image, 820, 95, 2, "DATE", kFormInk);
    HLine(image, 875, 1150, 118, 2, kFormInk);
    DrawText(image, 40, 192, 2, "PAY TO THE", kFormInk);
    DrawText(image, 40, 212, 2, "ORDER OF", kFormInk);
    HLine(image, 150, 880, 228, 2, kFormInk);
    // The amount box spans columns 905 to 1159 and rows 185 to 234; LayoutItem puts the figures
    // inside it, at 925 and 200.
    FillRect(image, 905, 185, 255, 2, kFormInk);
    FillRect(image, 905, 233, 255, 2, kFormInk);
    FillRect(image, 905, 185, 2, 50, kFormInk);
    FillRect(image, 1158, 185, 2, 50, kFormInk);
    DrawText(image, 885, 198, 3, "$", kFormInk);
    HLine(image, 40, 1030, 290, 2, kFormInk);
    DrawText(image, 1045, 278, 2, "DOLLARS", kFormInk);
    DrawText(image, 40, 392, 2, "MEMO", kFormInk);
    HLine(image, 100, 520, 410, 1, kFormInk);
    HLine(image, 700, 1160, 410, 1, kFormInk);
    DrawText(image, 820, 418, 1, "AUTHORIZED SIGNATURE", kLabelInk);
    DrawText(image, 700, 440, 1, "SECURITY FEATURES INCLUDED. DETAILS ON BACK.", kLabelInk);
    Scribble(image, 730, 385, 360, seed ^ 0x5161, kWriteInk);
}

void PaintRear(PixelImage& image, std::uint64_t seed) {
    PaintBackground(image, seed ^ 0xEEAA, Rgb{240, 240, 236}, Rgb{232, 236, 240}, 0, 5);
    PaintGuilloche(image, 110, 170, 5, Rgb{200, 208, 224}, 0.023);
    PaintGuilloche(image, 300, 380, 6, Rgb{214, 206, 222}, 0.015);
    PaintGuilloche(image, 470, 530, 4, Rgb{206, 214, 206}, 0.019);
    // Bank stamp area.
    FillRect(image, 760, 240, 400, 2, kLabelInk);
    FillRect(image, 760, 420, 400, 2, kLabelInk);
    FillRect(image, 760, 240, 2, 182, kLabelInk);
    FillRect(image, 1158, 240, 2, 182, kLabelInk);
    DrawText(image, 780, 250, 1, "BANK OF FIRST DEPOSIT - ENDORSEMENT", kLabelInk);
    DrawText(image, 780, 262, 1, "ROUTING NUMBER / DATE / SEQUENCE", kLabelInk);
    DrawText(image, 40, 30, 2, "ENDORSE HERE", kFormInk);
    DrawText(image, 40, 62, 3, "X", kFormInk);
    for (int y : {88, 122, 156}) HLine(image, 40, 430, y, 1, kFormInk);
    HLine(image, 20, 1180, 182, 2, kFormInk);
    DrawText(image, 40, 190, 2, "DO NOT WRITE, STAMP, OR SIGN BELOW THIS LINE", kFormInk);
    DrawText(image, 40, 210, 1, "RESERVED FOR FINANCIAL INSTITUTION USE *", kLabelInk);
    static const char* const kSecurityText[] = {
        "THIS DOCUMENT CONTAINS SECURITY FEATURES. DO NOT CASH IF ANY ARE MISSING:",
        "* MICROPRINTED BORDER LINES APPEAR SOLID WHEN VIEWED WITHOUT MAGNIFICATION",
        "* COLOURED BACKGROUND PATTERN CHANGES EVENLY FROM TOP TO BOTTOM",
        "* ENDORSEMENT AREA IS PROTECTED BY A FINE LINE PATTERN THAT RESISTS COPYING",
        "* CHEMICAL PROTECTION: STAINS OR SPOTS APPEAR WITH ATTEMPTED ALTERATION",
    };
    // The five lines start at rows 30, 41, 52, 63 and 74; the thin rule beside them runs from 24
    // to 85, a little past both ends.
    int y = 30;
    for (const char* line : kSecurityText) {
        DrawText(image, 500, y, 1, line, kLabelInk);
        y += 11;
    }
    FillRect(image, 495, 24, 1, 62, kLabelInk);
}

int LeftOfRightAligned(std::string_view text, int scale, int right) {
    return right - TextWidth(text, scale);
}

}  // namespace

ChequeArt::ChequeArt(std::uint64_t seed) {
    for (int side = 0; side < 2; ++side) {
        m_Colour[side] = PixelImage(kChequeWidth, kChequeHeight, 3);
        if (side == 0)
            PaintFront(m_Colour[side], seed);
        else
            PaintRear(m_Colour[side], seed);
        // Grey and bitonal come from the colour image while it is still sharp. Taken after the
        // softening, grey would be blurred twice over and thin print could rise above the bitonal
        // threshold.
        m_Grey[side] = ToGrey(m_Colour[side]);
        // The form's inks have no component above 110 and so turn black at a threshold of 120,
        // while the background and the guilloche are far lighter and drop out.
        m_Bits[side] = ToBits(m_Grey[side], kBitonalThreshold);
        for (int pass = 0; pass < 2; ++pass) {
            SoftenRect(m_Colour[side], 0, 0, kChequeWidth, kChequeHeight);
            SoftenRect(m_Grey[side], 0, 0, kChequeWidth, kChequeHeight);
        }
    }
}

ItemArt LayoutItem(const ChequeFace& face) {
    ItemArt art;
    auto& f = art.front;
    f.push_back({40, 38, 3, face.drawerName, kWriteInk, false});
    f.push_back({40, 68, 2, face.drawerAddress, kWriteInk, false});
    f.push_back({480, 38, 3, face.bankName, kFormInk, false});
    f.push_back({480, 68, 2, face.bankCity, kFormInk, false});
    f.push_back({LeftOfRightAligned(face.chequeNumber, 3, 1160), 38, 3, face.chequeNumber,
                 kWriteInk, false});
    f.push_back({890, 92, 3, face.date, kWriteInk, false});
    f.push_back({160, 200, 3, face.payee, kWriteInk, false});
    f.push_back({925, 200, 3, face.amountFigures, kWriteInk, false});
    f.push_back({40, 262, 3, face.amountWords, kWriteInk, false});
    f.push_back({110, 390, 2, face.memo, kWriteInk, false});
    // Code line: the amount field ends 5/16 inch from the right edge; the rest
    // of the line stands 13 positions further left.
    constexpr int kMicrScale = 4;
    // The amount ends at 1200 - 62 = 1138, and 13 positions of 24 pixels, 312 in all, bring the
    // end of the code line to 826.
    const int amountRight = kChequeWidth - 62;
    const int lineRight = amountRight - 13 * (6 * kMicrScale);
    f.push_back({LeftOfRightAligned(face.codeLine, kMicrScale, lineRight), 490, kMicrScale,
                 face.codeLine, kMicrInk, true});
    if (!face.encodeText.empty())
        f.push_back({LeftOfRightAligned(face.encodeText, kMicrScale, amountRight), 490, kMicrScale,
                     face.encodeText, kMicrInk, true});

    const auto endorse = [](std::vector<TextOp>& ops, const std::array<std::string, 10>& lines,
                            int position, int top) {
        // A tenth of an inch is 20 pixels, so position 35 starts at column 700. Positions outside
        // 0 to 50 are pulled to the nearer bound.
        const int x = std::clamp(position, 0, 50) * kImageDpi / 10;
        for (int line = 0; line < 10; ++line)
            if (!lines[line].empty())
                ops.push_back({x, top + line * 20, 2, lines[line], kEndorseInk, false});
    };
    endorse(art.rear, face.rearEndorsement, face.endorsementPosition[1], 250);
    endorse(art.front, face.frontEndorsement, face.endorsementPosition[0], 300);
    for (int side = 0; side < 2; ++side) {
        if (face.stampNumber[side] == 0) continue;
        char text[16];
        // 123 becomes 00000123. The longest 32-bit value, with its sign, takes 11 characters, so
        // the buffer is large enough.
        std::snprintf(text, sizeof text, "%08d", face.stampNumber[side]);
        auto& ops = side == 0 ? art.front : art.rear;
        ops.push_back({side == 0 ? 600 : 1000, side == 0 ? 140 : 460, 3, text, kStampInk, false});
    }
    return art;
}

void DrawOps(PixelImage& image, const std::vector<TextOp>& ops) {
    for (const TextOp& op : ops) {
        Rgb ink = op.ink;
        if (image.channels == 1) ink.r = Luminance(op.ink);
        DrawText(image, op.x, op.y, op.scale, op.text, ink, op.micr);
        // The form had the same two passes, so the text looks no sharper than the print around it.
        // The margin of 2 pixels takes in the outer edges of the strokes.
        for (int pass = 0; pass < 2; ++pass)
            SoftenRect(image, op.x - 2, op.y - 2, TextWidth(op.text, op.scale) + 4,
                       7 * op.scale + 4);
    }
}

// Inks at or above the threshold would be white in this image and are left out. No softening
// follows, as a bit holds no level in between.
void DrawOps(BitImage& image, const std::vector<TextOp>& ops) {
    for (const TextOp& op : ops)
        if (Luminance(op.ink) < ChequeArt::kBitonalThreshold)
            DrawText(image, op.x, op.y, op.scale, op.text, op.micr);
}

}  // namespace QNM::Simulator
