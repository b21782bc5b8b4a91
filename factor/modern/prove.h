// Primality proofs for probable primes above 2^64 from a partial
// factorisation of N - 1, of N + 1, or of both.
//
// N - 1 (Pocklington; Brillhart, Lehmer and Selfridge). Let F1 be the part
// of N - 1 made of known primes q, each to its full power in N - 1. When for
// every q some base a has a^(N-1) = 1 (mod N) and gcd(a^((N-1)/q) - 1, N) =
// 1, the order of a modulo any prime p of N is a multiple of q's power, so
// every prime p of N is 1 mod F1. Then:
//   F1^2 > N: N is prime (a composite N has a prime below its root);
//   F1^3 >= N: write N = c2 F1^2 + c1 F1 + 1 (0 <= c1 < F1). A composite N
//     is then (aF1 + 1)(bF1 + 1) with ab < F1, so c1 = a + b, c2 = ab and
//     c1^2 - 4 c2 = (a - b)^2; N is prime exactly when c1^2 - 4 c2 is not a
//     square (and when it is, (a, b) gives the factors);
//   otherwise the candidates 1 + kF1 up to sqrt(N) are few enough to divide
//     by when F1 is near the root, and none dividing N proves it.
// When every prime of N - 1 below a bound B is known, one more base shows
// that the primes of N are also above F1 B, which lowers what F1 must reach
// (DecideOneModF).
//
// N + 1 (Lucas sequences). With P such that D = P^2 - 4 has Jacobi symbol
// (D/N) = -1, let alpha be a root of x^2 - Px + 1 and V_k = alpha^k +
// alpha^-k. Modulo a prime p of N (p does not divide D), V_k - 2 =
// alpha^-k (alpha^k - 1)^2, so V_k = 2 exactly when alpha^k = 1; and alpha,
// of norm 1, has an order dividing p - (D/p). So V_(N+1) = 2 and gcd(V_((N+1)/q)
// - 2, N) = 1 for every known prime q of F2 (one P for all of them) make
// every prime p of N = +-1 mod F2: prime when F2 - 1 > sqrt(N), else by the
// candidates kF2 +- 1 up to sqrt(N) when they are few.
//
// Both (the N^2 - 1 form). With both sets of conditions every prime p of N
// is 1 mod F1 and +-1 mod F2, so, with G = lcm(F1, F2) = F1 F2 / 2, p is
// 1 or r mod G, where r = 1 mod F1 and r = -1 mod F2; dividing by the
// candidates of the two classes up to sqrt(N) decides.
//
// A base with a^(N-1) != 1, a V_(N+1) != 2, or a gcd strictly between 1 and
// N proves N composite.
//
// Prove() finds the primes: trial division of N - 1 and N + 1, then Pollard
// rho, then the steps of the ECM schedule on what is left, each new prime
// above 2^64 proven the same way in turn (a probable prime that cannot be
// proven is not used), the theorems tried after each new prime. All within
// a wall-clock budget shared by the whole recursion; when it runs out N
// stays a probable prime. Every long loop asks the poll about once a
// millisecond, so the budget, the caller's deadline and the user's stop end
// the proof within milliseconds.
#pragma once
#include <cstdint>
#include <vector>

#include "factor/modern/bpsw.h"
#include "factor/modern/limbs.h"
#include "factor/modern/poll.h"

namespace modern {

enum class ProofOutcome { Prime, Composite, Unknown };

// The theorems on given primes. Every entry of the lists must be a prime
// (proven); entries that do not divide N - 1 (N + 1) are ignored. N odd,
// N > 2^64 (smaller N work too, but have better tests).
// trial_bound: the list holds every prime of N - 1 below it (1: no such
// promise); then the unfactored rest has only larger primes, which raises
// the bound on N's primes (see DecideOneModF).
ProofOutcome ProveByNMinus1(const Nat& n, const std::vector<Nat>& primes_of_n_minus_1,
                            std::uint64_t trial_bound = 1);
ProofOutcome ProveByNPlus1(const Nat& n, const std::vector<Nat>& primes_of_n_plus_1);
ProofOutcome ProveByBoth(const Nat& n, const std::vector<Nat>& primes_of_n_minus_1,
                         const std::vector<Nat>& primes_of_n_plus_1);

// The last step of the N - 1 proof, given that every prime of N is 1 mod F
// and above F * B (B >= 1): Prime, Composite, or Unknown when F is too small
// for the cases left to be tried.
ProofOutcome DecideOneModF(const Nat& n, const Nat& f, const Nat& b);

class PrpBatchRunner;   // distribute.h

struct ProveOptions {
    // Wall-clock seconds for the whole proof, the proofs of the primes it
    // uses included.
    double seconds = 10.0;
    int threads = 0;          // for ECM (0: the hardware's thread count)
    std::uint64_t seed = 1;   // for ECM's curves
    // The caller has seen N pass BPSW: the test is not run again (above a
    // few thousand digits it costs seconds of the budget).
    bool bpsw_passed = false;
    // For ECPP's down-run (CertifyOptions::prp_runner); null: here only.
    PrpBatchRunner* prp_runner = nullptr;
};

// Proven ("N-1", "N+1" or "N^2-1"; below 2^64 "BPSW below 2^64"), Probable
// ("BPSW": no proof within the budget, or the poll said stop), or Composite
// (with the test that showed it).
Verdict Prove(const Nat& n, Poll& poll, const ProveOptions& options = {});

}  // namespace modern
