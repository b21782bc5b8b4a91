// Digit kernels of addition and subtraction in base 10,000,000.
//
// Each kernel works on plain digit arrays given by pointer and length, least
// significant digit first, allocates nothing and returns the carry or borrow
// that leaves the top. Digits are below 10,000,000 on entry and on exit.
//
// Overlap: the result r may be the very same array as a, as b, or as both
// (in place); any other overlap between r and an operand is not allowed.
#pragma once
#include <cstdint>

#include "arith/kernels/digit.h"

namespace kernels {

// r := a + b + carry over n digits (carry 0 or 1); returns the carry out, 0 or 1.
Digit AddN(Digit* r, const Digit* a, const Digit* b, int n, Digit carry);

// r := a - b - borrow over n digits (borrow 0 or 1); returns the borrow out, 0 or 1.
Digit SubN(Digit* r, const Digit* a, const Digit* b, int n, Digit borrow);

// x := x + 1 over n digits, stopping at the first digit below 9,999,999.
// Returns 1 when every digit was 9,999,999 (all are now 0), else 0.
Digit IncrementN(Digit* x, int n);

// x := x - 1 over n digits, stopping at the first digit above 0.
// Returns 1 when every digit was 0 (all are now 9,999,999), else 0.
Digit DecrementN(Digit* x, int n);

}  // namespace kernels
