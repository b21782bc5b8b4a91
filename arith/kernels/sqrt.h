// Small exact helpers of the digit-pair square root.
#pragma once
#include <cstdint>

namespace kernels {

// floor(sqrt(y)) for 0 <= y < 2^62, exact.
std::int64_t IntegerSqrt(std::int64_t y);

// The largest c in [0, 10^7 - 1] with c (s + c) <= y, where s = 2r * 10^7 is
// below 10^21 and y < 10^29: the next root digit when the root so far, r, is
// short enough for these values to be exact.
std::int64_t NextRootDigitExact(__int128 s, __int128 y);

// Test-only: how often a root digit estimated from the top digits was one too
// large and the remainder had to be repaired.
long RootCorrectionCount();
void CountRootCorrection();

}  // namespace kernels
