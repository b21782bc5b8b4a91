// Primality certificates: a proof that a number is prime, written as text
// that anyone can check step by step, and the checker.
//
// The native text format (version 1). Lines; a line starting with '#' and a
// blank line are ignored; every number is in decimal without sign or leading
// zeros. A file holds one or more certificates:
//
//   vexolan primality certificate 1
//   prime <P>                      the number this certificate proves prime
//   step <kind>                    one block per step, in the order below
//   N <n>                          the number the step proves prime
//   ...                            the kind's fields, in this order
//   end
//
// The kinds and their fields:
//   trial            (none)        n < 2^32, prime by trial division up to sqrt(n)
//   bpsw64           (none)        2^32 <= n < 2^64, prime by the Baillie-PSW
//                                  test (no composite below 2^64 passes it)
//   n-1              factor q a    one line per prime q of n - 1, q increasing:
//                                  a^(n-1) = 1, gcd(a^((n-1)/q) - 1, n) = 1, and a
//                                  is the first prime base for which both hold.
//                                  With F the part of n - 1 made of the q (each to
//                                  its full power), every prime of n is 1 mod F;
//                                  F^2 > n, or F^3 >= n and n = c2 F^2 + c1 F + 1
//                                  leaves no factorisation (aF + 1)(bF + 1)
//                                  (Brillhart-Lehmer-Selfridge)
//   n+1              P p           the first P >= 3 with Jacobi((P^2 - 4)/n) = -1
//                    factor q      for which all the q work; q increasing:
//                                  V_(n+1) = 2, gcd(V_((n+1)/q) - 2, n) = 1 for the
//                                  Lucas sequence V(P, 1); F the part of n + 1 made
//                                  of the q; every prime of n is +-1 mod F and
//                                  (F - 1)^2 > n
//   n^2-1            factor- q a   the n-1 conditions (F1) ...
//                    P p           ... and the n+1 ones (F2); every prime of n is
//                    factor+ q     1 or r mod lcm(F1, F2) (r = 1 mod F1, -1 mod
//                                  F2) and no such number between 2 and sqrt(n)
//                                  divides n (at most 200000 of them)
//   ecpp             a b x y m q   (Atkin-Morain) gcd(n, 6) = 1, E: y^2 = x^3 +
//                                  ax + b with gcd(4a^3 + 27b^2, n) = 1, P = (x, y)
//                                  on E, 0 <= a, b, x, y < n, q divides m,
//                                  q > (floor(n^(1/4)) + 2)^2 (which exceeds
//                                  (n^(1/4) + 1)^2), [m/q]P != O with its
//                                  denominator a unit mod n, and [m]P = O
//
// Every prime a step names (a q) below 2^64 is checked on the spot; every one
// at or above 2^64 must be proven by a later step, and the steps come in a
// fixed order: the first proves P, then each next one proves the oldest
// named prime not yet proven (a queue; a prime named twice is proven once).
// Nothing else is allowed: no unused step, no step out of order, no field
// missing, repeated or out of place. With the bases and Lucas parameters
// fixed as the first that work, a certificate is the only one of its shape,
// so any change of a field or of the order of the steps is either rejected
// or changes what is proven.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "factor/modern/limbs.h"
#include "factor/modern/poll.h"

namespace modern {

enum class StepKind { Trial, Bpsw64, NMinus1, NPlus1, Both, Ecpp };

struct CertificateStep {
    StepKind kind = StepKind::Trial;
    Nat n;
    // n-1 and n^2-1: the primes of n - 1 and their bases.
    std::vector<Nat> minus_primes;
    std::vector<std::uint64_t> minus_bases;
    // n+1 and n^2-1: the Lucas parameter and the primes of n + 1.
    std::uint64_t lucas_p = 0;
    std::vector<Nat> plus_primes;
    // ecpp.
    Nat a, b, x, y, m, q;
};

struct Certificate {
    Nat prime;
    std::vector<CertificateStep> steps;
};

// The native text of one certificate.
std::string WriteCertificate(const Certificate& certificate);

// Parses every certificate of a text (at least one); nullopt with the reason
// (line number included) when the text is not in the format.
std::optional<std::vector<Certificate>> ParseCertificates(std::string_view text, std::string& error);

struct CheckResult {
    bool valid = false;
    std::string why;   // the first failure, or a one-line summary when valid
};

// Checks one certificate on its own. The poll is asked about once a
// millisecond of work (within the powers, Lucas sequences and point
// multiplications of a step); when it says stop the result is invalid with
// the reason "stopped".
CheckResult CheckCertificate(const Certificate& certificate, Poll& poll);
CheckResult CheckCertificate(const Certificate& certificate);

// The same check with the steps' arithmetic spread over threads: `parallel`
// runs work(i) for every i < count, in any order and on any threads, and
// returns false when it was stopped (the work's own polls read `stop`, set by
// whoever runs `parallel` when the caller's poll says stop). The steps'
// order, the numbers they name and the first failure are then read in
// order, so the result is the one CheckCertificate gives.
using CheckParallelFor = std::function<bool(std::size_t count, const std::function<void(std::size_t)>& work)>;
CheckResult CheckCertificateParallel(const Certificate& certificate, const CheckParallelFor& parallel,
                                     const std::atomic<bool>& stop);

// Parses and checks every certificate of a text.
CheckResult CheckCertificateText(std::string_view text, Poll& poll);

// PARI/GP's primecert form, [[N, t, s, a4, [x, y]], ...], for a certificate
// made of ecpp steps only, one chain: each step's m = N + 1 - t = s q with
// q the next step's N, the last q below 2^64. nullopt for other shapes (or
// for a prime below 2^64, whose PARI certificate is the number itself: then
// the text is the number).
std::optional<std::string> WritePariCertificate(const Certificate& certificate);

// The Primo text form (format 4) of a certificate made of ecpp steps only,
// one chain, the last q below 2^64 (the shape WritePariCertificate takes);
// nullopt for other shapes and for a prime below 2^64. Sections:
//   [PRIMO - Primality Certificate]  Format=4, TestCount=<steps>
//   [Comments]                       who wrote it
//   [Candidate]                      N=$<hex>, its hexadecimal, decimal and
//                                    binary sizes
//   [1] .. [TestCount]               one per ecpp step: N=$<hex> (the
//                                    candidate, then each step's R), Type=3,
//                                    S=$<m/q>, W=$<N + 1 - m> (with '-' before
//                                    the '$' when negative), R=$<q>, A=$<a>,
//                                    B=$<b>, T=$<x>
// Numbers are hexadecimal after '$'. R is also (N + 1 - W) / S: both are
// written, for a reader that takes either. Type 3 reads: L = T^3 + A T + B mod N,
// the curve y^2 = x^3 + (A L^2) x + (B L^3) and its point P = (T L, L^2),
// with [S]P != O and [S R]P = O. With our (a, b, x, y), L = y^2, and that
// curve and point are the image of ours under (x, y) -> (y^2 x, y^4), an
// isomorphism over Z/N (y is a unit), so the group order m = S R and the
// point's order carry over unchanged.
std::optional<std::string> WritePrimoCertificate(const Certificate& certificate);

// "$" and the hexadecimal figures of v, upper case ("$0" for zero).
std::string PrimoHex(const Nat& v);

// The building blocks the prover shares with the checker. 1: the base a
// works for the prime q of n - 1 (a^(n-1) = 1 and gcd(a^((n-1)/q) - 1, n) =
// 1); 0: it does not; -1: it shows n composite.
int PocklingtonBaseWorks(const Nat& n, std::uint64_t a, const Nat& q);
// The same for the Lucas parameter P and every prime of n + 1 listed.
int LucasParameterWorks(const Nat& n, std::uint64_t p, const std::vector<Nat>& primes);
// Both with the poll asked about once a millisecond of work: kCheckStopped
// when it said stop.
constexpr int kCheckStopped = 2;
int PocklingtonBaseWorks(const Nat& n, std::uint64_t a, const Nat& q, Poll& poll);
int LucasParameterWorks(const Nat& n, std::uint64_t p, const std::vector<Nat>& primes, Poll& poll);
// q's full power in m (q >= 2).
Nat FullPowerIn(const Nat& m, const Nat& q);

// The name of a kind in the text ("ecpp", "n-1", ...).
std::string_view StepKindName(StepKind kind);

}  // namespace modern
