// Digit kernel of the multiplication by one small multiplier, base 10,000,000.
//
// Works on a plain digit array given by pointer and length, least significant
// digit first, allocates nothing and returns the carry that leaves the top.
//
// Overlap: r may be the very same array as a (in place); no other overlap.
#pragma once
#include <cstdint>

#include "arith/kernels/digit.h"

namespace kernels {

// r := a * m + carry over n digits, for any 32-bit m and carry <= m.
// Returns the carry out, which is at most m. Each step t = m * digit + carry
// stays below 2^32 * 10,000,000 < 2^64.
std::uint64_t MulDigitN(std::uint32_t* r, const std::uint32_t* a, int n, std::uint32_t m, std::uint64_t carry);

}  // namespace kernels
