// Digit kernels of the trial division: which of many divisors divide a
// number, with no allocation and no hardware division per divisor.
//
// FirstDivisor64: n < 2^64 and a run of divisors d, each 2^12 <= d < 2^33
// (held exactly as doubles). The quotient is estimated in double precision,
//     q = trunc(double(n) / d),
// whose error is below 1: the rounding of n to a double moves n / d by at
// most 2^10 / 2^12 = 1/4, and the division's own rounding, with n / d below
// 2^52, by at most 1/2. So q is
// floor(n/d) - 1, floor(n/d) or floor(n/d) + 1 and the exact remainder
// r = n - q*d (formed exactly, in 64-bit integers or with a fused
// multiply-add) is rem + d, rem or rem - d. d divides n exactly when r = 0 or
// r = d. Returns the index of the first divisor that divides, or count.
//
// RemaindersByDigit: the remainders of a long number (base 10^7 digits, least
// significant first) by many one-digit divisors 2 <= d < 10^7 at once. For
// each digit from the top, t = r*10^7 + digit < 2^47 is exact in a double;
// q = trunc(t * (1/d)) is floor(t/d), or one less when d divides t (the
// product's error, below 2e7 * 2^-52, is far smaller than the least fraction
// 1/d), so t - q*d (exact, since q*d < 2^53) is the remainder, or d in place
// of 0. That r <= d is carried into the next digit unreduced (t stays below
// 2^48) and reduced once at the end. The reciprocal is formed once per
// divisor, not once per digit.
//
// Both kernels read their inputs only; outputs never overlap the inputs.
// Each has an AVX2 variant, chosen at run time when the CPU has AVX2 and FMA,
// and a scalar variant; the Scalar/Avx2 entry points are exposed for tests.
#pragma once
#include <cstddef>
#include <cstdint>

#include "arith/number.h"

namespace factor_kernels {

std::size_t FirstDivisor64(std::uint64_t n, const double* divisors, std::size_t count);
std::size_t FirstDivisor64Scalar(std::uint64_t n, const double* divisors, std::size_t count);
std::size_t FirstDivisor64Avx2(std::uint64_t n, const double* divisors, std::size_t count);

void RemaindersByDigit(const Digit* digits, int len, const double* divisors, std::size_t count,
                       double* remainders);
void RemaindersByDigitScalar(const Digit* digits, int len, const double* divisors,
                             std::size_t count, double* remainders);
void RemaindersByDigitAvx2(const Digit* digits, int len, const double* divisors,
                           std::size_t count, double* remainders);

// The AVX2 variants are usable on this CPU (AVX2 and FMA).
bool Avx2Usable();
// Tests and benchmarks: false forces the scalar variants. Returns the old value.
bool UseAvx2(bool wanted);

}  // namespace factor_kernels
