// A checker of the Primo text certificates (format 4) for the tests, written
// apart from the program and on GMP, so that a fault of the exporter or of
// the program's arithmetic cannot hide behind the same fault in its check.
//
// What it takes, strictly (anything else is rejected):
//   [PRIMO - Primality Certificate]   Format=4 and TestCount=k (other keys
//                                     there, such as Version, are ignored)
//   [Comments]                        ignored
//   [Candidate]                       N, HexadecimalSize, DecimalSize and
//                                     BinarySize, the sizes exactly N's
//   [1] .. [k]                        in this order, each N, Type=3, S, W, R,
//                                     A, B, T, each key once
// Numbers: '$' and hexadecimal figures, or decimal figures; no sign.
// Every step is recomputed (Type 3 of format 4):
//   N_1 is the candidate, N_(i+1) = R_i; N odd, gcd(N, 6) = 1;
//   N + 1 - W = S R (W the trace, '-$' when negative);
//   L = T^3 + A T + B mod N, a unit; the curve y^2 = x^3 + A L^2 x + B L^3,
//   its discriminant 4 (A L^2)^3 + 27 (B L^3)^2 a unit; P = (T L, L^2);
//   R > (N^(1/4) + 1)^2 (checked as (floor(sqrt R) - 1)^4 > N, which
//   implies it);
//   Q = [S]P computed in affine coordinates with every denominator a unit
//   mod N (so Q is the true multiple, not O, modulo every prime of N), and
//   [R - 1]Q = -Q the same way (so [R]Q = O modulo every prime of N).
// Then modulo every prime p of N the point Q has order R, so by Hasse's
// bound R <= #E(F_p) <= (sqrt(p) + 1)^2; with R > (N^(1/4) + 1)^2 every
// prime p of N exceeds sqrt(N), and N is prime once R is. The last R must
// be below 2^64 and is tested by GMP (mpz_probab_prime_p: BPSW and
// Miller-Rabin rounds, with no known exception below 2^64).
#pragma once
#include <string>

namespace testsupport {

struct PrimoVerdict {
    bool valid = false;
    std::string why;   // the first failure; empty when valid
};

PrimoVerdict CheckPrimoCertificate(const std::string& text);

}  // namespace testsupport
