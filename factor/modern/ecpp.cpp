// Certificates by the cheapest step, and elliptic-curve primality proving
// (see ecpp.h for the plan).
//
// Cornacchia (the 4N form). With r^2 = D (mod N), r = D (mod 2), the
// Euclidean algorithm on (2N, r) stopped at the first remainder t below
// sqrt(4N) gives the only candidate: 4N = t^2 + |D| s^2 has a solution
// exactly when (4N - t^2)/|D| is a whole square s^2.
//
// The orders. A curve with complex multiplication by the maximal order of
// Q(sqrt D) has N + 1 - u points for u one of the traces belonging to the
// units of the order: +-t in general, +-t and +-2s for D = -4 (then N =
// (t/2)^2 + s^2), +-t and +-(t +- 3s)/2 for D = -3. Which twist has which
// order is not known in advance; the curve phase tries points of random
// twists until one shows the order wanted.
//
// The curve of j-invariant j (not 0, 1728) is y^2 = x^3 + A x + B with
// A = 3 j u, B = 2 j u^2, u = 1728 - j: then 4A^3 / (4A^3 + 27B^2) =
// j / (j + u) = j / 1728. For a point we take any x0, g = x0^3 + A x0 + B,
// and the twist by g, y^2 = x^3 + A g^2 x + B g^3, which has the point
// (x0 g, g^2). As x0
// varies, g is a square or not about half the time, which picks the curve or
// its quadratic twist. For j = 0 (D = -3) and j = 1728 (D = -4) the six
// (four) twists come from the point (1, y0): b = y0^2 - 1 on y^2 = x^3 + b,
// a = y0^2 - 1 on y^2 = x^3 + a x.
#include "factor/modern/ecpp.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "factor/modern/bpsw.h"
#include "factor/modern/class_poly_eta.h"
#include "factor/modern/distribute.h"
#include "factor/modern/ec_jacobian.h"
#include "factor/modern/ecm.h"
#include "factor/modern/ecm_field.h"
#include "factor/modern/montgomery.h"
#include "factor/modern/primesieve.h"
#include "factor/modern/threadpool.h"

namespace modern {
namespace {

// level 0: a Hilbert class polynomial (its roots are j-invariants, the
// coefficients whole numbers); level N: the class polynomial of the eta
// quotient of level N (tools/eta_class_polys.py), coefficient i being
// (u_i + v_i sqrt D) / 2, the text "u_0 .. u_(h-1) | v_0 .. v_(h-1)" (the
// v part absent when all are 0), its roots w giving j = F_N(w).
struct ClassPolynomialEntry {
    int d;
    int h;
    const char* coefficients;
    int level = 0;
};

const ClassPolynomialEntry kHilbertPolynomials[] = {
#include "factor/modern/class_polys.inc"
};
const ClassPolynomialEntry kEtaPolynomials[] = {
#include "factor/modern/class_polys_eta.inc"
};

// Both tables as one: the Hilbert polynomials, then those of the eta
// quotients, each by class number, then |D|. The down-run tries the first
// (the cheaper roots, and fewer discriminants per class number, which
// suffice up to some 500 digits) before the second. After them (from
// TableCount() on) the eta quotients whose polynomials are computed when a
// step takes them (class_poly_eta.h), coefficients null.
const std::vector<ClassPolynomialEntry>& Table() {
    static const std::vector<ClassPolynomialEntry> table = [] {
        std::vector<ClassPolynomialEntry> all(std::begin(kHilbertPolynomials), std::end(kHilbertPolynomials));
        all.insert(all.end(), std::begin(kEtaPolynomials), std::end(kEtaPolynomials));
        std::stable_sort(all.begin(), all.end(), [](const ClassPolynomialEntry& x, const ClassPolynomialEntry& y) {
            if ((x.level != 0) != (y.level != 0)) return x.level == 0;
            return x.h != y.h ? x.h < y.h : x.d > y.d;
        });
        for (const ComputableDiscriminant& e : ComputableDiscriminants()) all.push_back({e.d, e.h, nullptr, e.level});
        return all;
    }();
    return table;
}
std::size_t TableCount() { return std::size(kHilbertPolynomials) + std::size(kEtaPolynomials); }

// Orders are freed of the primes below a bound that grows with N before
// the probable-prime test (OrderTrialLimit); the tables reach this far.
constexpr std::uint32_t kOrderTrialLimit = 1u << 22;
// N - 1 and N + 1 are divided by the primes below this for the classic steps.
constexpr std::uint32_t kClassicTrialLimit = 1u << 16;
// Candidates of the n^2-1 step the prover accepts (the checker allows more).
constexpr std::uint64_t kBothCandidates = 20000;
// Choices kept per step for backing up the chain.
constexpr std::size_t kAlternativesKept = 4;
// Points tried per curve before the step is given up.
constexpr int kMaxPointTries = 200;
// Shifts d tried to split the class polynomial.
constexpr int kMaxSplitTries = 200;
// From this degree of the polynomial up, the squarings of the root finding
// reduce once per coefficient (LazySquareMod).
constexpr std::size_t kLazySquareLeast = 2;
// From this degree up, by Karatsuba's product and Barrett's reduction
// (KaratsubaSquareMod); the environment variable
// VEXOLAN_ECPP_KARATSUBA_LEAST overrides it, so that one build can time both.
constexpr std::size_t kKaratsubaSquareLeast = 48;
// Below this many terms KaratsubaSquareMod's products are schoolbook.
constexpr std::size_t kKaratsubaTerms = 8;
std::size_t KaratsubaSquareLeast() {
    static const std::size_t least = [] {
        if (const char* v = std::getenv("VEXOLAN_ECPP_KARATSUBA_LEAST"))
            return static_cast<std::size_t>(std::strtoull(v, nullptr, 10));
        return kKaratsubaSquareLeast;
    }();
    return least;
}
// When no order of the table's discriminants has a probable-prime rest after
// trial division, the rests get up to this many ECM curves each: k may hold
// any factor, and every prime taken out makes the rest likelier to be prime.
// One curve per rest and round, so the first round with a prime rest ends
// it; B1 grows with the rounds (factors of about 10, 15, then 20 digits).
constexpr int kFallbackCurves = 30;
constexpr int kFallbackCurvesPerRound = 1;
std::uint64_t FallbackB1(int curve) { return curve < 8 ? 400 : curve < 18 ? 2000 : 11000; }

const Nat& Two64() {
    static const Nat v = Nat(1) << 64;
    return v;
}

const std::vector<std::uint32_t>& SmallPrimes() {
    static const std::vector<std::uint32_t> primes = PrimesBelow(kOrderTrialLimit);
    return primes;
}

// The bound of the trial division of the orders for N of this many bits.
// A larger bound takes more out of each order (the smooth part of a random
// number below B has about log2 B bits: the step's drop) and leaves rests
// likelier to be prime (by about ln B / ln q), so fewer steps with fewer
// tests each; its cost, one pass over the primes per trace, grows with N
// more slowly than that of a test (a power modulo N), so the bound grows
// with N.
std::uint32_t OrderTrialLimit(std::size_t bits) {
    // Measured on one core at 100 to 500 digits (Zen 5): 2^15 at 100 digits
    // a third faster than 2^18, 2^20 at 500 digits a third faster than 2^18
    // (61 steps instead of 73); the pass over the primes costs about B / bits^2
    // of a test.
    if (bits < 500) return 1u << 15;
    if (bits < 800) return 1u << 16;
    if (bits < 1400) return 1u << 17;
    if (bits < 2800) return 1u << 20;
    return 1u << 21;
}

// The small primes in groups whose product fits one limb: one long division
// per group, then the primes of the group on the one-limb remainder. The
// division by a group's product uses its normalized form and reciprocal
// (division by an invariant integer: two products per limb, no divide
// instruction), and the test of a prime on the remainder is a product by its
// inverse modulo 2^64: for odd p, p divides r exactly when r p^-1 mod 2^64 is
// at most (2^64 - 1) / p.
struct PrimeGroup {
    std::uint64_t product;
    std::size_t first, count;
    unsigned shift = 0;             // leading zeros of the product
    std::uint64_t normalized = 0;   // product << shift
    std::uint64_t reciprocal = 0;   // floor((2^128 - 1) / normalized) - 2^64
};
struct PrimeTest {
    std::uint64_t inverse = 0;   // p^-1 mod 2^64 (odd p)
    std::uint64_t most = 0;      // (2^64 - 1) / p
};

// The remainder of u1 2^64 + u0 (u1 < d) by the normalized d with its
// reciprocal v.
inline std::uint64_t RemainderByReciprocal(std::uint64_t u1, std::uint64_t u0, std::uint64_t d, std::uint64_t v) {
    DLimb q = static_cast<DLimb>(v) * u1;
    q += (static_cast<DLimb>(u1 + 1) << 64) | u0;
    const std::uint64_t q1 = static_cast<std::uint64_t>(q >> 64), q0 = static_cast<std::uint64_t>(q);
    std::uint64_t r = u0 - q1 * d;
    if (r > q0) r += d;
    if (r >= d) r -= d;
    return r;
}

// x mod the group's product.
inline std::uint64_t GroupResidue(const Limb* x, std::size_t n, const struct PrimeGroup& g) {
    if (n == 0) return 0;
    const unsigned s = g.shift;
    std::uint64_t r = s ? x[n - 1] >> (64 - s) : 0;
    for (std::size_t i = n; i-- > 0;) {
        std::uint64_t limb = x[i] << s;
        if (s && i > 0) limb |= x[i - 1] >> (64 - s);
        r = RemainderByReciprocal(r, limb, g.normalized, g.reciprocal);
    }
    return r >> s;
}
const std::vector<PrimeGroup>& PrimeGroups() {
    static const std::vector<PrimeGroup> groups = [] {
        std::vector<PrimeGroup> out;
        const auto& primes = SmallPrimes();
        std::size_t i = 0;
        while (i < primes.size()) {
            PrimeGroup g{1, i, 0};
            while (i < primes.size() && static_cast<DLimb>(g.product) * primes[i] < (static_cast<DLimb>(1) << 64)) {
                g.product *= primes[i];
                ++g.count;
                ++i;
            }
            g.shift = static_cast<unsigned>(std::countl_zero(g.product));
            g.normalized = g.product << g.shift;
            g.reciprocal = static_cast<std::uint64_t>(
                ((static_cast<DLimb>(~g.normalized) << 64) | ~std::uint64_t{0}) / g.normalized);
            out.push_back(g);
        }
        return out;
    }();
    return groups;
}

const std::vector<PrimeTest>& PrimeTests() {
    static const std::vector<PrimeTest> tests = [] {
        std::vector<PrimeTest> out;
        for (const std::uint32_t p : SmallPrimes()) {
            PrimeTest t;
            if (p % 2) {
                std::uint64_t inverse = p;   // right modulo 2^3; each step doubles the bits
                for (int i = 0; i < 5; ++i) inverse *= 2 - static_cast<std::uint64_t>(p) * inverse;
                t.inverse = inverse;
                t.most = ~std::uint64_t{0} / p;
            }
            out.push_back(t);
        }
        return out;
    }();
    return tests;
}

// m without its primes below `limit` (limit <= kOrderTrialLimit); the primes
// removed go to `removed` when not null.
Nat RemoveSmallPrimes(Nat m, std::uint32_t limit, std::vector<Nat>* removed) {
    const auto& primes = SmallPrimes();
    for (const PrimeGroup& g : PrimeGroups()) {
        if (primes[g.first] >= limit) break;
        const std::uint64_t r = m.ModLimb(g.product);
        for (std::size_t i = g.first; i < g.first + g.count; ++i) {
            const std::uint32_t p = primes[i];
            if (p >= limit || r % p != 0) continue;
            Nat q;
            while (Nat::DivModLimb(m, p, q) == 0) m = q;
            if (removed) removed->emplace_back(p);
        }
    }
    return m;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The caller's poll and the budget's deadline.
class BudgetPoll {
public:
    BudgetPoll(Poll& outer, double seconds)
        : outer_(outer),
          deadline_(std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(std::max(0.0, seconds)))) {}
    // True: stop. Sticky.
    bool Check() {
        if (stopped_) return true;
        if (outer_.Check() || std::chrono::steady_clock::now() >= deadline_) stopped_ = true;
        return stopped_;
    }
    bool Stopped() const { return stopped_; }
    void Progress(const std::string& what) {
        if (outer_.ProgressWanted()) outer_.Progress(what);
    }

private:
    Poll& outer_;
    std::chrono::steady_clock::time_point deadline_;
    bool stopped_ = false;
};

// The budget as a Poll, for the certificate's building blocks and checks.
class BudgetAsPoll final : public Poll {
public:
    explicit BudgetAsPoll(BudgetPoll& budget) : budget_(budget) {}
    bool Check() override { return budget_.Check(); }

private:
    BudgetPoll& budget_;
};

// Thrown out of the work when a computation shows N composite.
struct CompositeFound {
    std::string why;
};

// ---------------------------------------------------------------------------
// Square roots and Cornacchia.
// ---------------------------------------------------------------------------

// Square roots modulo one probable prime n, one exponentiation each: n = 3
// (mod 4) by a^((n+1)/4); n = 5 (mod 8) by Atkin's formula; otherwise
// Tonelli-Shanks with n - 1 = d 2^e, where z^d for the non-residue z is the
// same for every a and is made once, and a^((d-1)/2) gives both x = a^((d+1)/2)
// and b = a^d.
class RootsModN {
public:
    explicit RootsModN(const Nat& n) : n_(n) {
        const std::uint64_t low = n.Low64();
        if ((low & 3) == 3 || (low & 7) == 5) return;
        const Nat n_minus_1 = n - Nat(1);
        e_ = n_minus_1.TrailingZeros();
        d_ = n_minus_1 >> e_;
        std::uint64_t z = 2;
        while (Jacobi(static_cast<std::int64_t>(z), n) != -1) {
            if (++z > 100000) throw CompositeFound{"no quadratic non-residue below 100000"};
        }
        z_power_ = PowMod(Nat(z), d_, n);
    }

    // r with r^2 = a; nullopt when the result does not square back (n
    // composite, or a not a square).
    std::optional<Nat> Sqrt(const Nat& a_in) const {
        const Nat& n = n_;
        const Nat a = a_in % n;
        if (a.IsZero()) return Nat();
        Nat r;
        const std::uint64_t low = n.Low64();
        if ((low & 3) == 3) {
            r = PowMod(a, (n + Nat(1)) >> 2, n);
        } else if ((low & 7) == 5) {
            // v = (2a)^((n-5)/8), i = 2a v^2, r = a v (i - 1).
            const Nat two_a = (a + a) % n;
            const Nat v = PowMod(two_a, (n - Nat(5)) >> 3, n);
            const Nat i = two_a * v % n * v % n;
            r = a * v % n * ((i + n - Nat(1)) % n) % n;
        } else {
            const Nat y = PowMod(a, (d_ - Nat(1)) >> 1, n);
            Nat x = a * y % n;     // a^((d+1)/2)
            Nat b = x * y % n;     // a^d
            Nat c = z_power_;
            std::size_t m = e_;
            while (!b.IsOne()) {
                std::size_t i = 0;
                Nat t = b;
                while (!t.IsOne()) {
                    t = t * t % n;
                    if (++i >= m) return std::nullopt;
                }
                Nat s = c;
                for (std::size_t j = 0; j + 1 < m - i; ++j) s = s * s % n;
                x = x * s % n;
                c = s * s % n;
                b = b * c % n;
                m = i;
            }
            r = x;
        }
        if (r * r % n != a) return std::nullopt;
        return r;
    }

private:
    Nat n_;
    std::size_t e_ = 0;
    Nat d_, z_power_;
};

// A necessary condition for 4n = t^2 + |d| s^2: modulo every odd prime p of
// d, t^2 = 4n, so n is a square modulo p (the genus characters). It keeps
// the square roots and Cornacchia for the discriminants that can succeed.
bool InPrincipalGenus(const Nat& n, int d) {
    int m = -d;
    while (m % 2 == 0) m /= 2;
    for (int p = 3; m > 1; p += 2) {
        if (p * p > m) p = m;
        if (m % p) continue;
        m /= p;
        const std::uint64_t r = n.ModLimb(static_cast<Limb>(p));
        if (r == 0 || Jacobi64(static_cast<std::int64_t>(r), static_cast<std::uint64_t>(p)) != 1) return false;
    }
    return true;
}

// The prime discriminants whose product is the fundamental discriminant d:
// -4, 8, -8 and p* = (-1)^((p-1)/2) p for the odd primes p of d.
std::vector<int> PrimeDiscriminants(int d) {
    std::vector<int> out;
    int m = -d;
    int odd_product_sign = 1;
    if (m % 4 == 0) m /= 4;
    while (m % 2 == 0) m /= 2;
    for (int p = 3; m > 1; p += 2) {
        if (p * p > m) p = m;
        if (m % p) continue;
        m /= p;
        const int star = (p % 4 == 1) ? p : -p;
        if (star < 0) odd_product_sign = -odd_product_sign;
        out.push_back(star);
    }
    // The 2-part is what makes the signs and the value agree.
    int odd = 1;
    for (int star : out) odd *= star;
    if (odd != d) {
        const int two_part = d / odd;   // -4, 8 or -8
        out.insert(out.begin(), two_part);
    }
    (void)odd_product_sign;
    return out;
}

// The square roots of the prime discriminants modulo n, shared by all the
// discriminants made of them. A prime discriminant that is a non-residue
// gets the root of its product with a fixed non-residue g instead; a
// discriminant with (D/n) = 1 has an even number 2j of non-residue factors,
// so sqrt(D) = (product of the roots) / g^j.
class SharedRoots {
public:
    SharedRoots(const Nat& n, const RootsModN& roots) : n_(n), roots_(roots) {
        for (int g = 3;; ++g) {
            const int j = Jacobi(g, n);
            if (j == 0) throw CompositeFound{"a small number shares a factor with N"};
            if (j == -1) {
                g_ = g;
                break;
            }
            if (g > 100000) throw CompositeFound{"no quadratic non-residue below 100000"};
        }
        const std::optional<Nat> inverse = Inverse(Nat(static_cast<std::uint64_t>(g_)), n);
        if (!inverse) throw CompositeFound{"a small number is not a unit"};
        g_inverse_ = *inverse;
    }

    // The prime discriminants of these discriminants still without a root.
    std::vector<int> Missing(const std::vector<int>& discriminants) const {
        std::set<int> missing;
        for (int d : discriminants)
            for (int star : PrimeDiscriminants(d))
                if (!roots_of_.count(star)) missing.insert(star);
        return {missing.begin(), missing.end()};
    }

    // The root for one prime discriminant (thread-safe: no shared state).
    Nat RootOf(int star) const {
        const int j = Jacobi(star, n_);
        if (j == 0) throw CompositeFound{"a discriminant shares a factor with N"};
        Nat value = Signed(star);
        if (j == -1) value = value * Nat(static_cast<std::uint64_t>(g_)) % n_;
        const std::optional<Nat> r = roots_.Sqrt(value);
        if (!r) throw CompositeFound{"a square root modulo N does not square back"};
        return *r;
    }
    void Store(int star, Nat root) { roots_of_[star] = std::move(root); }

    // sqrt(d) for (d/n) = 1, every root stored.
    std::optional<Nat> Sqrt(int d) const {
        Nat r(1);
        int nonresidues = 0;
        for (int star : PrimeDiscriminants(d)) {
            r = r * roots_of_.at(star) % n_;
            if (Jacobi(star, n_) == -1) ++nonresidues;
        }
        if (nonresidues % 2) return std::nullopt;
        for (int i = 0; i < nonresidues / 2; ++i) r = r * g_inverse_ % n_;
        if (r * r % n_ != Signed(d)) return std::nullopt;
        return r;
    }

private:
    Nat Signed(int v) const {
        const Nat magnitude(static_cast<std::uint64_t>(v < 0 ? -static_cast<long>(v) : v));
        const Nat reduced = magnitude % n_;
        return v < 0 && !reduced.IsZero() ? n_ - reduced : reduced;
    }

    const Nat& n_;
    const RootsModN& roots_;
    int g_ = 0;
    Nat g_inverse_;
    std::map<int, Nat> roots_of_;
};

// 4n = t^2 + |d| s^2 from r^2 = d (mod n).
std::optional<std::pair<Nat, Nat>> Cornacchia(const Nat& n, Nat r, std::uint64_t abs_d) {
    if (r.IsOdd() != (abs_d & 1)) r = n - r;
    Nat a = n + n, b = r;
    const Nat limit = Nat::Isqrt(n << 2);
    while (b > limit) {
        Nat rem = a % b;
        a = std::move(b);
        b = std::move(rem);
    }
    const Nat four_n = n << 2;
    const Nat t2 = b * b;
    if (t2 > four_n) return std::nullopt;
    Nat quotient, remainder;
    Nat::DivMod(four_n - t2, Nat(abs_d), quotient, remainder);
    if (!remainder.IsZero()) return std::nullopt;
    Nat s;
    if (!Nat::IsSquare(quotient, &s)) return std::nullopt;
    return std::make_pair(b, s);
}

// The candidate orders n + 1 - u for the traces u of the discriminant.
// The traces u of the curves with complex multiplication by O_D (see above).
std::vector<Nat> Traces(int d, const Nat& t, const Nat& s) {
    std::vector<Nat> out{t};
    if (d == -4) out.push_back(s + s);
    if (d == -3) {
        const Nat s3 = s * Nat(3);
        out.push_back((t + s3) >> 1);
        out.push_back(t >= s3 ? (t - s3) >> 1 : (s3 - t) >> 1);
    }
    return out;
}

// The residues of x modulo the products of the prime groups whose primes
// are below limit.
std::vector<std::uint64_t> GroupResidues(const Nat& x, std::uint32_t limit) {
    const auto& primes = SmallPrimes();
    const auto& groups = PrimeGroups();
    std::size_t count = 0;
    while (count < groups.size() && primes[groups[count].first] < limit) ++count;
    std::vector<std::uint64_t> out(count);
    // Four groups at a time: four independent chains of products keep the
    // multiplier busy where one chain waits on each product's latency.
    const Limb* limbs = x.Data();
    const std::size_t n = x.Size();
    std::size_t g = 0;
    if (n > 0) {
        for (; g + 4 <= count; g += 4) {
            const PrimeGroup* q[4] = {&groups[g], &groups[g + 1], &groups[g + 2], &groups[g + 3]};
            std::uint64_t r[4];
            for (int j = 0; j < 4; ++j) r[j] = q[j]->shift ? limbs[n - 1] >> (64 - q[j]->shift) : 0;
            for (std::size_t i = n; i-- > 0;) {
                const Limb high = limbs[i], low = i > 0 ? limbs[i - 1] : 0;
                for (int j = 0; j < 4; ++j) {
                    const unsigned s = q[j]->shift;
                    const std::uint64_t limb = s ? (high << s) | (low >> (64 - s)) : high;
                    r[j] = RemainderByReciprocal(r[j], limb, q[j]->normalized, q[j]->reciprocal);
                }
            }
            for (int j = 0; j < 4; ++j) out[g + j] = r[j] >> q[j]->shift;
        }
    }
    for (; g < count; ++g) out[g] = GroupResidue(limbs, n, groups[g]);
    return out;
}

// The orders n + 1 +- u freed of the primes below the trial limit, from the
// residues of n + 1 (shared by every discriminant of n) and those of u (half
// as long as n, shared by the two signs): one long division per group and
// trace instead of one per group and order.
std::vector<std::pair<Nat, Nat>> OrderRests(const Nat& n, const std::vector<std::uint64_t>& n1_residues,
                                            const std::vector<Nat>& traces, std::uint32_t limit) {
    const Nat n1 = n + Nat(1);
    const auto& groups = PrimeGroups();
    const auto& primes = SmallPrimes();
    const auto& tests = PrimeTests();
    // The primes below limit: indices 1 .. last - 1 (2 is looked at apart).
    const std::size_t last =
        static_cast<std::size_t>(std::lower_bound(primes.begin(), primes.end(), limit) - primes.begin());
    std::vector<std::pair<Nat, Nat>> out;   // (m, rest)
    std::vector<std::uint32_t> plus_primes, minus_primes;
    for (const Nat& u : traces) {
        const std::vector<std::uint64_t> u_residues = GroupResidues(u, limit);
        // Both signs in one pass over the primes: n + 1 + u and n + 1 - u.
        plus_primes.clear();
        minus_primes.clear();
        for (std::size_t g = 0; g < u_residues.size(); ++g) {
            const std::uint64_t product = groups[g].product;
            const std::uint64_t a = n1_residues[g], b = u_residues[g];
            std::uint64_t plus = a + b;   // both below the product: one subtraction at most
            if (plus < a || plus >= product) plus -= product;
            const std::uint64_t minus = a >= b ? a - b : a + (product - b);
            const std::size_t end = std::min(groups[g].first + groups[g].count, last);
            for (std::size_t i = std::max<std::size_t>(groups[g].first, 1); i < end; ++i) {
                const PrimeTest& t = tests[i];
                if (plus * t.inverse <= t.most) plus_primes.push_back(primes[i]);
                if (minus * t.inverse <= t.most) minus_primes.push_back(primes[i]);
            }
        }
        for (bool plus : {true, false}) {
            if (!plus && u > n1) continue;
            Nat m = plus ? n1 + u : n1 - u;
            Nat rest = m;
            if (!rest.IsZero()) {
                const std::size_t twos = rest.TrailingZeros();
                if (twos) rest = rest >> twos;
            }
            for (const std::uint32_t p : plus ? plus_primes : minus_primes) {
                Nat q;
                while (Nat::DivModLimb(rest, p, q) == 0) rest = q;
            }
            out.emplace_back(std::move(m), std::move(rest));
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Polynomials modulo N, for the roots of the class polynomials.
// ---------------------------------------------------------------------------

// Squaring modulo f for the multi-limb Montgomery context, with one
// reduction per coefficient instead of one per product. A coefficient of
// r^2 is a sum of up to deg f products a_i a_j of Montgomery forms, added up
// exactly (2k + 1 limbs) and reduced once: its high half is taken modulo N
// first, so that REDC gets a value below N R and returns the Montgomery form
// of the sum. The reduction modulo f then uses x^(d+l) mod f for l < d - 1
// (d = deg f, made once per f): coefficient c of the result is s_c +
// sum_l s_(d+l) [x^(d+l) mod f]_c, again one exact sum and one REDC, with s_c
// entering as s_c R. About h^2 / 2 + h^2 products and 3h reductions against
// 1.5 h^2 products each with its own reduction.
class LazySquareMod {
public:
    using E = MontN::Elem;
    using Poly = std::vector<E>;

    LazySquareMod(const MontN& c, const Poly& f, const std::function<void(Poly&)>& reduce)
        : c_(c), k_(c.Limbs()), d_(f.size() - 1), acc_(2 * k_ + 1), t_(2 * k_), top_(k_ + 1), q_(2) {
        // powers_[l] = x^(d + l) mod f, l = 0 .. d - 2, d coefficients each.
        Poly p(d_ + 1, c.Zero());
        p[d_] = c.One();
        for (std::size_t l = 0; l + 1 < d_; ++l) {
            Poly r = p;
            reduce(r);
            r.resize(d_, c.Zero());
            for (const E& x : r) powers_.insert(powers_.end(), x.begin(), x.end());
            p.assign(d_ + 1, c.Zero());
            for (std::size_t i = 0; i < d_; ++i) p[i + 1] = r[i];   // times x
        }
    }

    // r := r^2 mod f (r of degree below d; the result trimmed).
    void Square(Poly& r) const {
        const std::size_t n = r.size();
        if (n == 0) return;
        std::vector<Limb> a(n * k_);
        for (std::size_t i = 0; i < n; ++i) std::copy(r[i].begin(), r[i].end(), a.begin() + i * k_);
        std::vector<Limb> s((2 * n - 1) * k_);
        for (std::size_t c = 0; c + 1 < 2 * n; ++c) {
            std::fill(acc_.begin(), acc_.end(), 0);
            const std::size_t lo = c + 1 > n ? c + 1 - n : 0;
            for (std::size_t i = lo; 2 * i < c; ++i) Accumulate(&a[i * k_], &a[(c - i) * k_]);
            ShiftLeft(acc_.data(), acc_.data(), 2 * k_ + 1, 1);   // the cross products twice
            if (c % 2 == 0) Accumulate(&a[(c / 2) * k_], &a[(c / 2) * k_]);
            Finish(&s[c * k_]);
        }
        const std::size_t top = 2 * n - 1;
        const std::size_t out = std::min(top, d_);
        r.assign(out, E());
        for (std::size_t c = 0; c < out; ++c) {
            std::fill(acc_.begin(), acc_.end(), 0);
            std::copy(&s[c * k_], &s[c * k_] + k_, acc_.begin() + k_);   // s_c R
            for (std::size_t l = 0; d_ + l < top; ++l) Accumulate(&s[(d_ + l) * k_], &powers_[(l * d_ + c) * k_]);
            r[c].resize(k_);
            Finish(r[c].data());
        }
        while (!r.empty() && c_.IsZero(r.back())) r.pop_back();
    }

private:
    void Accumulate(const Limb* x, const Limb* y) const {
        if (x == y)
            modern::Sqr(t_.data(), x, k_);
        else
            modern::Mul(t_.data(), x, k_, y, k_);
        acc_[2 * k_] += AddN(acc_.data(), acc_.data(), t_.data(), 2 * k_);
    }
    // out := REDC(acc) after the high half is taken modulo N.
    void Finish(Limb* out) const {
        const Limb* n = c_.Modulus().Data();
        q_.resize(2);
        DivMod(q_.data(), top_.data(), acc_.data() + k_, k_ + 1, n, k_);
        std::copy(top_.begin(), top_.begin() + k_, acc_.begin() + k_);
        c_.Reduce(out, acc_.data());
    }

    const MontN& c_;
    std::size_t k_, d_;
    std::vector<Limb> powers_;
    mutable std::vector<Limb> acc_, t_, top_, q_;
};

// Squaring modulo f by Karatsuba's product on the polynomials, for class
// polynomials of larger degree. The coefficients (Montgomery forms, below N,
// k limbs) are multiplied as whole numbers, exactly: over the integers
// A B = P0 + x^h ((A0 + A1)(B0 + B1) - P0 - P2) + x^2h P2 with P0 = A0 B0,
// P2 = A1 B1, and every coefficient of the middle term is a sum of products
// of whole numbers, so it is never negative. Inputs are held in k + 1
// limbs (each level's sums add at most one bit), products in 2k + 4; below
// kKaratsubaTerms terms the products are schoolbook, each coefficient an
// exact sum. A coefficient is then reduced once, like one of LazySquareMod
// (its high part modulo N, then REDC), to the Montgomery form of the true
// coefficient.
//
// The reduction modulo f (monic, degree d) is Barrett's on polynomials. For
// s of degree e = d + m (m <= d - 2) write s = q f + r with deg r < d. With
// rev(p) = x^deg(p) p(1/x), rev(s) = rev(q) rev(f) + x^(m+1) (...), so
// rev(q) = rev(s) g mod x^(m+1), where g = 1 / rev(f) mod x^(d-1) (rev(f)
// has constant term 1; g is made once per f). Then r = (s - q f) mod x^d,
// and only the low d coefficients of q f are needed, which do not involve
// the top coefficient 1 of f. Two more products of about d terms replace
// the d^2 products of LazySquareMod's reduction table; the result is the
// same residue, coefficient by coefficient, so the roots found are too.
class KaratsubaSquareMod {
public:
    using E = MontN::Elem;
    using Poly = std::vector<E>;

    KaratsubaSquareMod(const MontN& c, const Poly& f)
        : c_(c), k_(c.Limbs()), iw_(k_ + 1), ow_(2 * k_ + 4), d_(f.size() - 1), t_(2 * iw_) {
        f_low_ = Pack(f, d_, d_);
        // g_0 = 1, g_i = -sum_{j=1..i} rev(f)_j g_(i-j), rev(f)_j = f_(d-j).
        const std::size_t glen = d_ > 1 ? d_ - 1 : 1;
        Poly g(glen, c.Zero());
        g[0] = c.One();
        E t{}, sum{};
        for (std::size_t i = 1; i < glen; ++i) {
            sum = c.Zero();
            for (std::size_t j = 1; j <= i; ++j) {
                c.Mul(t, f[d_ - j], g[i - j]);
                c.Add(sum, sum, t);
            }
            c.Neg(g[i], sum);
        }
        g_ = Pack(g, glen, glen);
    }

    // r := r^2 mod f (r of degree below d; the result trimmed).
    void Square(Poly& r) const {
        const std::size_t n = r.size();
        if (n == 0) return;
        const std::vector<Limb> a = Pack(r, n, n);
        const std::size_t terms = 2 * n - 1;
        Poly s = Product(a.data(), a.data(), n, terms);
        if (terms <= d_) {
            r = std::move(s);
            Trim(r);
            return;
        }
        const std::size_t m = terms - 1 - d_;   // deg q
        // rev(q) = (s_e, s_(e-1), .., s_d) g mod x^(m+1).
        Poly top(m + 1);
        for (std::size_t i = 0; i <= m; ++i) top[i] = s[terms - 1 - i];
        const Poly revq = Product(Pack(top, m + 1, m + 1).data(), g_.data(), m + 1, m + 1);
        Poly q(m + 1);
        for (std::size_t i = 0; i <= m; ++i) q[i] = revq[m - i];
        const Poly low = Product(Pack(q, m + 1, d_).data(), f_low_.data(), d_, d_);
        r.assign(d_, E());
        for (std::size_t c = 0; c < d_; ++c) {
            r[c].resize(k_);
            c_.Sub(r[c], s[c], low[c]);
        }
        Trim(r);
    }

private:
    // The first count coefficients of p, in slots of iw_ limbs, padded with
    // zero coefficients to size terms.
    std::vector<Limb> Pack(const Poly& p, std::size_t count, std::size_t size) const {
        std::vector<Limb> out(size * iw_, 0);
        for (std::size_t i = 0; i < count; ++i) std::copy(p[i].begin(), p[i].end(), out.begin() + i * iw_);
        return out;
    }
    // The first keep coefficients of a b (n terms each), reduced.
    Poly Product(const Limb* a, const Limb* b, std::size_t n, std::size_t keep) const {
        std::vector<Limb> out((2 * n - 1) * ow_);
        Multiply(out.data(), a, b, n);
        Poly result(keep);
        std::vector<Limb> acc(ow_), quotient(ow_ - 2 * k_ + 1), rest(k_);
        const Limb* modulus = c_.Modulus().Data();
        for (std::size_t i = 0; i < keep; ++i) {
            std::copy(&out[i * ow_], &out[(i + 1) * ow_], acc.begin());
            DivMod(quotient.data(), rest.data(), acc.data() + k_, ow_ - k_, modulus, k_);
            std::copy(rest.begin(), rest.end(), acc.begin() + k_);
            result[i].resize(k_);
            c_.Reduce(result[i].data(), acc.data());
        }
        return result;
    }
    static std::size_t Used(const Limb* x, std::size_t n) {
        while (n > 0 && x[n - 1] == 0) --n;
        return n;
    }
    // out[0 .. 2n - 1) := a b, exactly; slots of iw_ limbs in, ow_ out.
    void Multiply(Limb* out, const Limb* a, const Limb* b, std::size_t n) const {
        std::fill(out, out + (2 * n - 1) * ow_, 0);
        if (n < kKaratsubaTerms) {
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t ai = Used(a + i * iw_, iw_);
                if (ai == 0) continue;
                for (std::size_t j = 0; j < n; ++j) {
                    const std::size_t bj = Used(b + j * iw_, iw_);
                    if (bj == 0) continue;
                    if (a == b && j < i) continue;   // a square: the cross products once, twice over
                    if (a == b && i == j)
                        modern::Sqr(t_.data(), a + i * iw_, ai);
                    else
                        modern::Mul(t_.data(), a + i * iw_, ai, b + j * iw_, bj);
                    Limb* slot = out + (i + j) * ow_;
                    const std::size_t len = ai + bj;
                    for (int twice = a == b && i != j ? 2 : 1; twice > 0; --twice)
                        Add(slot, slot, ow_, t_.data(), len);
                }
            }
            return;
        }
        const std::size_t h = n / 2, hi = n - h;   // A = A0 + x^h A1, hi >= h terms in A1
        std::vector<Limb> sa(hi * iw_), sb(hi * iw_);
        // A0 + A1 (A0 padded to hi terms).
        for (std::size_t i = 0; i < hi; ++i) {
            Limb* x = &sa[i * iw_];
            std::copy(a + (h + i) * iw_, a + (h + i + 1) * iw_, x);
            if (i < h) AddN(x, x, a + i * iw_, iw_);
        }
        if (a != b)
            for (std::size_t i = 0; i < hi; ++i) {
                Limb* x = &sb[i * iw_];
                std::copy(b + (h + i) * iw_, b + (h + i + 1) * iw_, x);
                if (i < h) AddN(x, x, b + i * iw_, iw_);
            }
        const Limb* sbp = a == b ? sa.data() : sb.data();
        std::vector<Limb> p0((2 * h - 1) * ow_), p2((2 * hi - 1) * ow_), p1((2 * hi - 1) * ow_);
        Multiply(p0.data(), a, b, h);
        Multiply(p2.data(), a + h * iw_, b + h * iw_, hi);
        Multiply(p1.data(), sa.data(), sbp, hi);
        for (std::size_t i = 0; i < 2 * h - 1; ++i) SubN(&p1[i * ow_], &p1[i * ow_], &p0[i * ow_], ow_);
        for (std::size_t i = 0; i < 2 * hi - 1; ++i) SubN(&p1[i * ow_], &p1[i * ow_], &p2[i * ow_], ow_);
        std::copy(p0.begin(), p0.end(), out);
        for (std::size_t i = 0; i < 2 * hi - 1; ++i) {
            Limb* slot = out + (2 * h + i) * ow_;
            AddN(slot, slot, &p2[i * ow_], ow_);
        }
        for (std::size_t i = 0; i < 2 * hi - 1; ++i) {
            Limb* slot = out + (h + i) * ow_;
            AddN(slot, slot, &p1[i * ow_], ow_);
        }
    }
    void Trim(Poly& p) const {
        while (!p.empty() && c_.IsZero(p.back())) p.pop_back();
    }

    const MontN& c_;
    std::size_t k_, iw_, ow_, d_;
    std::vector<Limb> f_low_, g_;
    mutable std::vector<Limb> t_;
};

template <class Ctx>
class PolyMod {
public:
    using E = typename Ctx::Elem;
    using Poly = std::vector<E>;   // low degree first, no zero top coefficient

    explicit PolyMod(const Ctx& c) : c_(c) {}

    void Trim(Poly& p) const {
        while (!p.empty() && c_.IsZero(p.back())) p.pop_back();
    }

    // p mod f, f monic of degree >= 1.
    void Reduce(Poly& p, const Poly& f) const {
        const std::size_t df = f.size() - 1;
        E t{};
        while (p.size() > df) {
            const E lead = p.back();
            const std::size_t shift = p.size() - 1 - df;
            for (std::size_t i = 0; i < df; ++i) {
                c_.Mul(t, lead, f[i]);
                c_.Sub(p[shift + i], p[shift + i], t);
            }
            p.pop_back();
            Trim(p);
        }
    }

    Poly MulMod(const Poly& a, const Poly& b, const Poly& f) const {
        if (a.empty() || b.empty()) return {};
        Poly out(a.size() + b.size() - 1, c_.Zero());
        E t{};
        if (&a == &b) {
            // A square: each cross product once, doubled.
            for (std::size_t i = 0; i < a.size(); ++i)
                for (std::size_t j = i + 1; j < a.size(); ++j) {
                    c_.Mul(t, a[i], a[j]);
                    c_.Add(out[i + j], out[i + j], t);
                }
            for (E& x : out) c_.Add(x, x, x);
            for (std::size_t i = 0; i < a.size(); ++i) {
                c_.Sqr(t, a[i]);
                c_.Add(out[2 * i], out[2 * i], t);
            }
        } else {
            for (std::size_t i = 0; i < a.size(); ++i)
                for (std::size_t j = 0; j < b.size(); ++j) {
                    c_.Mul(t, a[i], b[j]);
                    c_.Add(out[i + j], out[i + j], t);
                }
        }
        Trim(out);
        Reduce(out, f);
        return out;
    }

    // (x + delta)^e mod f.
    Poly PowLinear(const E& delta, const Nat& e, const Poly& f, const std::atomic<bool>& stop) const {
        Poly r{c_.One()};
        E t{};
        std::optional<LazySquareMod> lazy;
        std::optional<KaratsubaSquareMod> karatsuba;
        if constexpr (std::is_same_v<Ctx, MontN>) {
            if (f.size() > KaratsubaSquareLeast())
                karatsuba.emplace(c_, f);
            else if (f.size() > kLazySquareLeast)
                lazy.emplace(c_, f, [&](Poly& p) { Reduce(p, f); });
        }
        for (std::size_t bit = e.BitLength(); bit-- > 0;) {
            if (stop.load(std::memory_order_relaxed)) return {};
            if constexpr (std::is_same_v<Ctx, MontN>) {
                if (karatsuba)
                    karatsuba->Square(r);
                else if (lazy)
                    lazy->Square(r);
                else
                    r = MulMod(r, r, f);
            } else {
                r = MulMod(r, r, f);
            }
            if (e.Bit(bit)) {
                // r * (x + delta): shift up and add delta r.
                Poly s(r.size() + 1, c_.Zero());
                for (std::size_t i = 0; i < r.size(); ++i) {
                    c_.Add(s[i + 1], s[i + 1], r[i]);
                    c_.Mul(t, r[i], delta);
                    c_.Add(s[i], s[i], t);
                }
                Trim(s);
                Reduce(s, f);
                r = std::move(s);
            }
        }
        return r;
    }

    // The monic form of p (p not zero); throws CompositeFound when the lead
    // is not a unit.
    Poly Monic(Poly p) const {
        const Nat lead = c_.From(p.back());
        const std::optional<Nat> inverse = Inverse(lead, c_.Modulus());
        if (!inverse) throw CompositeFound{"a leading coefficient is not a unit"};
        const E inv = c_.To(*inverse);
        for (E& x : p) c_.Mul(x, x, inv);
        return p;
    }

    Poly Gcd(Poly a, Poly b) const {
        Trim(a);
        Trim(b);
        while (!b.empty()) {
            b = Monic(std::move(b));
            Reduce(a, b);
            std::swap(a, b);
        }
        return a.empty() ? a : Monic(std::move(a));
    }

    // f / g for monic g dividing f.
    Poly Divide(Poly f, const Poly& g) const {
        const std::size_t dg = g.size() - 1;
        if (f.size() < g.size()) return {};
        Poly q(f.size() - dg, c_.Zero());
        E t{};
        for (std::size_t k = f.size(); k-- > dg;) {
            const E lead = f[k];
            q[k - dg] = lead;
            for (std::size_t i = 0; i < dg; ++i) {
                c_.Mul(t, lead, g[i]);
                c_.Sub(f[k - dg + i], f[k - dg + i], t);
            }
        }
        return q;
    }

    // A root of f, monic and a product of distinct linear factors; nullopt
    // when the stop flag went up or no split was found.
    std::optional<E> Root(Poly f, const std::atomic<bool>& stop) const {
        const Nat half = (c_.Modulus() - Nat(1)) >> 1;
        std::uint64_t delta = 0;
        while (f.size() > 2) {
            bool split = false;
            for (int tries = 0; tries < kMaxSplitTries && !split; ++tries, ++delta) {
                Poly g = PowLinear(c_.To(Nat(delta)), half, f, stop);
                if (stop.load(std::memory_order_relaxed)) return std::nullopt;
                if (g.empty()) g.push_back(c_.Zero());
                c_.Sub(g[0], g[0], c_.One());
                Trim(g);
                if (g.empty()) continue;
                const Poly d = Gcd(f, g);
                const std::size_t deg = d.size() - 1;
                if (deg == 0 || deg + 1 == f.size()) continue;
                f = 2 * deg <= f.size() - 1 ? d : Divide(f, d);
                split = true;
            }
            if (!split) return std::nullopt;
        }
        if (f.size() != 2) return std::nullopt;
        E root{};
        c_.Neg(root, f[0]);
        return root;
    }

private:
    const Ctx& c_;
};

// The class polynomial of a table entry modulo n as a monic polynomial in
// the context; sqrt_d is a square root of D modulo n (used by the eta
// quotients' polynomials, whose coefficients are (u + v sqrt D) / 2).
template <class Ctx>
std::vector<typename Ctx::Elem> ClassPolynomialMod(const Ctx& c, std::size_t index, const Nat& sqrt_d,
                                                   const std::atomic<bool>* stop = nullptr) {
    const Nat& n = c.Modulus();
    using E = typename Ctx::Elem;
    const ClassPolynomialEntry& entry = Table()[index];
    // Empty when a computed polynomial failed or was stopped.
    const std::shared_ptr<const std::string> computed =
        entry.coefficients ? nullptr : CachedEtaClassPolynomial(entry.d, entry.level, stop);
    if (!entry.coefficients && !computed) return {};
    std::string_view text = entry.coefficients ? std::string_view(entry.coefficients) : std::string_view(*computed);
    std::string_view u_text = text, v_text;
    if (const std::size_t bar = text.find(" | "); bar != std::string_view::npos) {
        u_text = text.substr(0, bar);
        v_text = text.substr(bar + 3);
    }
    auto parse = [&](std::string_view list) {
        std::vector<E> out;
        while (!list.empty()) {
            const std::size_t space = list.find(' ');
            std::string_view word = list.substr(0, space);
            list = space == std::string_view::npos ? std::string_view() : list.substr(space + 1);
            const bool negative = !word.empty() && word[0] == '-';
            if (negative) word.remove_prefix(1);
            const Nat v = *Nat::FromDecimal(word) % n;
            out.push_back(c.To(negative && !v.IsZero() ? n - v : v));
        }
        return out;
    };
    std::vector<E> poly = parse(u_text);
    if (Table()[index].level != 0) {
        // (u + v r) / 2: (n + 1) / 2 is the inverse of 2.
        const std::vector<E> vs = parse(v_text);
        const E r = c.To(sqrt_d % n), half = c.To((n + Nat(1)) >> 1);
        E t{};
        for (std::size_t i = 0; i < poly.size(); ++i) {
            if (i < vs.size()) {
                c.Mul(t, vs[i], r);
                c.Add(poly[i], poly[i], t);
            }
            c.Mul(poly[i], poly[i], half);
        }
    }
    poly.push_back(c.One());
    return poly;
}

// j = F_N(w) for a root w of the eta quotient's class polynomial of level N
// (see tools/eta_class_polys.py): a polynomial in w over w. Throws when w is
// not a unit and shares a factor with n; nullopt when w = 0.
template <class Ctx>
std::optional<typename Ctx::Elem> JFromEtaQuotient(const Ctx& c, int level, const typename Ctx::Elem& w) {
    using E = typename Ctx::Elem;
    const Nat wn = c.From(w);
    if (wn.IsZero()) return std::nullopt;
    const std::optional<Nat> inverse = Inverse(wn, c.Modulus());
    if (!inverse) throw CompositeFound{"a root of a class polynomial is not a unit"};
    // Horner on small whole coefficients, highest first.
    auto eval = [&](std::initializer_list<std::uint64_t> high_first) {
        E acc = c.Zero();
        for (std::uint64_t k : high_first) {
            c.Mul(acc, acc, w);
            c.Add(acc, acc, c.To(Nat(k)));
        }
        return acc;
    };
    auto cube = [&](const E& x) {
        E y{};
        c.Sqr(y, x);
        c.Mul(y, y, x);
        return y;
    };
    E j{};
    switch (level) {
        case 2: j = cube(eval({1, 16})); break;
        case 3: c.Mul(j, eval({1, 27}), cube(eval({1, 3}))); break;
        case 5: j = cube(eval({1, 10, 5})); break;
        case 7: c.Mul(j, eval({1, 13, 49}), cube(eval({1, 5, 1}))); break;
        case 13: c.Mul(j, eval({1, 5, 13}), cube(eval({1, 7, 20, 19, 1}))); break;
        default: return std::nullopt;
    }
    c.Mul(j, j, c.To(*inverse));
    return j;
}

// The j-invariant of a root of the table entry's class polynomial modulo the
// prime n; nullopt when stopped or no root was found.
template <class Ctx>
std::optional<typename Ctx::Elem> TableJ(const Ctx& c, std::size_t index, const std::atomic<bool>& stop) {
    using E = typename Ctx::Elem;
    const ClassPolynomialEntry& entry = Table()[index];
    Nat sqrt_d;
    if (entry.level != 0) {
        const RootsModN roots(c.Modulus());
        const Nat& n = c.Modulus();
        const Nat magnitude = Nat(static_cast<std::uint64_t>(-entry.d)) % n;
        const std::optional<Nat> r = roots.Sqrt(magnitude.IsZero() ? magnitude : n - magnitude);
        if (!r) throw CompositeFound{"a square root modulo N does not square back"};
        sqrt_d = *r;
    }
    const std::vector<E> poly = ClassPolynomialMod(c, index, sqrt_d, &stop);
    if (poly.empty()) return std::nullopt;
    E root{};
    if (entry.h == 1) {
        c.Neg(root, poly[0]);
    } else {
        PolyMod<Ctx> ring(c);
        const std::optional<E> found = ring.Root(poly, stop);
        if (!found) return std::nullopt;
        root = *found;
    }
    if (entry.level == 0) return root;
    return JFromEtaQuotient(c, entry.level, root);
}

// ---------------------------------------------------------------------------
// The down-run.
// ---------------------------------------------------------------------------

// One step found by the down-run, before its curve is made.
struct Descent {
    std::size_t table_index = 0;
    Nat m, q;
};

// The discriminant groups: (eta quotients, largest class number), in the
// table's order; each group is tried only when the cheaper ones found
// nothing.
struct DiscriminantGroup {
    bool eta;
    int most_h;
};
const std::vector<DiscriminantGroup>& Groups() {
    static const std::vector<DiscriminantGroup> groups = {
        {false, 2}, {false, 4}, {false, 6},  {false, 8},  {false, 12}, {false, 16},
        {true, 16}, {true, 20}, {true, 24}, {true, 32}, {true, 40},
        // computed at run time
        {true, 48}, {true, 64}, {true, 80}, {true, 100}};
    return groups;
}

struct OrderCandidate {
    std::size_t table_index;
    Nat m, q;
};

class Runner {
public:
    Runner(ThreadPool& pool, BudgetPoll& poll, PrpBatchRunner* elsewhere = nullptr)
        : pool_(pool), poll_(poll), elsewhere_(elsewhere) {}

    // Runs work(i) for i < count on the pool; false when stopped.
    bool Parallel(std::uint64_t count, const std::function<void(std::uint64_t)>& work, const std::string& progress) {
        if (count == 0) return !poll_.Check();
        std::exception_ptr failure;
        std::mutex failure_mutex;
        auto guarded = [&](std::uint64_t i) {
            try {
                work(i);
            } catch (...) {
                std::lock_guard<std::mutex> lock(failure_mutex);
                if (!failure) failure = std::current_exception();
                pool_.Cutoff(0);
            }
        };
        const bool done = pool_.Run(count, guarded, [&] {
            poll_.Progress(progress);
            return poll_.Check();
        });
        if (failure) std::rethrow_exception(failure);
        return done;
    }

    // passed[k] = the strong test to base 2 of *qs[k], for every k; false
    // when stopped. With a runner elsewhere the tests go in items of a few
    // q's, claimed in turn by the pool's threads and by one thread per slot
    // of the runner; an item the runner does not answer is tested by that
    // slot's thread here.
    bool StrongTests(const std::vector<const Nat*>& qs, std::vector<char>& passed, const std::string& progress) {
        passed.assign(qs.size(), 0);
        auto test = [&](std::size_t k) { passed[k] = IsStrongProbablePrime(*qs[k], 2) ? 1 : 0; };
        const std::size_t per_item = elsewhere_ ? std::max<std::size_t>(1, elsewhere_->TestsPerItem()) : 1;
        const std::size_t items = (qs.size() + per_item - 1) / per_item;
        const bool worth_it = elsewhere_ && !qs.empty() && qs.front()->BitLength() >= elsewhere_->LeastBits();
        const int slots = worth_it ? static_cast<int>(std::min<std::size_t>(
                                           static_cast<std::size_t>(std::max(elsewhere_->Slots(), 0)), items))
                                     : 0;
        if (slots == 0) return Parallel(qs.size(), [&](std::uint64_t k) { test(k); }, progress);
        std::atomic<std::size_t> next{0};
        std::atomic<bool> stop{false};
        std::atomic<int> running{slots};
        auto test_item = [&](std::size_t item) {
            for (std::size_t k = item * per_item; k < std::min(qs.size(), (item + 1) * per_item); ++k) test(k);
        };
        auto serve_slot = [&](int slot) {
            for (std::size_t item; !stop.load() && (item = next.fetch_add(1)) < items;) {
                std::vector<Nat> batch;
                for (std::size_t k = item * per_item; k < std::min(qs.size(), (item + 1) * per_item); ++k)
                    batch.push_back(*qs[k]);
                std::vector<char> answer;
                bool answered = false;
                try {
                    answered = elsewhere_->Run(slot, batch, answer, stop) && answer.size() == batch.size();
                } catch (...) {
                    answered = false;   // the item is tested here instead
                }
                if (answered) {
                    for (std::size_t i = 0; i < batch.size(); ++i) passed[item * per_item + i] = answer[i] ? 1 : 0;
                } else if (!stop.load()) {
                    test_item(item);
                }
            }
            running.fetch_sub(1);
        };
        std::vector<std::thread> slot_threads;
        for (int slot = 0; slot < slots; ++slot) slot_threads.emplace_back(serve_slot, slot);
        bool done = false;
        try {
            done = Parallel(
                items,
                [&](std::uint64_t) {
                    if (const std::size_t item = next.fetch_add(1); item < items) test_item(item);
                },
                progress);
        } catch (...) {
            stop = true;
            for (std::thread& t : slot_threads) t.join();
            throw;
        }
        if (!done) stop = true;
        // The items still out elsewhere.
        while (running.load() > 0) {
            poll_.Progress(progress);
            if (poll_.Check()) {
                stop = true;
                done = false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        for (std::thread& t : slot_threads) t.join();
        return done;
    }

    ThreadPool& Pool() { return pool_; }
    BudgetPoll& Budget() { return poll_; }

private:
    ThreadPool& pool_;
    BudgetPoll& poll_;
    PrpBatchRunner* elsewhere_;
};

// The candidates whose rest is prime, best first: the smallest class
// number, then the smallest q, then the first in the table's order.
std::vector<Descent> Ranked(const std::vector<OrderCandidate>& candidates, const std::vector<char>& prime,
                            Runner& runner, const std::string& progress) {
    std::vector<std::size_t> order;
    for (std::size_t k = 0; k < candidates.size(); ++k)
        if (prime[k]) order.push_back(k);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        const int hx = Table()[candidates[x].table_index].h;
        const int hy = Table()[candidates[y].table_index].h;
        if (hx != hy) return hx < hy;
        return candidates[x].q < candidates[y].q;
    });
    // The batch used the strong test to base 2 alone; the full test confirms
    // the ones kept (a composite q would only make its own step fail later),
    // the first few at once on the pool, then more only while too few pass.
    std::vector<Descent> out;
    std::size_t next = 0;
    while (out.size() < kAlternativesKept && next < order.size()) {
        const std::size_t batch = std::min(order.size() - next, kAlternativesKept - out.size());
        std::vector<char> confirmed(batch, 0);
        if (!runner.Parallel(
                batch, [&](std::uint64_t i) { confirmed[i] = Bpsw(candidates[order[next + i]].q).IsPrime() ? 1 : 0; },
                progress))
            return out;
        for (std::size_t i = 0; i < batch; ++i) {
            const OrderCandidate& c = candidates[order[next + i]];
            if (confirmed[i]) out.push_back({c.table_index, c.m, c.q});
        }
        next += batch;
    }
    return out;
}

// One group of discriminants in a wave (FindDescent): its discriminants
// with (D/n) = 1 in the principal genus, the orders found with their
// strong-test outcome, or the reason the group showed n composite.
struct GroupWork {
    std::vector<std::size_t> ds;
    std::vector<OrderCandidate> candidates;
    std::vector<char> prime;
    std::optional<std::string> failure;
};

// A wave spends about this many discriminants per thread.
constexpr std::size_t kWaveDiscriminantsPerThread = 3;

// The table entries in [begin, end) with (D/n) = 1 and n in the principal
// genus of D.
std::vector<std::size_t> SplitDiscriminants(const Nat& n, std::size_t begin, std::size_t end) {
    std::vector<std::size_t> ds;
    for (std::size_t i = begin; i < end; ++i) {
        const int j = Jacobi(Table()[i].d, n);
        if (j == 0) throw CompositeFound{"a discriminant shares a factor with N"};
        if (j == 1 && InPrincipalGenus(n, Table()[i].d)) ds.push_back(i);
    }
    return ds;
}

// The wave's work in three parallel runs: the square roots of the prime
// discriminants still missing (each charged to the first group that needs
// it), per discriminant its root, Cornacchia and the orders freed of small
// primes, then the strong test to base 2 of every order rest. A group that
// fails keeps its reason and the groups after it are left undone. False
// when stopped.
bool RunWave(const Nat& n, std::vector<GroupWork>& wave, SharedRoots& shared,
             const std::vector<std::uint64_t>& n1_residues, std::uint32_t trial_limit, const Nat& bound,
             Runner& runner,
             const std::string& progress, CertifyStats& stats) {
    std::size_t active = wave.size();   // groups before the first failure
    auto first_failure = [&] {
        for (std::size_t g = 0; g < wave.size(); ++g)
            if (wave[g].failure) return g;
        return wave.size();
    };
    active = first_failure();
    // The missing roots.
    std::vector<std::pair<int, std::size_t>> stars;   // (prime discriminant, group)
    {
        std::set<int> taken;
        for (std::size_t g = 0; g < active; ++g) {
            std::vector<int> group_ds;
            for (std::size_t index : wave[g].ds) group_ds.push_back(Table()[index].d);
            for (int star : shared.Missing(group_ds))
                if (taken.insert(star).second) stars.emplace_back(star, g);
        }
    }
    std::vector<Nat> star_roots(stars.size());
    std::vector<std::optional<std::string>> star_failures(stars.size());
    if (!runner.Parallel(stars.size(),
                         [&](std::uint64_t k) {
                             try {
                                 star_roots[k] = shared.RootOf(stars[k].first);
                             } catch (const CompositeFound& composite) {
                                 star_failures[k] = composite.why;
                             }
                         },
                         progress))
        return false;
    for (std::size_t k = 0; k < stars.size(); ++k) {
        if (star_failures[k]) {
            if (!wave[stars[k].second].failure) wave[stars[k].second].failure = star_failures[k];
        } else {
            shared.Store(stars[k].first, std::move(star_roots[k]));
        }
    }
    stats.square_roots += stars.size();
    active = first_failure();
    // Cornacchia and the orders.
    std::vector<std::pair<std::size_t, std::size_t>> items;   // (group, discriminant of the group)
    for (std::size_t g = 0; g < active; ++g)
        for (std::size_t i = 0; i < wave[g].ds.size(); ++i) items.emplace_back(g, i);
    std::vector<std::vector<OrderCandidate>> per_d(items.size());
    std::vector<std::optional<std::string>> d_failures(items.size());
    if (!runner.Parallel(items.size(),
                         [&](std::uint64_t k) {
                             const std::size_t index = wave[items[k].first].ds[items[k].second];
                             const int d = Table()[index].d;
                             const std::optional<Nat> root = shared.Sqrt(d);
                             if (!root) {
                                 d_failures[k] = "a square root modulo N does not square back";
                                 return;
                             }
                             const auto ts = Cornacchia(n, *root, static_cast<std::uint64_t>(-d));
                             if (!ts) return;
                             for (auto& [m, q] : OrderRests(n, n1_residues, Traces(d, ts->first, ts->second), trial_limit))
                                 if (q > bound && q < n) per_d[k].push_back({index, std::move(m), std::move(q)});
                         },
                         progress))
        return false;
    for (std::size_t k = 0; k < items.size(); ++k) {
        GroupWork& work = wave[items[k].first];
        if (d_failures[k] && !work.failure) work.failure = d_failures[k];
        for (auto& cand : per_d[k]) work.candidates.push_back(std::move(cand));
    }
    active = first_failure();
    // The strong tests.
    std::vector<std::pair<std::size_t, std::size_t>> tests;   // (group, candidate of the group)
    std::vector<const Nat*> rests;
    for (std::size_t g = 0; g < active; ++g) {
        wave[g].prime.assign(wave[g].candidates.size(), 0);
        for (std::size_t i = 0; i < wave[g].candidates.size(); ++i) {
            tests.emplace_back(g, i);
            rests.push_back(&wave[g].candidates[i].q);
        }
    }
    stats.prp_tests += tests.size();
    std::vector<char> passed;
    if (!runner.StrongTests(rests, passed, progress)) return false;
    for (std::size_t k = 0; k < tests.size(); ++k) wave[tests[k].first].prime[tests[k].second] = passed[k];
    return true;
}

// From this size up (about 700 digits) the eta quotients' groups are tried
// before backing up the chain.
constexpr std::size_t kEtaAlwaysBits = 2300;
// From this size up (about 1,400 digits) the computed ones too.
constexpr std::size_t kComputedAlwaysBits = 4650;

// The ECPP steps possible for n, best first: empty when stopped or nothing
// found (`failed` says which). allow_fallback: no earlier step of the chain
// has another choice, so the eta quotients' groups (below kEtaAlwaysBits;
// above, always) and then ECM on the order rests are tried too.
std::vector<Descent> FindDescent(const Nat& n, Runner& runner, const std::string& progress, bool allow_fallback,
                                 CertifyStats& stats, bool& failed, std::size_t first_entry = 0) {
    failed = false;
    const Nat quarter = Nat::Isqrt(Nat::Isqrt(n)) + Nat(2);
    const Nat bound = quarter * quarter;
    const std::size_t count = Table().size();
    std::vector<OrderCandidate> rests;   // the orders whose rest was composite
    const RootsModN roots(n);
    SharedRoots shared(n, roots);
    const std::uint32_t trial_limit = OrderTrialLimit(n.BitLength());
    const std::vector<std::uint64_t> n1_residues = GroupResidues(n + Nat(1), trial_limit);
    // Groups are taken in waves: on one thread one group at a time, on more
    // the following groups too until the wave holds a few discriminants per
    // thread, all their square roots, orders and tests in one parallel run
    // each. The outcome is read group by group in order as if they had run
    // one after the other (the first group with a success decides, a
    // group's failure counts only when no earlier group succeeded), so the
    // steps do not depend on the thread count; the later groups of a wave
    // are work spent ahead to keep the threads busy.
    const std::size_t wave_least =
        runner.Pool().Threads() > 1 ? kWaveDiscriminantsPerThread * static_cast<std::size_t>(runner.Pool().Threads()) : 0;
    const auto& groups = Groups();
    std::size_t next_group = 0, begin = first_entry;
    while (next_group < groups.size()) {
        std::vector<GroupWork> wave;
        std::size_t wave_ds = 0;
        while (next_group < groups.size() && (wave.empty() || wave_ds < wave_least)) {
            const DiscriminantGroup& group = groups[next_group];
            // The eta quotients' large class numbers make dear roots: below
            // about 700 digits, where an earlier step can take its next
            // choice, backing up costs less (at 500 digits a third of the
            // time); above, the Hilbert table runs out so often that the
            // backups cost more (at 1,000 digits a third more).
            if (group.eta && !allow_fallback && n.BitLength() < kEtaAlwaysBits && first_entry == 0) break;
            // The computed polynomials' roots are dearer still (degrees to
            // 100): below about 1,400 digits only where the chain cannot back up.
            if (begin >= TableCount() && !allow_fallback && n.BitLength() < kComputedAlwaysBits && first_entry == 0)
                break;
            ++next_group;
            std::size_t end = begin;
            while (end < count && (Table()[end].level != 0) == group.eta && Table()[end].h <= group.most_h) ++end;
            GroupWork work;
            try {
                work.ds = SplitDiscriminants(n, begin, end);
            } catch (const CompositeFound& composite) {
                work.failure = composite.why;
            }
            begin = end;
            wave_ds += work.ds.size();
            const bool failed = work.failure.has_value();
            wave.push_back(std::move(work));
            if (failed) break;   // nothing after it counts
        }
        if (wave.empty()) break;
        if (!RunWave(n, wave, shared, n1_residues, trial_limit, bound, runner, progress, stats)) return {};
        for (GroupWork& work : wave) {
            if (work.failure) throw CompositeFound{*work.failure};
            if (work.candidates.empty()) continue;
            if (auto ranked = Ranked(work.candidates, work.prime, runner, progress); !ranked.empty()) return ranked;
            for (auto& cand : work.candidates) rests.push_back(std::move(cand));
        }
        if (next_group < groups.size() && !allow_fallback && first_entry == 0 &&
            ((groups[next_group].eta && n.BitLength() < kEtaAlwaysBits) ||
             (begin >= TableCount() && n.BitLength() < kComputedAlwaysBits)))
            break;
    }
    // The fallback: ECM on the rests, one item per order.
    if (!allow_fallback) {
        failed = true;
        return {};
    }
    // In rounds of a few curves per rest, so that the first round with a
    // prime rest ends the search; every rest gets the same curves whatever
    // the threads.
    std::vector<char> prime(rests.size(), 0), done(rests.size(), 0);
    const auto fallback_start = std::chrono::steady_clock::now();
    for (int first = 0; first < kFallbackCurves; first += kFallbackCurvesPerRound) {
        ++stats.fallback_rounds;
        if (!runner.Parallel(rests.size(),
                             [&](std::uint64_t k) {
                                 Nat& q = rests[k].q;
                                 for (int curve = first; curve < first + kFallbackCurvesPerRound && !done[k]; ++curve) {
                                     if (runner.Pool().StopRequested()) return;
                                     const EcmCurveResult r = EcmCurve(
                                         q, EcmSigma(k + 1, FallbackB1(curve), static_cast<std::uint64_t>(curve)),
                                         FallbackB1(curve), 100 * FallbackB1(curve));
                                     if (!r.factor) continue;
                                     // Keep the larger part: the factor found or the rest.
                                     const Nat other = q / *r.factor;
                                     q = *r.factor > other ? *r.factor : other;
                                     if (!(q > bound)) {
                                         done[k] = 1;
                                     } else if (IsStrongProbablePrime(q, 2)) {
                                         prime[k] = 1;
                                         done[k] = 1;
                                     }
                                 }
                             },
                             progress))
            return {};
        if (std::find(prime.begin(), prime.end(), 1) != prime.end()) break;
    }
    stats.fallback_seconds += SecondsSince(fallback_start);
    if (auto ranked = Ranked(rests, prime, runner, progress); !ranked.empty()) return ranked;
    failed = true;
    return {};
}

// ---------------------------------------------------------------------------
// The curves.
// ---------------------------------------------------------------------------

// Fills the curve fields of an ecpp step (n, m, q set); false when stopped or
// no point was found.
// The thread time of one step's curve: the root of the class polynomial,
// then the points.
struct CurveTimes {
    double root = 0, points = 0;
};

template <class Ctx>
bool MakeCurve(const Ctx& c, std::size_t table_index, CertificateStep& step, const std::atomic<bool>& stop,
               CurveTimes& times) {
    const auto root_start = std::chrono::steady_clock::now();
    using E = typename Ctx::Elem;
    const Nat& n = c.Modulus();
    const int d = Table()[table_index].d;
    const Nat k = step.m / step.q;
    E j = c.Zero();
    if (d != -3 && d != -4) {
        const std::optional<E> found = TableJ(c, table_index, stop);
        if (!found) return false;
        j = *found;
    }
    times.root = SecondsSince(root_start);
    const auto points_start = std::chrono::steady_clock::now();
    struct PointsTimer {
        CurveTimes& times;
        std::chrono::steady_clock::time_point start;
        ~PointsTimer() { times.points = SecondsSince(start); }
    } points_timer{times, points_start};
    // u = 1728 - j, a0 = 3 j u, b0 = 2 j u^2.
    E ju{}, a0{}, b0{}, u{};
    c.Sub(u, c.To(Nat(1728)), j);
    c.Mul(ju, j, u);
    c.Add(a0, ju, ju);
    c.Add(a0, a0, ju);
    c.Mul(b0, ju, u);
    c.Add(b0, b0, b0);
    for (std::uint64_t trial = 1; trial <= kMaxPointTries; ++trial) {
        if (stop.load(std::memory_order_relaxed)) return false;
        E a{}, b{}, x{}, y{};
        if (d == -3 || d == -4) {
            // (1, y0) on y^2 = x^3 + b or y^2 = x^3 + a x, y0 = trial + 1.
            const E y0 = c.To(Nat(trial + 1));
            E w{};
            c.Sqr(w, y0);
            c.Sub(w, w, c.One());
            if (c.IsZero(w)) continue;
            a = d == -4 ? w : c.Zero();
            b = d == -3 ? w : c.Zero();
            x = c.One();
            y = y0;
        } else {
            const E x0 = c.To(Nat(trial));
            E g{}, g2{}, g3{};
            c.Sqr(g, x0);
            c.Add(g, g, a0);
            c.Mul(g, g, x0);
            c.Add(g, g, b0);   // x0^3 + a0 x0 + b0
            if (c.IsZero(g)) continue;
            c.Sqr(g2, g);
            c.Mul(g3, g2, g);
            c.Mul(a, a0, g2);
            c.Mul(b, b0, g3);
            c.Mul(x, x0, g);
            y = g2;
        }
        // The checker's conditions on the curve: 4a^3 + 27b^2 a unit.
        const Nat an = c.From(a), bn = c.From(b);
        const Nat disc = (Nat(4) * (an * an % n * an % n) + Nat(27) * (bn * bn % n)) % n;
        if (!Nat::Gcd(disc, n).IsOne()) continue;
        const OrderCheck outcome = CheckPointOrder(c, a, x, y, k, step.q);
        if (outcome == OrderCheck::Composite) throw CompositeFound{"a point multiplication shows N composite"};
        if (outcome != OrderCheck::Holds) continue;
        step.a = an;
        step.b = bn;
        step.x = c.From(x);
        step.y = c.From(y);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// The classic steps.
// ---------------------------------------------------------------------------

struct Side {
    std::vector<Nat> primes;   // increasing
    Nat f{1};                  // their full powers' product
    std::optional<Nat> cofactor_prime;   // a probable-prime cofactor among the primes
};

// The primes below 2^16 of n -+ 1, and the cofactor when it is 1, a prime
// below 2^64 or a probable prime below the root of n -+ 1 (then it must be
// proven too).
Side SmoothSide(const Nat& m) {
    Side side;
    std::vector<Nat> small;
    const Nat rest = RemoveSmallPrimes(m, kClassicTrialLimit, &small);
    side.primes = small;
    // A probable-prime rest must be proven in turn; it is worth it only when
    // it is far smaller than what ECPP's next number would be (below the
    // root of m): otherwise the step is an ECPP step with a poor drop.
    if (!rest.IsOne() && (rest < Two64() || rest * rest < m)) {
        const bool prime = rest < Two64() ? IsPrime64(rest.Low64()) : Bpsw(rest).IsPrime();
        if (prime) {
            side.primes.push_back(rest);
            if (rest >= Two64()) side.cofactor_prime = rest;
        }
    }
    for (const Nat& q : side.primes) side.f *= FullPowerIn(m, q);
    return side;
}

// The first prime base that works for each q; false when none of the first
// ones does. Throws when a base shows n composite.
bool FindBases(const Nat& n, const std::vector<Nat>& primes, std::vector<std::uint64_t>& bases, Poll& poll) {
    bases.clear();
    const auto& small = SmallPrimes();
    for (const Nat& q : primes) {
        bool found = false;
        for (std::size_t i = 0; i < 200 && !found; ++i) {
            const int works = PocklingtonBaseWorks(n, small[i], q, poll);
            if (works == kCheckStopped) return false;
            if (works < 0) throw CompositeFound{"a Fermat test fails"};
            if (works > 0) {
                bases.push_back(small[i]);
                found = true;
            }
        }
        if (!found) return false;
    }
    return true;
}

std::optional<std::uint64_t> FindLucasParameter(const Nat& n, const std::vector<Nat>& primes, Poll& poll) {
    for (std::uint64_t p = 3; p < 3000; ++p) {
        const int j = Jacobi(static_cast<std::int64_t>(p * p - 4), n);
        if (j == 0) throw CompositeFound{"P^2 - 4 shares a factor with N"};
        if (j == 1) continue;
        const int works = LucasParameterWorks(n, p, primes, poll);
        if (works == kCheckStopped) return std::nullopt;
        if (works < 0) throw CompositeFound{"a Lucas test fails"};
        if (works > 0) return p;
    }
    return std::nullopt;
}

// The cube-root test's composite case, as the checker sees it: true when n
// = (aF + 1)(bF + 1) for the a, b the test finds.
bool CubeRootFactors(const Nat& n, const Nat& f) {
    const Nat c = (n - Nat(1)) / f;
    const Nat s_max = c / f + Nat(1);
    int tried = 0;
    for (Nat sum = c % f; sum <= s_max && ++tried <= 4; sum += f) {
        if (sum < Nat(2) || sum > c) continue;
        const Nat product = (c - sum) / f;
        const Nat sq = sum * sum, four = product * Nat(4);
        if (sq < four) continue;
        Nat r;
        if (!Nat::IsSquare(sq - four, &r) || (sum + r).IsOdd() || r >= sum) continue;
        const Nat a = (sum + r) / Nat(2), b = (sum - r) / Nat(2);
        if ((a * f + Nat(1)) * (b * f + Nat(1)) == n) return true;
    }
    return false;
}

// A classic step for n when trial division leaves enough; nullopt otherwise
// (and when the poll, sticky, said stop: the caller asks it next).
std::optional<CertificateStep> ClassicStep(const Nat& n, Poll& poll) {
    const Side minus = SmoothSide(n - Nat(1));
    CertificateStep step;
    step.n = n;
    if (minus.f * minus.f * minus.f >= n) {
        if (minus.f * minus.f <= n && CubeRootFactors(n, minus.f)) throw CompositeFound{"the cube-root test factors N"};
        step.kind = StepKind::NMinus1;
        step.minus_primes = minus.primes;
        if (FindBases(n, step.minus_primes, step.minus_bases, poll)) return step;
    }
    const Side plus = SmoothSide(n + Nat(1));
    if (plus.f > Nat(2) && (plus.f - Nat(1)) * (plus.f - Nat(1)) > n) {
        step = CertificateStep{};
        step.n = n;
        step.kind = StepKind::NPlus1;
        step.plus_primes = plus.primes;
        if (const auto p = FindLucasParameter(n, step.plus_primes, poll)) {
            step.lucas_p = *p;
            return step;
        }
    }
    // Both: the classes 1 and r mod lcm(F1, F2) below sqrt(n), when few.
    if (minus.f > Nat(1) && plus.f > Nat(2)) {
        const Nat g = minus.f / Nat::Gcd(minus.f, plus.f) * plus.f;
        if (Nat::Isqrt(n) / g + Nat(1) <= Nat(kBothCandidates)) {
            step = CertificateStep{};
            step.n = n;
            step.kind = StepKind::Both;
            step.minus_primes = minus.primes;
            step.plus_primes = plus.primes;
            if (FindBases(n, step.minus_primes, step.minus_bases, poll)) {
                if (const auto p = FindLucasParameter(n, step.plus_primes, poll)) {
                    step.lucas_p = *p;
                    Certificate single{n, {step}};
                    // The class search may find a divisor: then n is composite
                    // (the checker says so); otherwise this is the step.
                    const CheckResult r = CheckCertificate(single, poll);
                    if (r.why == "stopped") return std::nullopt;
                    if (r.valid || r.why.find("no step proves") != std::string::npos) return step;
                    if (r.why.find("divisible") != std::string::npos) throw CompositeFound{r.why};
                }
            }
        }
    }
    return std::nullopt;
}

// The primes >= 2^64 a step names, in the order the checker queues them.
std::vector<Nat> NamedLarge(const CertificateStep& step) {
    std::vector<Nat> out;
    for (const Nat& q : step.minus_primes)
        if (q >= Two64()) out.push_back(q);
    for (const Nat& q : step.plus_primes)
        if (q >= Two64()) out.push_back(q);
    if (step.kind == StepKind::Ecpp && step.q >= Two64()) out.push_back(step.q);
    return out;
}

// ---------------------------------------------------------------------------
// Recent certificates.
// ---------------------------------------------------------------------------

std::mutex recent_mutex;
std::deque<Certificate>& Recent() {
    static std::deque<Certificate> recent;
    return recent;
}
constexpr std::size_t kRecentKept = 16;

void Remember(const Certificate& c) {
    std::lock_guard<std::mutex> lock(recent_mutex);
    auto& recent = Recent();
    for (const Certificate& old : recent)
        if (old.prime == c.prime) return;
    recent.push_back(c);
    if (recent.size() > kRecentKept) recent.pop_front();
}

std::string DigitsLeft(const Nat& n) { return std::to_string(n.ToDecimal().size()); }

}  // namespace

double ProofBudgetSeconds(const Nat& n) {
    const double digits = static_cast<double>(n.BitLength()) * 0.30103;
    // At most two minutes: the class polynomials at hand rarely carry a
    // down-run far above 500 digits, so a longer wait would mostly end in a
    // probable prime all the same.
    return std::min(120.0, std::max(10.0, digits * digits / 2500.0));
}

// Above this many bits (1,000 digits) the proof takes the classic steps
// only: the down-run does not reach such sizes with the class polynomials at
// hand, while N -+ 1 of a Mersenne or Proth number falls to trial division
// at once. (The checks of such a step poll within every power and Lucas
// sequence, so the budget and the caller's deadline hold there too.)
constexpr std::size_t kCertifyMostBits = 3322;

bool CertifyClassicOnly(const Nat& n) { return n.BitLength() > kCertifyMostBits; }

Verdict ProveCheapestFirst(const Nat& n, Poll& poll, const ProveOptions& options) {
    if (n < Two64()) return Prove(n, poll, options);
    const auto start = std::chrono::steady_clock::now();
    CertifyOptions certify;
    certify.threads = options.threads;
    certify.seconds = options.seconds;
    certify.classic_only = CertifyClassicOnly(n);
    certify.bpsw_passed = options.bpsw_passed;
    certify.prp_runner = options.prp_runner;
    const CertifyResult r = Certify(n, poll, certify);
    switch (r.outcome) {
        case CertifyOutcome::Proven: return {Certainty::Proven, ProofMethodName(r.certificate)};
        case CertifyOutcome::Composite: return {Certainty::Composite, "ECPP"};
        case CertifyOutcome::Stopped: return {Certainty::Probable, "BPSW"};
        case CertifyOutcome::Failed: break;
    }
    ProveOptions rest = options;
    rest.seconds = std::max(0.0, options.seconds - SecondsSince(start));
    if (rest.seconds <= 0.0) return {Certainty::Probable, "BPSW"};
    return Prove(n, poll, rest);
}

std::size_t ClassPolynomialCount() { return TableCount(); }
std::size_t ClassPolynomialCountWithComputed() { return Table().size(); }
int ClassPolynomialDiscriminant(std::size_t i) { return Table()[i].d; }
int ClassPolynomialDegree(std::size_t i) { return Table()[i].h; }
const char* ClassPolynomialCoefficients(std::size_t i) { return Table()[i].coefficients; }
int ClassPolynomialLevel(std::size_t i) { return Table()[i].level; }

std::optional<Nat> ClassPolynomialJ(const Nat& p, std::size_t i) {
    std::atomic<bool> never{false};
    try {
        return ForModulus(p, [&](const auto& c) -> std::optional<Nat> {
            const auto j = TableJ(c, i, never);
            if (!j) return std::nullopt;
            return c.From(*j);
        });
    } catch (const CompositeFound&) {
        return std::nullopt;
    }
}

std::optional<Certificate> RecentCertificate(const Nat& n) {
    std::lock_guard<std::mutex> lock(recent_mutex);
    for (const Certificate& c : Recent())
        if (c.prime == n) return c;
    return std::nullopt;
}

std::string_view ProofMethodName(const Certificate& certificate) {
    if (certificate.steps.empty()) return "?";
    switch (certificate.steps.front().kind) {
        case StepKind::Trial: return "trial division";
        case StepKind::Bpsw64: return "BPSW below 2^64";
        case StepKind::NMinus1: return "N-1";
        case StepKind::NPlus1: return "N+1";
        case StepKind::Both: return "N^2-1";
        case StepKind::Ecpp: return "ECPP";
    }
    return "?";
}

CertifyResult Certify(const Nat& n, Poll& outer_poll, const CertifyOptions& options) {
    CertifyResult result;
    result.certificate.prime = n;
    if (n < Two64()) {
        if (n < Nat(2) || !IsPrime64(n.Low64())) {
            result.outcome = CertifyOutcome::Composite;
            result.why = "not prime (below 2^64)";
            return result;
        }
        CertificateStep step;
        step.kind = n < (Nat(1) << 32) ? StepKind::Trial : StepKind::Bpsw64;
        step.n = n;
        result.certificate.steps.push_back(step);
        result.outcome = CertifyOutcome::Proven;
        return result;
    }
    if (!options.bpsw_passed && !Bpsw(n).IsPrime()) {
        result.outcome = CertifyOutcome::Composite;
        result.why = "fails the BPSW test";
        return result;
    }
    if (auto recent = options.use_recent ? RecentCertificate(n) : std::nullopt) {
        bool all_ecpp = true;
        for (const auto& s : recent->steps) all_ecpp = all_ecpp && s.kind == StepKind::Ecpp;
        if (!options.ecpp_only || all_ecpp) {
            result.certificate = *recent;
            result.outcome = CertifyOutcome::Proven;
            return result;
        }
    }
    BudgetPoll poll(outer_poll, options.seconds);
    BudgetAsPoll check_poll(poll);   // for the classic steps
    ThreadPool pool(ThreadPool::ThreadsFor(options.threads));
    Runner runner(pool, poll, options.prp_runner);
    std::vector<CertificateStep>& steps = result.certificate.steps;
    std::vector<std::size_t> step_table;   // per step: the discriminant (ecpp steps)
    std::vector<std::vector<Descent>> alternatives;   // per step: the other ecpp choices, best first
    std::deque<Nat> queue{n};
    std::set<std::string> named{n.ToDecimal()};
    try {
        const auto start = std::chrono::steady_clock::now();
        while (!queue.empty()) {
            if (poll.Check()) {
                result.outcome = CertifyOutcome::Stopped;
                return result;
            }
            const Nat current = queue.front();
            queue.pop_front();
            CertificateStep step;
            std::size_t table_index = 0;
            std::vector<Descent> found_alternatives;
            std::optional<CertificateStep> classic;
            // A number below the top one that turns out composite (it passed
            // the probable-prime test) fails its own step only: the chain
            // backs up. Only the top number's failure says N is composite.
            bool shown_composite = false;
            try {
                if (!options.ecpp_only) classic = ClassicStep(current, check_poll);
            } catch (const CompositeFound&) {
                if (current == n) throw;
                shown_composite = true;
            }
            if (classic) {
                step = *classic;
                ++result.stats.classic_steps;
            } else if (options.classic_only) {
                if (poll.Check()) {
                    result.outcome = CertifyOutcome::Stopped;
                    return result;
                }
                result.outcome = CertifyOutcome::Failed;
                result.why = "trial division of N -+ 1 does not suffice for " + current.ToDecimal();
                return result;
            } else {
                const std::string progress = "ECPP: step " + std::to_string(steps.size() + 1) + ", " +
                                             DigitsLeft(current) + " digits left";
                poll.Progress(progress);
                // The expensive fallback only where no earlier step of the
                // chain has another choice to back up to.
                bool can_back_up = false;
                {
                    Nat link = current;
                    for (std::size_t s = steps.size(); s-- > 0;) {
                        if (steps[s].kind != StepKind::Ecpp || steps[s].q != link) break;
                        if (!alternatives[s].empty()) {
                            can_back_up = true;
                            break;
                        }
                        link = steps[s].n;
                    }
                }
                bool failed = shown_composite;
                std::vector<Descent> found;
                if (!shown_composite) {
                    try {
                        found = FindDescent(current, runner, progress, !can_back_up, result.stats, failed,
                                            options.first_class_polynomial);
                    } catch (const CompositeFound&) {
                        if (current == n) throw;
                        found.clear();
                        failed = true;
                    }
                }
                if (found.empty()) {
                    if (!failed) {
                        result.outcome = CertifyOutcome::Stopped;
                        return result;
                    }
                    // Back up the chain: the step that named this number takes
                    // its next choice, or is undone in turn.
                    Nat failing = current;
                    bool resumed = false;
                    while (!steps.empty() && steps.back().kind == StepKind::Ecpp && steps.back().q == failing) {
                        named.erase(failing.ToDecimal());
                        auto& others = alternatives.back();
                        while (!others.empty() && named.count(others.front().q.ToDecimal())) others.erase(others.begin());
                        if (!others.empty()) {
                            const Descent next = others.front();
                            others.erase(others.begin());
                            steps.back().m = next.m;
                            steps.back().q = next.q;
                            step_table.back() = next.table_index;
                            named.insert(next.q.ToDecimal());
                            queue.push_front(next.q);
                            ++result.stats.backups;
                            resumed = true;
                            break;
                        }
                        failing = steps.back().n;
                        steps.pop_back();
                        step_table.pop_back();
                        alternatives.pop_back();
                        --result.stats.ecpp_steps;
                    }
                    if (resumed) continue;
                    result.outcome = CertifyOutcome::Failed;
                    result.why = "no discriminant of the table gives a step for " + failing.ToDecimal();
                    return result;
                }
                const Descent chosen = found.front();
                found.erase(found.begin());
                step.kind = StepKind::Ecpp;
                step.n = current;
                step.m = chosen.m;
                step.q = chosen.q;
                table_index = chosen.table_index;
                found_alternatives = std::move(found);
                                ++result.stats.ecpp_steps;
            }
            for (const Nat& q : NamedLarge(step))
                if (named.insert(q.ToDecimal()).second) queue.push_back(q);
            steps.push_back(std::move(step));
            step_table.push_back(table_index);
            alternatives.push_back(std::move(found_alternatives));
        }
        result.stats.downrun_seconds = SecondsSince(start);

        // The curves of the ecpp steps, in parallel.
        const auto curves_start = std::chrono::steady_clock::now();
        std::vector<std::size_t> ecpp;
        for (std::size_t i = 0; i < steps.size(); ++i)
            if (steps[i].kind == StepKind::Ecpp) ecpp.push_back(i);
        // The dearest first, so that the long root findings of large class
        // numbers at the top overlap the rest instead of ending the phase
        // alone: the cost grows with about h^1.6 (the polynomial products)
        // times the cube of the size (the power's length times a product).
        auto cost = [&](std::size_t i) {
            const double bits = static_cast<double>(steps[i].n.BitLength());
            return std::pow(static_cast<double>(Table()[step_table[i]].h), 1.6) * bits * bits * bits;
        };
        std::stable_sort(ecpp.begin(), ecpp.end(), [&](std::size_t x, std::size_t y) { return cost(x) > cost(y); });
        std::vector<char> made(ecpp.size(), 0);
        std::vector<CurveTimes> times(ecpp.size());
        std::atomic<std::size_t> done{0};
        const bool finished = runner.Parallel(
            ecpp.size(),
            [&](std::uint64_t k) {
                CertificateStep& step = steps[ecpp[k]];
                try {
                    made[k] = ForModulus(step.n, [&](const auto& c) {
                        return MakeCurve(c, step_table[ecpp[k]], step, pool.StopFlag(), times[k]);
                    });
                } catch (const CompositeFound&) {
                    if (ecpp[k] == 0) throw;
                    made[k] = 0;   // a number below the top one: this certificate fails
                }
                done.fetch_add(1);
            },
            "ECPP: curves, " + std::to_string(ecpp.size()) + " steps");
        result.stats.curve_seconds = SecondsSince(curves_start);
        for (const CurveTimes& t : times) {
            result.stats.root_thread_seconds += t.root;
            result.stats.point_thread_seconds += t.points;
        }
        if (!finished) {
            result.outcome = CertifyOutcome::Stopped;
            return result;
        }
        for (std::size_t k = 0; k < ecpp.size(); ++k) {
            if (!made[k]) {
                result.outcome = CertifyOutcome::Failed;
                result.why = "no curve found for the step of " + steps[ecpp[k]].n.ToDecimal();
                return result;
            }
        }
    } catch (const CompositeFound& composite) {
        result.outcome = CertifyOutcome::Composite;
        result.why = composite.why;
        result.certificate.steps.clear();
        return result;
    }
    // Never hand out what the checker would not accept. The steps are
    // checked on the pool (one item each; the checks poll the pool's stop
    // flag about once a millisecond, and the pool asks the budget): at
    // 1,000 digits the check is a tenth of the proof.
    const auto check_start = std::chrono::steady_clock::now();
    const CheckResult check = CheckCertificateParallel(
        result.certificate,
        [&](std::size_t count, const std::function<void(std::size_t)>& work) {
            return runner.Parallel(count, [&](std::uint64_t i) { work(static_cast<std::size_t>(i)); },
                                   "ECPP: checking the certificate");
        },
        pool.StopFlag());
    result.stats.check_seconds = SecondsSince(check_start);
    if (!check.valid && check.why == "stopped") {
        result.outcome = CertifyOutcome::Stopped;
        return result;
    }
    if (!check.valid) {
        result.outcome = CertifyOutcome::Failed;
        result.why = "the certificate does not check: " + check.why;
        return result;
    }
    result.outcome = CertifyOutcome::Proven;
    Remember(result.certificate);
    return result;
}

// Test hook: r^(2^times) mod f by one squaring path (0 schoolbook MulMod, 1
// LazySquareMod, 2 KaratsubaSquareMod), plain residues, low degree first.
std::vector<Nat> SquareModPolynomialForTest(const Nat& n, const std::vector<Nat>& r, const std::vector<Nat>& f, int path,
                                            int times) {
    const MontN c(n);
    using Poly = std::vector<MontN::Elem>;
    auto to = [&](const std::vector<Nat>& p) {
        Poly out;
        for (const Nat& x : p) out.push_back(c.To(x % n));
        while (!out.empty() && c.IsZero(out.back())) out.pop_back();
        return out;
    };
    const Poly fm = to(f);
    Poly rm = to(r);
    PolyMod<MontN> ring(c);
    if (path == 0) {
        for (int i = 0; i < times; ++i) rm = ring.MulMod(rm, rm, fm);
    } else if (path == 1) {
        const LazySquareMod lazy(c, fm, [&](Poly& p) { ring.Reduce(p, fm); });
        for (int i = 0; i < times; ++i) lazy.Square(rm);
    } else {
        const KaratsubaSquareMod karatsuba(c, fm);
        for (int i = 0; i < times; ++i) karatsuba.Square(rm);
    }
    std::vector<Nat> out;
    for (const auto& x : rm) out.push_back(c.From(x));
    return out;
}

}  // namespace modern
