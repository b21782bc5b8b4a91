// Digit kernels of the divisions and of the square root.
//
// One-digit kernels work on ordinary digit arrays (base 10^7, least
// significant first) in place.
//
// The long division and the square root keep their working remainder as a
// "lazy window": an array of signed 64-bit positions w[k] whose value is
// sum w[k] * 10^7^k, where a position may hold any integer, not only a digit.
// A multiply-and-subtract then needs no carry chain: each position just loses
// q * v[i], below 10^14, which vectorises. The exact leading digits that the
// next estimate needs come from CollapseTop, which folds the top positions
// into digits again; the bottom ones are folded once, by NormalizeWindow, at
// the end.
//
// Magnitudes: a position starts as a digit (or a digit times the divisor's
// scaling factor, below 10^14), loses at most one product below 10^14 per step and gains at most a few digits from corrections, so after S
// steps it stays below (S + 2) * 10^14 < 1.7 * 10^18 for S <= 16,379, well
// below 2^63; a fold only ever makes positions digits again.
//
// Overlap: the window and the digit arrays are different arrays.
#pragma once
#include <cstdint>

#include "arith/kernels/digit.h"


namespace kernels {

// digits[0..len) := digits div d, returns digits rem d; 1 <= d < 2^32.
std::uint32_t DivideByDigit(Digit* digits, int len, std::uint32_t d);
// Returns digits rem d without changing them; 1 <= d < 2^32.
std::uint32_t RemainderByDigit(const Digit* digits, int len, std::uint32_t d);
// out[0..len) := src * f (f < 10^7), returns the carry out (below 10^7).
// out may be src.
std::uint32_t MulByDigit(const Digit* src, int len, std::uint32_t f, Digit* out);

// s = above * B + digit with 0 <= digit < B, for |s| < 5 * 10^18, without
// branches: the offset 9 * 10^18 (a multiple of B) makes the value
// non-negative, so one unsigned division by the constant B suffices.
inline constexpr std::uint64_t kOffsetDigits = 900000000000u;
inline constexpr std::uint64_t kOffset = kOffsetDigits * kBase;

inline void FloorSplit(std::int64_t s, std::int64_t& digit, std::int64_t& above) {
    const std::uint64_t u = static_cast<std::uint64_t>(s) + kOffset;
    const std::uint64_t q = u / kBase;
    digit = static_cast<std::int64_t>(u - q * kBase);
    above = static_cast<std::int64_t>(q - kOffsetDigits);
}

// The divisor-like operands of the window kernels are digits widened to 64
// bits (values below 10^7), so that the wide kernels load them directly.
//
// w[i] -= q * v[i] for 0 <= i < n (q < 10^7).
void SubtractMultiple(std::int64_t* w, const std::uint64_t* v, int n, std::uint32_t q);
// w[i] -= q1 * v1[i] + q2 * v2[i] for 0 <= i < n (two quotient digits at
// once; v1 and v2 are usually one array at two offsets).
void SubtractTwoMultiples(std::int64_t* w, const std::uint64_t* v1, const std::uint64_t* v2,
                          int n, std::uint32_t q1, std::uint32_t q2);
// w[i] += v[i] for 0 <= i < n.
void AddDigits(std::int64_t* w, const std::uint64_t* v, int n);

// Folds w[0..n) into digits 0..10^7-1 and returns the carry out of the top
// position, floor(value / 10^7^n), which may be negative.
// Under Ifma512 eight positions to an AVX-512 register, under any other
// shape the same steps one position at a time.
std::int64_t NormalizeWindow(std::int64_t* w, int n);
std::int64_t NormalizeWindowPlain(std::int64_t* w, int n);
std::int64_t NormalizeWindowAvx512(std::int64_t* w, int n);

// The bound that CollapseTop needs: (steps + 2) * 10^14, for windows that have
// seen at most `steps` multiply-and-subtract steps.
std::int64_t WindowBound(int steps);

// A = floor(value of w[0..top) / 10^7^t), exactly, returned; w[t..top) then
// hold A in digits (the top position takes whatever is above, possibly a
// negative amount) and the positions below t hold the rest, a value in
// [0, 10^7^t). The value must satisfy |A| < 10^35; `bound` is WindowBound of
// the steps so far. Reads w[t-1] and w[t-2] only, except in the rare case
// where they cannot decide the carry from below, when w[0..t) are folded.
__int128 CollapseTop(std::int64_t* w, int t, int top, std::int64_t bound);
// The parts of CollapseTop. FoldTopFast folds the top when w[t-1] and w[t-2]
// decide the carry from below (t >= 3), which is the case but a few times in
// 10^4, and returns true; otherwise it changes nothing and returns false. It
// suits callers that still owe the low positions a subtraction: the bound
// covers what they owe, but an exact fold of the low positions would not see
// it. FoldTopExact folds the low positions too. After either, A is the value
// of the digits w[t..top) (TopValue) and has the sign of w[top-1].
bool FoldTopFast(std::int64_t* w, int t, int top, std::int64_t bound);
void FoldTopExact(std::int64_t* w, int t, int top);
__int128 TopValue(const std::int64_t* w, int t, int top);

// Test-only counters of the rare paths: how often the long division had to
// add the divisor back (in the redundant form: at the end), and how often a fold of the top could not decide the
// carry from below and folded the low positions exactly.
long AddBackCount();
void CountAddBack();
long ExactFoldCount();
// How often the redundant long division ended with a remainder of the
// divisor or more and took the divisor off.
long TakeOffCount();
void CountTakeOff();

}  // namespace kernels
