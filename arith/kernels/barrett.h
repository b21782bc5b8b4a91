// The remainder by a fixed modulus through its reciprocal (the powers'
// reductions under the IFMA shapes, where the product in digit pairs makes
// two products cheaper than one schoolbook division).
//
// With B = 10^7, a modulus M of m >= 2 digits and mu = floor(B^(2m) / M),
// computed once per modulus, a number x below B^(2m) is reduced as
//     q = floor(floor(x / B^(m-1)) * mu / B^(m+1)),    r = x - q M,
// where q undershoots floor(x / M) by at most 2, so 0 <= r < 3M and at most
// two subtractions of M finish it. r < 3M < B^(m+1), so r is formed modulo
// B^(m+1) from the low m + 1 digits of x and of q M alone.
//
// Overlap: r may be x (x is read in full before r is written); M, mu and the
// scratch arrays are arrays of their own.
#pragma once
#include <cstddef>
#include <cstdint>

#include "arith/kernels/digit.h"

namespace kernels {

// The digits of scratch that BarrettRemainder needs, and of pair scratch.
std::size_t BarrettDigitScratch(int m, int muLength);
std::size_t BarrettPairScratch(int m, int muLength);

// Whether BarrettRemainder takes a modulus of m digits (the digit-pair
// product's bound).
bool BarrettFits(int m);

// r[0..m) := x[0..n) mod M[0..m), for m <= n <= 2m, M's top digit not 0, and
// mu[0..muLength) = floor(B^(2m) / M) (m + 1 digits, m + 2 when M = B^(m-1)).
// Runs under the IFMA shapes (the digit-pair product).
void BarrettRemainder(Digit* r, const Digit* x, int n, const Digit* M, int m, const Digit* mu, int muLength,
                      Digit* scratch, std::uint64_t* pairScratch);

}  // namespace kernels
