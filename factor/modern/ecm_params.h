// How likely a curve is to find a factor, what a curve costs, and the
// schedule of steps chosen by expected time.
//
// A curve finds the prime p when the order of its group modulo p is
// B1-smooth but for at most one prime in (B1, B2]. The order behaves like a
// random integer near p, made smoother by the torsion of Suyama's family
// (12 divides every order, and the 2- and 3-parts are larger than a random
// number's): as an estimate, like a random integer of size
// x = p / e^3.134, the customary allowance for this family. For such x,
// with a = ln B1 and s = ln q,
//     P = rho(ln x / a) + integral over ln B1 < s <= ln B2 of
//                         rho((ln x - s) / a) ds / s,
// the first term the B1-smooth numbers (Dickman's rho), the second those
// with one prime q in (B1, B2] (primes near q have density 1/ln q, and
// dq/(q ln q) = ds/s). A p of d digits is taken as 10^(d - 1/2).
//
// A curve's work, in products of residues, is about 13.7 per unit of B1 in
// stage 1 (the PRAC chains of the primes up to B1, measured on the program
// for B1 = 10^6) and about one per pair (m, j) in stage 2, the pairs about
// 0.88 of the primes in (B1, B2]. The default B2 makes the two stages cost
// about the same.
//
// The schedule: for each size of factor from 15 digits up in steps of 5, the
// B1 among the usual values that makes (work per curve) / P least, its
// default B2, and 1/P curves (the expected number to find such a factor).
#pragma once
#include <cstdint>
#include <string>

namespace modern {

// Dickman's rho: the probability that a random integer near x has no prime
// factor above x^(1/u).
double DickmanRho(double u);

// The probability that one curve with these bounds finds a prime of
// `digits` decimal digits.
double EcmCurveProbability(double digits, std::uint64_t b1, std::uint64_t b2);

// A curve's work in products of residues (both stages).
double EcmCurveWork(std::uint64_t b1, std::uint64_t b2);
// Stage 1's share of it.
double EcmStage1Work(std::uint64_t b1);

// The B2 at which stage 2 costs about what stage 1 does.
std::uint64_t EcmDefaultB2(std::uint64_t b1);

// The expected number of curves and time (given one curve's seconds) to
// find factors of 25 to 60 digits with these bounds, as lines of text:
//   "Expected curves for a factor of 25 30 ... 60 digits: ..."
//   "Expected time (one thread) ...".
std::string EcmExpectations(std::uint64_t b1, std::uint64_t b2, double seconds_per_curve);

}  // namespace modern
