// Small deterministic random number generator (splitmix64) for reproducible items.
#pragma once

#include <cstdint>

namespace QNM::Simulator {

class Random {
public:
    explicit Random(std::uint64_t seed) : m_State(seed) {}

    std::uint64_t Next() {
        std::uint64_t z = (m_State += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, n); 0 when n is 0.
    std::uint32_t Below(std::uint32_t n) {
        return n == 0 ? 0 : static_cast<std::uint32_t>((Next() >> 32) % n);
    }
    // Uniform in [low, high] (inclusive).
    std::int32_t Between(std::int32_t low, std::int32_t high) {
        if (high <= low) return low;
        return low + static_cast<std::int32_t>(Below(
                         static_cast<std::uint32_t>(static_cast<std::int64_t>(high) - low + 1)));
    }
    // True with the given probability in percent (0 to 100, fractions allowed).
    bool Percent(double percent) {
        return static_cast<double>(Next() >> 11) * (100.0 / 9007199254740992.0) < percent;
    }

private:
    std::uint64_t m_State;  // owned by the one user of the generator
};

// Combines a seed with a number (item sequence, side, test) into a new seed.
inline std::uint64_t MixSeed(std::uint64_t seed, std::uint64_t value) {
    Random r(seed ^ (value * 0xD1B54A32D192ED03ull));
    return r.Next();
}

}  // namespace QNM::Simulator
