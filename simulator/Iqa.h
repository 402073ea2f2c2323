// Image quality (IQA) results of an item: for each side, colour type and
// test, the failures, the measured values and the time the test took.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace QNM::Simulator {

constexpr int kIqaTestCount = 15;  // tests 1 to 14; 0 is the invalid id

struct IqaFailure {
    std::int32_t id = 0;
    std::string text;
};

struct IqaTestResult {
    std::vector<IqaFailure> failures;
    std::array<std::int32_t, 9> values{};  // value 1 is values[0]
    std::int32_t timeMicroseconds = 0;
};

struct IqaResults {
    bool anyFailed = false;
    bool available[2][3] = {};  // side, colour type (bitonal, grey, colour)
    IqaTestResult tests[2][3][kIqaTestCount];
};

// Number of result values that test reports (0 for unknown tests).
int IqaValueCount(std::int32_t test);

// Deterministic results for one item: with failurePercent (0 to 100) the item
// fails one or two tests on one side. captured tells which images exist.
IqaResults ComputeIqa(std::uint64_t seed, std::int32_t sequence, double failurePercent,
                      const std::array<std::array<bool, 3>, 2>& captured,
                      const std::string& docType);

}  // namespace QNM::Simulator
