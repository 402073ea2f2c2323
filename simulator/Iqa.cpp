#include "simulator/Iqa.h"

#include <cstdio>

#include "simulator/Random.h"

namespace QNM::Simulator {

namespace {

constexpr int kValueCounts[kIqaTestCount] = {0, 3, 3, 3, 3, 3, 4, 2, 2, 1, 5, 2, 9, 9, 2};

constexpr const char* kTestTexts[kIqaTestCount] = {
    "",
    "Image is undersize",
    "Image is oversize",
    "Compressed image is below the minimum size",
    "Compressed image is above the maximum size",
    "Front and rear dimensions do not match",
    "Horizontal streaks detected",
    "Image is too light",
    "Image is too dark",
    "Carbon strip detected",
    "Framing error",
    "Excessive skew",
    "Torn edges",
    "Torn corners",
    "Spot noise",
};

// Typical compressed sizes by colour type, for the size tests.
constexpr std::int32_t kTypicalBytes[3] = {4800, 33000, 62000};

// Fills the measured values of a test, passing or (failing) beyond the limit.
void FillValues(IqaTestResult& r, int test, int colour, bool failing, Random& random) {
    auto& v = r.values;
    switch (test) {
        case 1:  // width, height, minimum width (1/100 inch)
            v = {failing ? random.Between(380, 500) : random.Between(598, 604),
                 random.Between(273, 278), 525};
            break;
        case 2:  // width, height, maximum width
            v = {failing ? random.Between(940, 1100) : random.Between(598, 604),
                 random.Between(273, 278), 925};
            break;
        case 3:  // bytes, minimum bytes, bits per pixel x 100
            v = {failing ? kTypicalBytes[colour] / 8
                         : kTypicalBytes[colour] + random.Between(-600, 600),
                 kTypicalBytes[colour] / 4, colour == 0 ? 6 : 45};
            break;
        case 4:  // bytes, maximum bytes, bits per pixel x 100
            v = {failing ? kTypicalBytes[colour] * 5
                         : kTypicalBytes[colour] + random.Between(-600, 600),
                 kTypicalBytes[colour] * 3, colour == 0 ? 6 : 45};
            break;
        case 5:  // width difference, height difference, tolerance (1/100 inch)
            v = {failing ? random.Between(30, 90) : random.Between(0, 3),
                 failing ? random.Between(10, 40) : 0, 20};
            break;
        case 6:  // streaks, thickest (pixels), longest (1/100 inch), limit
            v = {failing ? random.Between(2, 6) : 0, failing ? random.Between(3, 9) : 0,
                 failing ? random.Between(200, 600) : 0, 1};
            break;
        case 7:  // average brightness (0-255), maximum
            v = {failing ? random.Between(236, 250) : random.Between(170, 215), 230};
            break;
        case 8:  // average brightness, minimum
            v = {failing ? random.Between(40, 70) : random.Between(170, 215), 80};
            break;
        case 9:  // carbon strip found
            v = {failing ? 1 : 0};
            break;
        case 10:  // top, bottom, left, right margin (1/100 inch), limit
            v = {failing ? random.Between(15, 40) : random.Between(0, 2), random.Between(0, 2),
                 random.Between(0, 2), random.Between(0, 2), 10};
            break;
        case 11:  // skew (1/10 degree), limit
            v = {failing ? random.Between(35, 90) : random.Between(0, 8), 30};
            break;
        case 12:  // width and depth of tears on top, bottom, left, right (1/100 inch), limit
        case 13:  // width and height of the missing part of each corner, limit
            for (int i = 0; i < 8; ++i) v[i] = 0;
            if (failing) {
                const int where = static_cast<int>(random.Below(4)) * 2;
                v[where] = random.Between(30, 80);
                v[where + 1] = random.Between(20, 60);
            }
            v[8] = 25;
            break;
        case 14:  // spots per square inch, limit
            v = {failing ? random.Between(40, 120) : random.Between(0, 6), 25};
            break;
        default:
            break;
    }
}

}  // namespace

int IqaValueCount(std::int32_t test) {
    return test >= 0 && test < kIqaTestCount ? kValueCounts[test] : 0;
}

IqaResults ComputeIqa(std::uint64_t seed, std::int32_t sequence, double failurePercent,
                      const std::array<std::array<bool, 3>, 2>& captured,
                      const std::string& docType) {
    Random random(MixSeed(seed ^ 0x1CA0, static_cast<std::uint64_t>(sequence)));
    IqaResults results;
    int failingSide = -1;
    int failingTests[2] = {0, 0};
    if (random.Percent(failurePercent)) {
        failingSide = static_cast<int>(random.Below(2));
        failingTests[0] = random.Between(1, 14);
        if (random.Below(4) == 0) failingTests[1] = random.Between(1, 14);
    }
    for (int side = 0; side < 2; ++side) {
        for (int colour = 0; colour < 3; ++colour) {
            if (!captured[side][colour]) continue;
            results.available[side][colour] = true;
            for (int test = 1; test < kIqaTestCount; ++test) {
                IqaTestResult& r = results.tests[side][colour][test];
                const bool failing =
                    side == failingSide && (test == failingTests[0] || test == failingTests[1]);
                FillValues(r, test, colour, failing, random);
                r.timeMicroseconds = random.Between(40, 900);
                if (failing) {
                    results.anyFailed = true;
                    char text[160];
                    std::snprintf(text, sizeof text, "%s (%s side, document type %s)",
                                  kTestTexts[test], side == 0 ? "front" : "rear",
                                  docType.empty() ? "Check" : docType.c_str());
                    r.failures.push_back(IqaFailure{test * 100 + 1, text});
                }
            }
        }
    }
    return results;
}

}  // namespace QNM::Simulator
