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
// (self-initialisation).
//
// The interval goes through the sieve 32 KiB at a time. Primes below a
// quarter of the block add their logs block by block; the larger ones hit a
// block at most a few times, so their hits over the whole interval are sorted
// once per polynomial into one bucket per block (filled block by block, the
// primes above the block by a vector kernel, siqs_kernels.h; a hit is one
// word, the prime's index above the offset), and each block takes its
// bucket. The
// smallest primes are not sieved at all: what they contribute on average is
// taken off the threshold. A candidate's factors are then found without
// dividing by the whole base: the buckets' records name its large primes,
// a second pass of the medium primes over the block (resieving) names those,
// and only the primes below 1024 are tested by their roots.
//
// What is left after the base primes is kept when it is one large prime below
// a bound, or (double large primes) a composite below the bound squared,
// roughly, that splits into two such primes (Brent's rho on one word). The
// partials are edges of a graph on the large primes, and every cycle of it
// multiplies into a full relation (siqs_relations.h); the dependencies among
// the relations come from gf2.h (filtering, then dense elimination or block
// Lanczos).
//
// The A values are numbered; each number's polynomials are one work item for
// the thread pool, fully determined by N, the seed and the number. The calling
// thread takes the items' relations in increasing order and stops the pool at
// the first item with which enough relations are in hand, so the relations
// used (and the factor found) do not depend on the number of threads.
#pragma once
#include <atomic>
#include <cstdint>
#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "factor/modern/limbs.h"
#include "factor/modern/poll.h"

namespace modern {

struct SiqsStats {
    std::uint64_t polynomials = 0;     // values of B sieved
    std::uint64_t candidates = 0;      // positions whose logs passed the threshold
    std::uint64_t full = 0;            // relations found whole
    std::uint64_t partial = 0;         // partial relations kept (one or two large primes)
    std::uint64_t combined = 0;        // relations made of cycles of partials
    std::uint32_t factor_base = 0;     // primes in the factor base
    std::uint32_t multiplier = 1;      // k
    std::uint32_t blocks = 0;          // 32 KiB blocks per polynomial
    std::uint32_t large_bound = 0;     // single large primes below this
    std::uint64_t dlp_bound = 0;       // cofactors split below this (0: one large prime only)
    std::uint32_t matrix_rows = 0, matrix_columns = 0;  // after filtering
    bool lanczos = false;              // block Lanczos (else dense elimination)
    std::uint64_t resumed_items = 0;   // work items read back from the resume text
    std::uint64_t resume_rejected = 0; // lines of it that failed their check
    double sieve_seconds = 0;          // gathering the relations
    double algebra_seconds = 0;        // filtering, elimination, square roots
};

// One run of the sieve, for the callers that need more than a factor.
//  - save: the header and then each work item's relations as the item is
//    taken, in the text form of siqs_relations.h, flushed item by item;
//  - resume: text written by an earlier run on the same n and seed; its
//    complete items are taken first (each line checked), and the run goes on
//    from the first item missing, so that it finds the same factor as a run
//    never interrupted. When the text matches, save receives only the new
//    items (meant for the same file, opened for appending); when it does not
//    (another n, seed or base), it is ignored and save starts a new text.
class SieveItemRunner;   // distribute.h
struct SieveItem;

struct SiqsRun {
    std::uint64_t seed = 1;
    // Items sieved elsewhere too (distribute.h): one more thread per slot.
    SieveItemRunner* items = nullptr;
    SiqsStats* stats = nullptr;
    std::ostream* save = nullptr;
    std::istream* resume = nullptr;
    int resieve_mode = 0;   // 0 by cost; 1 always resieve, 2 always test roots (tests)
};

// A proper factor of n, or nothing when poll stopped the work or n could not
// be split (n prime, a prime power the method cannot see, or below 10^8).
// threads <= 0 means the hardware's count. stats, when not null, tells what
// the run did.
std::optional<Nat> SiqsFactor(const Nat& n, int threads, Poll& poll, std::uint64_t seed = 1,
                              SiqsStats* stats = nullptr);
std::optional<Nat> SiqsFactor(const Nat& n, int threads, Poll& poll, const SiqsRun& run);

// One work item sieved here, for a process that serves another's sieve:
// a first line "<polynomials> <candidates>", then the item in the text form
// of siqs_relations.h (its A line, its relations, its E line). Empty when n
// is not one the sieve takes.
std::string SiqsItemText(const SieveItem& item, const std::atomic<bool>& stop);

// The progress line, e.g. "SIQS: 31,200 of 33,000 relations (fulls 12,004,
// from cycles 19,196), 94 %, ETA 3 min" (no ETA when eta_seconds < 0).
std::string SiqsProgressLine(std::uint64_t have, std::uint64_t wanted, std::uint64_t fulls,
                             std::uint64_t from_cycles, double eta_seconds);

// For tests: the first polynomial of work item `item` for n and seed, and the
// base indices that the sieve's own means (bucket records, resieving or the
// test by roots per resieve_mode, trial division of the unsieved primes) find
// in g(x) at each position, sorted and distinct. g(x) = ((A x + B)^2 - kN) / A
// with x = position - m.
struct SiqsProbeResult {
    Nat a, b;
    bool b_negative = false;
    std::uint32_t k = 1, m = 0, interval = 0;
    std::vector<std::uint32_t> primes;   // the factor base, primes[0] = 1 for the sign
    std::vector<std::vector<std::uint32_t>> divisors;
};
SiqsProbeResult SiqsProbe(const Nat& n, std::uint64_t seed, std::uint64_t item,
                          const std::vector<std::uint32_t>& positions, int resieve_mode);

}  // namespace modern
