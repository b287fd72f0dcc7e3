// Reproducible pseudo-random numbers for the simulated board (no hidden state).
#pragma once

#include <cstdint>

namespace board_random {

inline std::uint64_t Mix(std::uint64_t z) {
    z += 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A value fixed by its arguments alone, so a test can recompute what was sent.
template <typename... Rest>
std::uint64_t Hash(std::uint64_t first, Rest... rest) {
    std::uint64_t h = Mix(first);
    ((h = Mix(h ^ static_cast<std::uint64_t>(rest))), ...);
    return h;
}

}  // namespace board_random
