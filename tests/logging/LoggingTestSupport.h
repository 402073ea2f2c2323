// Shared pieces of the logging tests: private namespace and data folder for the test process,
// helper processes, and raw little-endian reads that do not use the logging classes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/common/ChildProcess.h"

namespace logtest {

// 2020-01-31 13:45:07.123 UTC in 100-ns units since 1970: the time of the entries the tests write.
constexpr std::int64_t kTime = (1580478307LL * 1000 + 123) * 10000;

// The test process's temporary common data folder (TAVRIX_COMMON_DATA_DIR).
const std::string& DataFolder();
// A name unique in this test process, for rings that one test owns.
std::string UniqueName(const std::string& stem);

// Starts the helper program (logging_test_helper, a second process) with `args`; what it
// writes is collected (ChildProcess::Output).
TavrixTest::ChildProcess StartHelper(const std::vector<std::string>& args);
// Runs the helper to its end; its exit status and output.
int RunHelper(const std::vector<std::string>& args, std::string* output = nullptr);

// `prefix` followed by the number in decimal. Built by appending: GCC 12 at -O3 reports a
// false -Wrestrict overlap for a literal + std::to_string(...) concatenation.
inline std::string Numbered(std::string prefix, long long number) {
    prefix += std::to_string(number);
    return prefix;
}

std::string ReadFile(const std::string& path);
std::vector<std::string> SplitLines(const std::string& text);

inline std::uint32_t RawU32(const unsigned char* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}
inline std::uint16_t RawU16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::int64_t RawI64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return static_cast<std::int64_t>(v);
}

// Random 8-character key texts for tests.
std::string RandomKeyText();

}  // namespace logtest
