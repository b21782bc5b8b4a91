// Primality proofs with certificates: the cheapest proof that closes, and
// elliptic-curve primality proving (Atkin-Morain) for the rest.
//
// Certify(N) writes a certificate (certificate.h) for a probable prime N.
// The numbers to prove form a queue, starting with N. For each:
//   - below 2^64: checked on the spot (the checker does the same);
//   - when trial division of N - 1 or N + 1 by the primes below 2^16 leaves
//     a part F that suffices (F^3 >= N for N - 1, (F - 1)^2 > N for N + 1,
//     few candidates for both), possibly with a probable-prime cofactor that
//     joins the queue: the classic step;
//   - else one ECPP step: a fundamental discriminant D < 0 of the table
//     (Hilbert class polynomials for class number up to 16 and |D| up to
//     12000; beyond, up to class number 40 and |D| up to 40000, class
//     polynomials of eta quotients of level 13, 7, 5, 3 or 2, whose roots w
//     give j = F_N(w); after the table, up to class number 100 and |D| up
//     to 500,000, the same polynomials computed when a step takes them
//     (class_poly_eta.h); cheapest first, by class number) with (D/N) =
//     1 and N a square modulo every odd prime of D (the genus characters),
//     whose ideal above N is principal, found by Cornacchia's algorithm as
//     4N = t^2 + |D| s^2; then a curve with complex multiplication by O_D
//     has N + 1 - t or N + 1 + t points (with D = -4 also N + 1 +- 2s, with
//     D = -3 also N + 1 +- (t +- 3s)/2). An order m = k q with k made of
//     primes below a bound B that grows with N (2^15 at 100 digits, 2^20 at
//     500, 2^21 at 1,000: a larger B drops more bits per step and leaves
//     rests likelier to be prime, at the cost of one pass over the primes
//     per order) and q a probable prime above (floor(N^(1/4)) + 2)^2 gives
//     the step; q joins the queue. When no order of the table does,
//     a few rounds of ECM curves on the order rests take out larger factors
//     of k; before that, when an earlier step of the chain has other
//     choices, the chain backs up to the next of them.
// The down-run finds all steps first; then the curves are made, the steps
// in parallel, the dearest first: a root j of the class polynomial modulo N
// (equal-degree splitting, gcd of it with (x + d)^((N-1)/2) - 1; the
// squarings add each coefficient's products exactly and reduce once), the
// curve of that j-invariant, and points on it and its twists until one has
// [k]P != O and [m]P = O (see ec_jacobian.h). Last the certificate is
// checked, its steps spread over the pool.
//
// Per discriminant group the work runs on the thread pool: the square roots
// of the prime discriminants the group's D are made of (shared: sqrt(D) is
// their product), then Cornacchia and the trial division of the orders, one
// item per discriminant; then the strong test to base 2 of the order rests,
// one item per order (the kept choices are confirmed by BPSW). On more than
// one thread the following groups run in the same three parallel passes
// (a wave of a few discriminants per thread), and the groups' outcomes are
// read in order as if one after the other. The choice among the successes
// of a group (smallest class number, then the smallest q) uses all the
// results, so the certificate does not depend on the number of threads.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "factor/modern/certificate.h"
#include "factor/modern/limbs.h"
#include "factor/modern/poll.h"
#include "factor/modern/prove.h"

namespace modern {

class PrpBatchRunner;   // distribute.h

struct CertifyOptions {
    int threads = 0;            // 0: the hardware's thread count
    double seconds = 60.0;      // wall-clock budget for the whole certificate
    bool ecpp_only = false;     // no classic steps (for the PARI form, one ECPP chain)
    bool use_recent = true;     // a certificate of n made before in this process will do
    bool classic_only = false;  // no ECPP steps: Failed where trial division of N -+ 1 does not suffice
    bool bpsw_passed = false;   // the caller has seen N pass BPSW (seconds at thousands of digits)
    // Tests: the down-run starts at this entry of the class polynomials
    // (ClassPolynomialCount(): only those computed at run time).
    std::size_t first_class_polynomial = 0;
    // Where the down-run's strong tests of order rests may run besides
    // (other processes, --mpi; distribute.h); null: here only.
    PrpBatchRunner* prp_runner = nullptr;
};

struct CertifyStats {
    double downrun_seconds = 0;   // discriminants, Cornacchia, orders, probable-prime tests
    double curve_seconds = 0;     // class polynomial roots, curves and point checks
    double root_thread_seconds = 0;    // of that, the roots of the class polynomials (summed over threads)
    double point_thread_seconds = 0;   // and the points and their orders (summed over threads)
    double check_seconds = 0;     // the certificate checked before it is handed out
    int ecpp_steps = 0;
    int classic_steps = 0;
    std::uint64_t square_roots = 0;      // roots of prime discriminants modulo the N of the steps
    std::uint64_t prp_tests = 0;         // probable-prime tests of order rests
    std::uint64_t fallback_rounds = 0;   // rounds of ECM on order rests
    double fallback_seconds = 0;         // their time (part of the down-run)
    std::uint64_t backups = 0;           // steps of the chain that took their next choice
};

enum class CertifyOutcome { Proven, Composite, Stopped, Failed };

struct CertifyResult {
    CertifyOutcome outcome = CertifyOutcome::Failed;
    Certificate certificate;   // when Proven
    CertifyStats stats;
    std::string why;           // for Composite and Failed
};

// A certificate for N. Composite when N is shown composite on the way (a
// composite is never certified: the certificate is checked before it is
// returned), Stopped when the poll or the budget ended it, Failed when no
// step was found (the table's discriminants ran out).
CertifyResult Certify(const Nat& n, Poll& poll, const CertifyOptions& options = {});

// The proof of a probable prime for the pipeline, cheapest first: below
// 2^64 the deterministic test; above, Certify (trial division of N -+ 1
// when that suffices, else ECPP, on options.threads threads; above 1,000
// digits the classic steps only, which the down-run does not reach) within
// options.seconds; when that finds nothing (not when it ran out of time)
// the N - 1 / N + 1 search of Prove() with the time left, whose proof has
// no certificate. The certificate of a proof by Certify is kept for
// RecentCertificate.
Verdict ProveCheapestFirst(const Nat& n, Poll& poll, const ProveOptions& options);

// True above 1,000 digits, where the policy takes the classic steps only
// (CertifyOptions::classic_only).
bool CertifyClassicOnly(const Nat& n);

// The seconds a proof of n may take: 10 up to 150 digits, then growing with
// the square of the size (36 s at 300 digits, 100 s at 500), at most 120.
double ProofBudgetSeconds(const Nat& n);

// The certificates made by recent successful Certify calls in this process
// (a few, by N): the command line asks for the certificate of a prime that
// the pipeline has just proven without proving it twice.
std::optional<Certificate> RecentCertificate(const Nat& n);

// How the first step of a certificate proves its number, for the factor
// line: "ECPP", "N-1", "N+1", "N^2-1", "trial division", "BPSW below 2^64".
std::string_view ProofMethodName(const Certificate& certificate);

// The table of class polynomials: the number of entries, and for entry i the
// discriminant, the class number and the coefficients of x^0 .. x^(h-1) as
// signed decimal text (monic).
std::size_t ClassPolynomialCount();
// The table and after it (indices from ClassPolynomialCount() on) the
// discriminants whose eta quotients' polynomials are computed at run time
// (class_poly_eta.h): Discriminant, Degree, Level and J take those indices
// too, Coefficients gives null there.
std::size_t ClassPolynomialCountWithComputed();
int ClassPolynomialDiscriminant(std::size_t i);
int ClassPolynomialDegree(std::size_t i);
const char* ClassPolynomialCoefficients(std::size_t i);
// 0 for a Hilbert class polynomial (roots are j-invariants; the text is the
// whole coefficients), N for the eta quotient of level N (the text "u_0 ..
// u_(h-1) | v_0 .. v_(h-1)", coefficient i being (u_i + v_i sqrt D) / 2, the
// v part absent when all are 0; a root w gives j = F_N(w)).
int ClassPolynomialLevel(std::size_t i);
// The j-invariant of a root modulo the prime p of entry i's class polynomial
// (through F_N for the eta quotients), as the curve phase makes it; nullopt
// when no root was found (p does not split the polynomial).
std::optional<Nat> ClassPolynomialJ(const Nat& p, std::size_t i);

// Test hook: r^(2^times) mod f (f monic, deg r < deg f, n odd; times
// squarings in a row) by one of the root finding's squaring paths: 0 the
// schoolbook product, 1 one reduction per coefficient, 2 whole-number
// products with Barrett's reduction.
std::vector<Nat> SquareModPolynomialForTest(const Nat& n, const std::vector<Nat>& r, const std::vector<Nat>& f, int path,
                                            int times = 1);

}  // namespace modern
