// The digit loop of the long division, on the lazy window of kernels/div.h.
//
// The caller scales divisor and dividend (the divisor's top digit at least
// B / 2), puts the scaled dividend into the window and afterwards divides the
// remainder by the scaling factor; this kernel produces the quotient digits
// and leaves the scaled remainder.
//
// Overlap: window, divisor and quotient are three different arrays.
#pragma once
#include <cstdint>

#include "arith/kernels/digit.h"
#include "arith/kernels/poll.h"

namespace kernels {

// w[0..n] := u[0..n) * f, f < 10^7: positions below 10^14 whose top three
// w[n-2..n] are exact digits (w[n] the scaled number's digit above u's top).
void ScaleIntoWindow(const Digit* u, int n, std::uint32_t f, std::int64_t* w);

// Whether u[0..n) * f has a digit above position n - 1 (f < 10^7): decided
// by the top three digits but in rare cases.
bool ScalingCarries(const Digit* u, int n, std::uint32_t f);

// The long division of the window w[0..n] (n + 1 digits) by the divisor v of
// m digits, 2 <= m <= n, widened to 64 bits with a zero on either side
// (v[-1] = v[m] = 0) and its top digit at least B / 2; the value of w must be
// below v B^(n + 1 - m).
//
// q[k] receives the quotient digit of position k + m for k = n - m down to 0;
// after each, poll(k + m) is asked, and when it answers false the loop stops
// there and false is returned (window and quotient then partial). Otherwise
// the result is true and w[0..m) hold the remainder's digits.
bool DivideWindow(std::int64_t* w, int n, const std::uint64_t* v, int m, Digit* q,
                  const DigitPoll& poll);

// The same division with redundant quotient digits, for divisors of at least
// kRedundantFrom digits and windows of at most kRedundantUpTo positions, with
// the same results and the same polls. It needs no scaling as long as v's top
// digit is at least kUnscaledTop (the window then holds the dividend as it
// is); a smaller top digit must be scaled as for DivideWindow. Besides what
// DivideWindow needs, w[-8..-1] must be zeros that may be written, and vLow
// must hold the low part of the divisor as LowDivisorDoubles leaves it.
constexpr int kRedundantFrom = 4;
constexpr int kRedundantUpTo = 4096;
constexpr Digit kUnscaledTop = 10;
bool DivideWindowRedundant(std::int64_t* w, int n, const std::uint64_t* v, const double* vLow, int m,
                           Digit* q, const DigitPoll& poll);
// out[-7..m+7) := the divisor's digits below its top 12 as doubles (none
// when m <= 12), zeros around them; out points at element 7 of an array of
// m + 14.
void LowDivisorDoubles(const std::uint64_t* v, int m, double* out);
// The same division under the IFMA shapes: the passes in 64-bit lanes, the
// divisor's low part as LowDivisorLanes leaves it (the same layout in 64-bit
// integers).
bool DivideWindowRedundant(std::int64_t* w, int n, const std::uint64_t* v, const std::int64_t* vLow, int m,
                           Digit* q, const DigitPoll& poll);
void LowDivisorLanes(const std::uint64_t* v, int m, std::int64_t* out);

}  // namespace kernels
