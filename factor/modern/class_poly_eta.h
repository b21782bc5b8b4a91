// Class polynomials of eta quotients computed at run time, for the ECPP
// discriminants beyond the tables (class numbers to 100, |D| to 500,000).
//
// For a fundamental D < 0 and the level N, the first of 13, 7, 5, 3, 2 with
// (D/N) != -1, the eta quotient w(tau) = (eta(tau/N) / eta(tau))^s, s = 24 /
// gcd(24, N - 1), takes at the points tau_Q = (-B + sqrt D) / (2A) of an
// N-system of forms Q = [A, B, C] (one per class: gcd(A, N) = 1, N | C, B =
// B0 mod 2N for the smallest B0 >= 0 with B0^2 = D mod 4N) conjugate values
// over Q(sqrt D) that generate the Hilbert class field; j(tau) = F_N(w(tau))
// recovers the j-invariant (ecpp.cpp, JFromEtaQuotient). The class
// polynomial W(x) = prod (x - w(tau_Q)) has coefficients (u + v sqrt D) / 2
// with whole u, v: the same polynomial, form and text as the table of
// tools/eta_class_polys.py ("u_0 .. u_(h-1) | v_0 .. v_(h-1)", the v part left
// out when all are 0), so the prover reads both alike.
//
// The evaluation. With q1 = exp(2 pi i tau / N) and q = q1^N,
//   w = (S(q1) / S(q))^s / q1,  S(z) = 1 + sum_(n >= 1) (-1)^n (z^(n(3n-1)/2) + z^(n(3n+1)/2)),
// the pentagonal series of eta without its factor z^(1/24) (those factors
// give exactly 1/q1 because s (N - 1) / 24 = 1 at these levels). q1 =
// exp(-x - i theta), x = pi sqrt|D| / (A N), theta = pi B / (A N) with B
// reduced modulo 2AN; 1/q1 = exp(x) exp(i theta) is computed directly so its
// relative precision holds when it is large.
//
// The precision. |w(tau_Q)| is about exp(pi sqrt|D| / (A N)), so the largest
// coefficient is below prod (1 + |w_Q|), about 2^H with
//   H = sum_Q pi sqrt|D| / (A N ln 2) + h,
// and the product of the h linear factors loses about log2 h bits more. The
// work runs with H + 2 log2 h + 96 fractional bits (fixed point on Nat,
// class_poly_fixed.h); each 2 Re c and 2 Im c / sqrt|D| must then lie within
// 2^-32 of a whole number, else the precision is doubled (twice at most) and
// the polynomial is refused after that. A wrong polynomial could not make a
// wrong certificate in any case (every step is checked), only a failed step.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace modern {

// A discriminant of the run-time list: its class number and level.
struct ComputableDiscriminant {
    int d;
    int h;
    int level;
};

// The list (tools/computed_class_polys.py): every fundamental D < 0 with
// |D| <= 500,000, class number h <= 100, not in the tables (h > 40 or
// |D| > 40,000), with a level and every odd prime factor below 40,000, by
// (h, |D|).
const std::vector<ComputableDiscriminant>& ComputableDiscriminants();

struct QuadraticForm {
    std::int64_t a, b, c;
};

// The reduced primitive forms of discriminant d < 0 (|b| <= a <= c, b >= 0
// when |b| = a or a = c), by a then b: one per class.
std::vector<QuadraticForm> ReducedForms(std::int64_t d);

// The first of 13, 7, 5, 3, 2 with (d/N) != -1; 0 when none.
int EtaLevel(std::int64_t d);

// The fractional bits the evaluation uses for these forms (see above).
std::size_t EtaPrecisionBits(std::int64_t d, const std::vector<QuadraticForm>& forms, int level);

// The class polynomial's text at exactly `precision` fractional bits;
// nullopt when a coefficient is not within 2^-32 of a whole number (too low
// a precision, or a level that gives no class invariant for d), or when
// stop (may be null) went up.
std::optional<std::string> EtaClassPolynomialAt(std::int64_t d, int level, std::size_t precision,
                                                const std::atomic<bool>* stop = nullptr);

// The same at the precision of the bound, doubled up to twice when the
// rounding check fails.
std::optional<std::string> EtaClassPolynomial(std::int64_t d, int level, const std::atomic<bool>* stop = nullptr);

// EtaClassPolynomial through the run's cache (the last 64 polynomials, by
// D; thread-safe); null when it failed or was stopped (a failure is kept,
// a stop is not).
std::shared_ptr<const std::string> CachedEtaClassPolynomial(int d, int level, const std::atomic<bool>* stop = nullptr);

// Polynomials computed (not taken from the cache) in this process, and
// their seconds in all (summed over threads).
struct EtaComputeTotals {
    std::uint64_t polynomials = 0;
    double seconds = 0;
    std::uint64_t above_40 = 0, above_64 = 0;   // of those, class numbers above 40, above 64
    int largest_h = 0;
};
EtaComputeTotals EtaComputeTotalsSoFar();

}  // namespace modern
