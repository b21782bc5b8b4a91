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
// FirstDivisorLong / RemaindersLong: a long number N by divisors
// 10^7 < d < 2^63, all odd (the wheel's divisors are). Only whether d divides
// matters to the trial division, so no quotient is formed.
//   Scalar: N in 64-bit limbs L_0 .. L_(k-1) (ToLimbs64, once per N) is
//   reduced from the bottom by exact division (Hensel): with v = d^-1 mod
//   2^64 (Newton's iteration v := v (2 - d v), from 5 correct bits), each
//   step takes x = L_i - c (borrow b), q = x v mod 2^64, so that q d = x +
//   h 2^64 with h = high word of q d < d, and c := h + b <= d. Then
//       N - (sum q_i 2^(64 i)) d = -c 2^(64 k),
//   so d divides N exactly when c is 0 or d (d is odd). Two products per limb
//   and divisor; four divisors in flight. The remainder itself, for
//   RemaindersLong, is (-c) 2^(64 k) mod d, formed apart.
//   AVX2 (divisors below 2^50): Horner over the base-10^7 digits in doubles,
//   r := (r 10^7 + digit) mod d. With h = r * 10^7 rounded and
//   l = fma(r, 10^7, -h), r 10^7 = h + l exactly (|l| <= 2^20, since
//   h < 2^74); q = trunc((h + digit) / d) estimated through the reciprocal
//   is off by at most one from the quotient of h + digit (whose rounding
//   moves it by at most 2^21 / d < 1/4), so t = fma(-q, d, h) is an integer
//   below 2^52 in magnitude and exact, t + digit + l is exact too, and lies in
//   [-d - 2^20, 2d + 2^20), inside [-2d, 3d): two corrections each way
//   reduce it. Divisors from 2^50 on go to the scalar
//   variant.
//
// FirstDivisor128: the short case of the above, N below 2^100, divisors
// below 2^50 and N / d below 2^50 (Short128Fits tells). With Nh = N rounded
// to a double and Nl = N - Nh (|Nl| <= 2^47, exact), q = trunc(Nh / d) is
// off by at most one from floor(N / d) (relative error below 2^-52 of a
// quotient below 2^50), so r = fma(-q, d, Nh) + Nl, an integer below 2^52
// in magnitude and exact, is rem - d, rem or rem + d: d divides N exactly
// when r is -d, 0 or d. (The scalar variant forms r as N - q d modulo 2^64.)
// One division and a few operations per divisor, as FirstDivisor64.
//
// The kernels read their inputs only; outputs never overlap the inputs.
// Each has an AVX2 variant, chosen at run time when the CPU has AVX2 and FMA
// and VEXOLAN_NO_SIMD is not set, and a scalar variant; the Scalar/Avx2
// entry points are exposed for tests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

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

// Room ToLimbs64 needs for a number of len base-10^7 digits.
constexpr int LimbsFor(int len) { return len * 24 / 64 + 2; }
// The value of the digits in 64-bit limbs, least significant first; returns
// the number of limbs (at least 1).
int ToLimbs64(const Digit* digits, int len, std::uint64_t* limbs);

// The index of the first divisor that divides N (digits and its limbs from
// ToLimbs64), or count.
std::size_t FirstDivisorLong(const Digit* digits, int len, const std::uint64_t* limbs, int limbCount,
                             const std::uint64_t* divisors, std::size_t count);
std::size_t FirstDivisorLongScalar(const std::uint64_t* limbs, int limbCount, const std::uint64_t* divisors,
                                   std::size_t count);
std::size_t FirstDivisorLongAvx2(const Digit* digits, int len, const std::uint64_t* limbs, int limbCount,
                                 const std::uint64_t* divisors, std::size_t count);
// N (its 64-bit limbs) below 2^100, and N / smallest below 2^50, with every
// divisor below 2^50 (checked by the caller: divisors ascend).
bool Short128Fits(const std::uint64_t* limbs, int limbCount, std::uint64_t smallest, std::uint64_t largest);
std::size_t FirstDivisor128(const std::uint64_t* limbs, int limbCount, const std::uint64_t* divisors,
                            std::size_t count);
std::size_t FirstDivisor128Scalar(unsigned __int128 n, const std::uint64_t* divisors, std::size_t count);
std::size_t FirstDivisor128Avx2(unsigned __int128 n, const std::uint64_t* divisors, std::size_t count);

// N mod d for each divisor.
void RemaindersLongScalar(const std::uint64_t* limbs, int limbCount, const std::uint64_t* divisors,
                          std::size_t count, std::uint64_t* remainders);
void RemaindersLongAvx2(const Digit* digits, int len, const std::uint64_t* limbs, int limbCount,
                        const std::uint64_t* divisors, std::size_t count, std::uint64_t* remainders);

// The AVX2 variants are usable on this CPU (AVX2 and FMA).
bool Avx2Usable();
// The vector variants are in use: usable, and neither VEXOLAN_NO_SIMD nor
// UseAvx2(false) switched them off.
bool Avx2InUse();

// ---- the paths for N above 2^64, chosen by measurement ----
//
// Which way divides fastest depends on the processor more than on its
// family: the hardware divider is slow on some (a 128-by-64 division of
// 40 cycles and more) and fast on others, the vector units wide or split.
// So at first use each path that may serve a case runs over the same sample
// for a few microseconds, and the fastest serves that case from then on
// (ChosenTrialPath); a vector path switched off later gives way to the
// fastest scalar one.
//   Hensel          the scalar exact-division residues (above);
//   HornerAvx2      the base-10^7 Horner scheme in doubles (above);
//   Short128Scalar  the short double-precision quotient (above), scalar;
//   Short128Avx2    the same, four divisors per 256-bit vector;
//   Short128Avx512  the same, eight per 512-bit vector (AVX-512);
//   HardwareDivide  the remainder limb by limb from the top with the
//                   processor's 128-by-64 division (divq);
//   Plain128        N % d in unsigned __int128, the compiler's own loop
//                   (N below 2^128);
//   Hensel52Ifma    the exact-division residues in 52-bit limbs, eight
//                   divisors per register with AVX-512 IFMA
//                   (trialhensel52.cpp; divisors of 52 bits and more go to
//                   Hensel);
//   Hensel52Emulated  the same lane algorithm on the plain C++ emulation of
//                   the instructions (any processor; never faster, but
//                   measured like the others so every machine runs it);
//   Hensel32Avx2    the exact-division residues in 32-bit limbs, four
//                   divisors per register with AVX2 (trialhensel32.cpp;
//                   divisors of 32 bits and more go to Hensel);
//   Hensel32Plain   the same lane algorithm one divisor at a time in plain
//                   C++, a scalar path of its own.
enum class TrialPath {
    Hensel,
    HornerAvx2,
    Short128Scalar,
    Short128Avx2,
    Short128Avx512,
    HardwareDivide,
    Plain128,
    Hensel52Ifma,
    Hensel52Emulated,
    Hensel32Avx2,
    Hensel32Plain
};
// The cases: Short128 where Short128Fits holds, TwoLimbs for any other N
// below 2^128, Long above.
enum class TrialCase { Short128, TwoLimbs, Long };
const char* TrialPathName(TrialPath path);
// The path runs on this processor now (vector paths: Avx2InUse, and AVX-512
// for Short128Avx512).
bool TrialPathUsable(TrialPath path);
// The paths that may serve a case (whether usable or not).
std::vector<TrialPath> TrialPathsFor(TrialCase which);
// The fastest usable path for the case, measured once.
TrialPath ChosenTrialPath(TrialCase which);
// The index of the first divisor that divides N by the given path (which
// must be usable and suit the case of N and the divisors).
std::size_t FirstDivisorByPath(TrialPath path, const Digit* digits, int len, const std::uint64_t* limbs,
                               int limbCount, const std::uint64_t* divisors, std::size_t count);
std::size_t FirstDivisorHardware(const std::uint64_t* limbs, int limbCount, const std::uint64_t* divisors,
                                 std::size_t count);
std::size_t FirstDivisorPlain128(unsigned __int128 n, const std::uint64_t* divisors, std::size_t count);
std::size_t FirstDivisor128Avx512(unsigned __int128 n, const std::uint64_t* divisors, std::size_t count);
// Any odd divisors above 1 (those below 2^52 on the lanes), any limb count.
std::size_t FirstDivisorHensel52Ifma(const std::uint64_t* limbs, int limbCount, const std::uint64_t* divisors,
                                     std::size_t count);
std::size_t FirstDivisorHensel52Emulated(const std::uint64_t* limbs, int limbCount, const std::uint64_t* divisors,
                                         std::size_t count);
std::size_t FirstDivisorHensel32Avx2(const std::uint64_t* limbs, int limbCount, const std::uint64_t* divisors,
                                     std::size_t count);
std::size_t FirstDivisorHensel32Plain(const std::uint64_t* limbs, int limbCount, const std::uint64_t* divisors,
                                      std::size_t count);
// How long each path took on the sample of a case, in nanoseconds (0 for an
// unusable path), for the benchmarks' report.
std::vector<std::pair<TrialPath, double>> TrialPathTimings(TrialCase which);
// Tests and benchmarks: false forces the scalar variants (so does the
// environment variable VEXOLAN_NO_SIMD, from the start). Returns the old value.
bool UseAvx2(bool wanted);

}  // namespace factor_kernels
