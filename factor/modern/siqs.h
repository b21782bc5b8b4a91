// The self-initialising quadratic sieve, for composites of about 30 to 100
// decimal digits with no small factor.
//
// With a small multiplier k (chosen by the Knuth-Schroeppel estimate of how
// well kN's quadratic residues suit the small primes), every polynomial
// g(x) = ((Ax + B)^2 - kN) / A, with B^2 = kN (mod A), gives congruences
// (Ax + B)^2 = A g(x) (mod N). A value A g(x) that splits over the factor base
// (the primes p with kN a square mod p) is a relation; enough relations have a
// subset whose product is a square Y^2 with X^2 = Y^2 (mod N), and
// gcd(X - Y, N) is then a proper factor about half the time.
//
// The sieve finds the x in [-M, M) where g(x) is smooth by adding log p at
// the two roots of g mod p for every factor-base prime; the positions whose
// sum comes near log |g(x)| are divided out exactly. A is a product of s
// factor-base primes near (sqrt(2kN)/M)^(1/s); its 2^(s-1) values of B are
// the sums of +-B_l over its primes, visited in Gray-code order so that each
// step changes one term and the roots move by one precomputed amount
// (self-initialisation). Values that leave one prime below a bound after
// division are kept as partial relations; two partials with the same prime
// multiply into a full one.
//
// The A values are numbered; each number's polynomials are one work item for
// the thread pool, fully determined by N, the seed and the number. The calling
// thread takes the items' relations in increasing order and stops the pool at
// the first item with which enough relations are in hand, so the relations
// used (and the factor found) do not depend on the number of threads.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "factor/modern/limbs.h"
#include "factor/modern/poll.h"

namespace modern {

struct SiqsStats {
    std::uint64_t polynomials = 0;     // values of B sieved
    std::uint64_t full = 0;            // relations found whole
    std::uint64_t partial = 0;         // partial relations kept
    std::uint64_t combined = 0;        // relations made of two partials
    std::uint32_t factor_base = 0;     // primes in the factor base
    std::uint32_t multiplier = 1;      // k
    double sieve_seconds = 0;          // gathering the relations
    double algebra_seconds = 0;        // filtering, elimination, square roots
};

// A proper factor of n, or nothing when poll stopped the work or n could not
// be split (n prime, a prime power the method cannot see, or below 10^8).
// threads <= 0 means the hardware's count. stats, when not null, tells what
// the run did.
std::optional<Nat> SiqsFactor(const Nat& n, int threads, Poll& poll, std::uint64_t seed = 1,
                              SiqsStats* stats = nullptr);

}  // namespace modern
