#pragma once
// Equality of doubles to the bit: NaN equals the same NaN, -0 differs from 0.

#include <bit>
#include <cstdint>

namespace vz::testing {

inline bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

}  // namespace vz::testing
