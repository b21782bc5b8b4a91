// The digit loop of the square root and its small exact helpers.
//
// Overlap: the window and 2R are different arrays.
#pragma once
#include <cstdint>

#include "arith/kernels/digit.h"
#include "arith/kernels/poll.h"

namespace kernels {

// The square root's digit loop. w[0..L] hold the radicand's digits (L even,
// at least 4, w[L] = 0) and twoRoot[0..L/2+1] zeros. Root digits are found
// from the top; after each one but the first, poll(j) is asked (j = 2 .. L/2
// counts the digits found) and an answer false stops the loop and returns
// false. Otherwise true is returned, w[0..L) hold the digits of x - R^2 and
// twoRoot[0..L/2] those of 2R, for the root R = floor(sqrt(x)).
bool RootWindow(std::int64_t* w, int L, std::uint64_t* twoRoot, const DigitPoll& poll);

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
