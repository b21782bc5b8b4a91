// The elliptic-curve method.
//
// The fixed-width residues against GMP (random odd moduli of 3 to 8 limbs,
// values at the edges, every aliasing of output and inputs), the inverse
// against mpz_invert. Then the stages on their own: for a chosen prime p the
// test counts the points of Suyama's curve modulo p itself (a table of
// squares and the character sum), picks a sigma whose group order is
// B1-smooth (stage 1 must find p) or is B1-smooth times one prime between B1
// and B2 (stage 1 must not find p, stage 2 must), and hides p beside a large
// prime, at every width of residue; and two primes caught by one curve,
// which the finer pass of each stage must tell apart. Then whole runs with a
// fixed seed: the factors of 2^128+1, a 20-digit and a 25-digit prime
// planted in 60-digit numbers, the same answer at 1, 2, 8 and 15 threads,
// the poll's stop and progress lines.
#include <gmp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <string>
#include <vector>

#include "factor/modern/ecm.h"
#include "factor/modern/ecm_field.h"
#include "factor/modern/ecm_params.h"
#include "tests/modern/limb_support.h"

namespace {

using modern::Nat;
using vtest::Mpz;

Nat N(const char* decimal) { return *Nat::FromDecimal(decimal); }

Nat NextPrime(const Nat& from) {
    Mpz v = vtest::ToMpz(from);
    mpz_nextprime(v, v);
    return vtest::FromMpzNat(v);
}

// ---------------------------------------------------------------------------
// Residues
// ---------------------------------------------------------------------------

template <std::size_t K>
void CheckFixedField(vtest::Random& rng) {
    SCOPED_TRACE(testing::Message() << K << " limbs, " << rng.Note());
    for (int round = 0; round < vtest::Cases(200); ++round) {
        const Nat n = vtest::RandomOddModulus(rng, K);
        const modern::MontFixed<K> f(n);
        const Mpz mn = vtest::ToMpz(n);
        auto value = [&]() -> Nat {
            switch (rng.Between(0, 3)) {
            case 0: return Nat();
            case 1: return n - Nat(1);
            case 2: return Nat(1);
            default: return vtest::RandomNat(rng, K + 1) % n;
            }
        };
        const Nat a = value(), b = value();
        const Mpz ma = vtest::ToMpz(a), mb = vtest::ToMpz(b);
        Mpz want_mul, want_add, want_sub;
        mpz_mul(want_mul, ma, mb);
        mpz_mod(want_mul, want_mul, mn);
        mpz_add(want_add, ma, mb);
        mpz_mod(want_add, want_add, mn);
        mpz_sub(want_sub, ma, mb);
        mpz_mod(want_sub, want_sub, mn);
        Mpz want_sqr;
        mpz_mul(want_sqr, ma, ma);
        mpz_mod(want_sqr, want_sqr, mn);

        const auto fa = f.To(a), fb = f.To(b);
        ASSERT_TRUE(vtest::ToMpz(f.From(fa)) == ma) << "round trip of " << a.ToDecimal();
        typename modern::MontFixed<K>::Elem r;
        f.Mul(r, fa, fb);
        EXPECT_TRUE(vtest::ToMpz(f.From(r)) == want_mul) << "mul mod " << n.ToDecimal();
        f.Add(r, fa, fb);
        EXPECT_TRUE(vtest::ToMpz(f.From(r)) == want_add) << "add mod " << n.ToDecimal();
        f.Sub(r, fa, fb);
        EXPECT_TRUE(vtest::ToMpz(f.From(r)) == want_sub) << "sub mod " << n.ToDecimal();
        f.Sqr(r, fa);
        EXPECT_TRUE(vtest::ToMpz(f.From(r)) == want_sqr) << "sqr mod " << n.ToDecimal();
        EXPECT_LT(mpz_cmp(vtest::ToMpz(f.Form(r)), mn), 0) << "form not reduced";

        // The output as one of the inputs.
        auto x = fa;
        f.Mul(x, x, fb);
        EXPECT_TRUE(vtest::ToMpz(f.From(x)) == want_mul);
        x = fb;
        f.Mul(x, fa, x);
        EXPECT_TRUE(vtest::ToMpz(f.From(x)) == want_mul);
        x = fa;
        f.Mul(x, x, x);
        EXPECT_TRUE(vtest::ToMpz(f.From(x)) == want_sqr);
        x = fa;
        f.Sqr(x, x);
        EXPECT_TRUE(vtest::ToMpz(f.From(x)) == want_sqr) << "square into its operand";
        x = fa;
        f.Add(x, x, fb);
        EXPECT_TRUE(vtest::ToMpz(f.From(x)) == want_add);
        x = fb;
        f.Sub(x, fa, x);
        EXPECT_TRUE(vtest::ToMpz(f.From(x)) == want_sub);
        EXPECT_EQ(f.IsZero(f.To(n)), true);
    }
}

TEST(EcmField, FixedWidthProductsSumsAndDifferencesMatchGmp) {
    vtest::Random rng;
    CheckFixedField<3>(rng);
    CheckFixedField<4>(rng);
    CheckFixedField<5>(rng);
    CheckFixedField<6>(rng);
    CheckFixedField<7>(rng);
    CheckFixedField<8>(rng);
}

TEST(EcmField, InverseMatchesGmp) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (int round = 0; round < vtest::Cases(2000); ++round) {
        const std::size_t limbs = 1 + rng.Below(9);
        Nat m = vtest::RandomNat(rng, limbs);
        if (m < Nat(2)) m = Nat(2);
        Nat a = vtest::RandomNat(rng, 1 + rng.Below(limbs + 1));
        if (rng.Chance(0.1)) a = m * Nat(3);   // shares all of m
        const Mpz mm = vtest::ToMpz(m), ma = vtest::ToMpz(a);
        Mpz want;
        const bool exists = mpz_invert(want, ma, mm) != 0;
        const std::optional<Nat> got = modern::Inverse(a, m);
        ASSERT_EQ(got.has_value(), exists) << a.ToDecimal() << " mod " << m.ToDecimal();
        if (exists) {
            EXPECT_TRUE(vtest::ToMpz(*got) == want) << a.ToDecimal() << " mod " << m.ToDecimal();
        }
    }
}

TEST(EcmField, InverseEdges) {
    struct Case {
        const char* a;
        const char* m;
        const char* inverse;   // nullptr: none
    };
    const Case cases[] = {
        {"1", "2", "1"},   {"0", "7", nullptr}, {"7", "7", nullptr}, {"3", "7", "5"},
        {"6", "7", "6"},   {"10", "7", "5"},    {"4", "8", nullptr}, {"3", "8", "3"},
        {"5", "1", nullptr},
    };
    for (const Case& c : cases) {
        const auto got = modern::Inverse(N(c.a), N(c.m));
        if (!c.inverse) {
            EXPECT_FALSE(got.has_value()) << c.a << " mod " << c.m;
            continue;
        }
        ASSERT_TRUE(got.has_value()) << c.a << " mod " << c.m;
        EXPECT_EQ(got->ToDecimal(), c.inverse);
    }
}

// ---------------------------------------------------------------------------
// Group orders modulo a small prime, counted by the test
// ---------------------------------------------------------------------------

std::uint64_t PowMod(std::uint64_t b, std::uint64_t e, std::uint64_t p) {
    std::uint64_t r = 1;
    b %= p;
    for (; e; e >>= 1, b = b * b % p)
        if (e & 1) r = r * b % p;
    return r;
}
std::uint64_t InvMod(std::uint64_t a, std::uint64_t p) { return PowMod(a, p - 2, p); }

// The order of the group in which Suyama's starting point for sigma lives,
// modulo the prime p < 2^31: p + 1 + chi(g(x0)) * sum over x of chi(g(x)),
// g(x) = x^3 + A x^2 + x (the curve itself when g(x0) is a square, its twist
// otherwise). 0 when sigma is degenerate modulo p.
std::uint64_t SuyamaGroupOrder(std::uint64_t sigma, std::uint64_t p, const std::vector<signed char>& chi) {
    const std::uint64_t s = sigma % p;
    const std::uint64_t u = (s * s % p + p - 5) % p;
    const std::uint64_t v = 4 * s % p;
    if (u == 0 || v == 0) return 0;
    const std::uint64_t u3 = u * u % p * u % p, v3 = v * v % p * v % p;
    const std::uint64_t vmu = (v + p - u) % p;
    const std::uint64_t num = vmu * vmu % p * vmu % p * ((3 * u + v) % p) % p;
    const std::uint64_t den = 16 * u3 % p * v % p;
    const std::uint64_t a24 = num * InvMod(den, p) % p;
    const std::uint64_t a = (4 * a24 % p + p - 2) % p;
    if (a == 2 || a == p - 2) return 0;   // singular
    const std::uint64_t x0 = u3 * InvMod(v3, p) % p;
    auto g = [&](std::uint64_t x) { return (x * x % p * x % p + a * x % p * x % p + x) % p; };
    const int chi0 = chi[g(x0)];
    if (chi0 == 0) return 0;   // a point of order 2
    std::int64_t sum = 0;
    for (std::uint64_t x = 0; x < p; ++x) sum += chi[g(x)];
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(p) + 1 + chi0 * sum);
}

std::vector<signed char> Characters(std::uint64_t p) {
    std::vector<signed char> chi(p, -1);
    chi[0] = 0;
    for (std::uint64_t x = 1; x < p; ++x) chi[x * x % p] = 1;
    return chi;
}

// Largest prime factor of m, and whether every prime power in m is <= b1.
struct Smoothness {
    std::uint64_t largest = 1;
    bool powers_within_b1 = true;
};
Smoothness Factorise(std::uint64_t m, std::uint64_t b1) {
    Smoothness s;
    for (std::uint64_t q = 2; q * q <= m; ++q) {
        if (m % q) continue;
        std::uint64_t power = 1;
        while (m % q == 0) {
            m /= q;
            power *= q;
        }
        s.largest = std::max(s.largest, q);
        if (power > b1) s.powers_within_b1 = false;
    }
    if (m > 1) {
        s.largest = std::max(s.largest, m);
        if (m > b1) s.powers_within_b1 = false;
    }
    return s;
}

bool IsPrimeSmall(std::uint64_t m) {
    if (m < 2) return false;
    for (std::uint64_t q = 2; q * q <= m; ++q)
        if (m % q == 0) return false;
    return true;
}

// The first sigma from 6 up whose group order modulo p is b1-smooth (stage
// 1), or b1-smooth times one prime in (b1, b2] and not b1-smooth (stage 2).
std::uint64_t FindSigma(std::uint64_t p, std::uint64_t b1, std::uint64_t b2, int stage) {
    const auto chi = Characters(p);
    for (std::uint64_t sigma = 6; sigma < 20000; ++sigma) {
        const std::uint64_t order = SuyamaGroupOrder(sigma, p, chi);
        if (order == 0) continue;
        const Smoothness s = Factorise(order, b1);
        if (stage == 1 && s.powers_within_b1) return sigma;
        if (stage == 2 && !s.powers_within_b1 && s.largest > b1 && s.largest <= b2 && IsPrimeSmall(s.largest)) {
            const Smoothness rest = Factorise(order / s.largest, b1);
            if (rest.powers_within_b1 && (order / s.largest) % s.largest != 0) return sigma;
        }
    }
    ADD_FAILURE() << "no sigma for p = " << p;
    return 0;
}

// Large primes to hide the small one beside: products of 1, 2, 3, 4, 5, 8
// and 11 limbs reach every residue width; one of 2060 bits fills the lanes'
// last limb count (40 limbs of 52 bits), one of 2120 bits is beyond them
// and goes to the general residues whatever the path asked for.
std::vector<Nat> Cofactors() {
    return {NextPrime(Nat(1) << 40),          NextPrime(Nat(1) << 100), N("170141183460469231731687303715884105727"),
            NextPrime(Nat(1) << 200),         NextPrime(Nat(1) << 260), NextPrime(Nat(1) << 470),
            NextPrime(Nat(1) << 680),         NextPrime(Nat(1) << 2040), NextPrime(Nat(1) << 2100)};
}

// The small primes the stage tests hide: three, one under the sanitizers.
std::vector<std::uint64_t> StagePrimes() {
    std::vector<std::uint64_t> primes = {100003, 250007, 999983};
    primes.resize(static_cast<std::size_t>(std::min(3, vtest::Cases(48))));
    return primes;
}

// The stages on every path: the scalar curves, the eight-lane curves on the
// emulated 52-bit multiply-adds and on the emulated fused multiply-adds of
// doubles (every machine), and on AVX-512 IFMA and on AVX2 (each skipped
// where the processor lacks it).
class EcmStages : public testing::TestWithParam<modern::EcmPath> {
protected:
    void SetUp() override {
        if (!modern::EcmPathAvailable(GetParam()))
            GTEST_SKIP() << modern::EcmPathName(GetParam()) << ": not on this processor (or VEXOLAN_NO_SIMD)";
    }
    modern::EcmPath Path() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Paths, EcmStages,
                         testing::Values(modern::EcmPath::Scalar, modern::EcmPath::LanesEmulated,
                                         modern::EcmPath::LanesIfma, modern::EcmPath::LanesFmaEmulated,
                                         modern::EcmPath::LanesAvx2),
                         [](const testing::TestParamInfo<modern::EcmPath>& info) {
                             switch (info.param) {
                             case modern::EcmPath::Scalar: return std::string("Scalar");
                             case modern::EcmPath::LanesEmulated: return std::string("LanesEmulated");
                             case modern::EcmPath::LanesIfma: return std::string("LanesIfma");
                             case modern::EcmPath::LanesFmaEmulated: return std::string("LanesFmaEmulated");
                             case modern::EcmPath::LanesAvx2: return std::string("LanesAvx2");
                             default: return std::string("Auto");
                             }
                         });

TEST_P(EcmStages, StageOneFindsAPrimeWhoseGroupOrderIsSmooth) {
    const std::uint64_t b1 = 300;
    for (std::uint64_t p : StagePrimes()) {
        const std::uint64_t sigma = FindSigma(p, b1, 0, 1);
        for (const Nat& q : Cofactors()) {
            const Nat n = Nat(p) * q;
            SCOPED_TRACE(testing::Message() << "p=" << p << " sigma=" << sigma << " limbs=" << n.Size());
            const auto found = modern::EcmCurve(n, sigma, b1, b1, Path());
            ASSERT_TRUE(found.factor.has_value());
            EXPECT_EQ(found.factor->ToDecimal(), std::to_string(p));
            EXPECT_EQ(found.stage, 1);
        }
    }
}

TEST_P(EcmStages, StageTwoFindsTheOnePrimeBetweenB1AndB2) {
    const std::uint64_t b1 = 300, b2 = 30000;
    for (std::uint64_t p : StagePrimes()) {
        const std::uint64_t sigma = FindSigma(p, b1, b2, 2);
        for (const Nat& q : Cofactors()) {
            const Nat n = Nat(p) * q;
            SCOPED_TRACE(testing::Message() << "p=" << p << " sigma=" << sigma << " limbs=" << n.Size());
            EXPECT_FALSE(modern::EcmCurve(n, sigma, b1, b1, Path()).factor.has_value()) << "stage 1 alone";
            const auto found = modern::EcmCurve(n, sigma, b1, b2, Path());
            ASSERT_TRUE(found.factor.has_value());
            EXPECT_EQ(found.factor->ToDecimal(), std::to_string(p));
            EXPECT_EQ(found.stage, 2);
        }
    }
}

// B2 a thousand times B1, and the order's one prime beyond B1 far out
// towards it (above 200 B1): stage 2 must reach it, stage 1 alone must not.
TEST_P(EcmStages, StageTwoReachesALargeB2) {
    const std::uint64_t p = 999983, b1 = 100, b2 = 100000;
    const auto chi = Characters(p);
    std::uint64_t sigma = 0;
    for (std::uint64_t s = 6; s < 2000 && sigma == 0; ++s) {
        const std::uint64_t order = SuyamaGroupOrder(s, p, chi);
        if (order == 0) continue;
        const Smoothness all = Factorise(order, b1);
        if (all.largest <= 200 * b1 || all.largest > b2 || !IsPrimeSmall(all.largest)) continue;
        if (Factorise(order / all.largest, b1).powers_within_b1) sigma = s;
    }
    ASSERT_NE(sigma, 0u);
    const Nat n = Nat(p) * NextPrime(Nat(1) << 330);
    SCOPED_TRACE(testing::Message() << "sigma " << sigma);
    EXPECT_FALSE(modern::EcmCurve(n, sigma, b1, b1, Path()).factor.has_value());
    const auto found = modern::EcmCurve(n, sigma, b1, b2, Path());
    ASSERT_TRUE(found.factor.has_value());
    EXPECT_EQ(*found.factor, Nat(p));
    EXPECT_EQ(found.stage, 2);
}

// With a B2 just below the order's large prime, stage 2 must not find it:
// the pairs cover primes up to B2 and no further.
TEST_P(EcmStages, StageTwoStopsAtB2) {
    const std::uint64_t p = 250007, b1 = 300;
    const auto chi = Characters(p);
    const std::uint64_t sigma = FindSigma(p, b1, 30000, 2);
    const std::uint64_t order = SuyamaGroupOrder(sigma, p, chi);
    const std::uint64_t large = Factorise(order, b1).largest;
    const Nat n = Nat(p) * NextPrime(Nat(1) << 200);
    EXPECT_FALSE(modern::EcmCurve(n, sigma, b1, large - 1, Path()).factor.has_value()) << "B2 = " << large - 1;
    EXPECT_TRUE(modern::EcmCurve(n, sigma, b1, large, Path()).factor.has_value()) << "B2 = " << large;
}

// The polynomial continuation (every baby with every giant step, a
// product tree, a remainder tree) on every path: the order's one prime
// between B1 and B2 is found in stage 2 at every residue width, by both
// methods alike; and a prime far out towards a B2 of 500 B1 that needs
// several batches of giant steps.
TEST_P(EcmStages, PolynomialStageTwoFindsTheOnePrimeBetweenB1AndB2) {
    const std::uint64_t b1 = 2000, b2 = 1000000;
    const std::uint64_t p = StagePrimes().front();
    const std::uint64_t sigma = FindSigma(p, b1, b2, 2);
    for (const Nat& q : Cofactors()) {
        const Nat n = Nat(p) * q;
        SCOPED_TRACE(testing::Message() << "p=" << p << " sigma=" << sigma << " limbs=" << n.Size());
        EXPECT_FALSE(modern::EcmCurve(n, sigma, b1, b1, Path()).factor.has_value()) << "stage 1 alone";
        const auto found = modern::EcmCurve(n, sigma, b1, b2, Path(), modern::EcmStage2::Polynomial);
        ASSERT_TRUE(found.factor.has_value());
        EXPECT_EQ(found.factor->ToDecimal(), std::to_string(p));
        EXPECT_EQ(found.stage, 2);
    }
}

// The order's prime in the second batch of giant steps: with B1 = 2000 the
// step is 2310 with 240 babies, so a batch covers 240 steps, up to about
// 556,000 beyond the first; a p near 7 * 10^6 has orders 12 q with q near
// 583,000.
TEST_P(EcmStages, PolynomialStageTwoReachesTheSecondBatch) {
    const std::uint64_t p = 7000003, b1 = 2000, b2 = 1000000;
    // The first such sigma from 6 up, found once by this same point count
    // (a count costs a fifth of a second here, so it is only checked).
    const std::uint64_t sigma = 19;
    const std::uint64_t order = SuyamaGroupOrder(sigma, p, Characters(p));
    const Smoothness all = Factorise(order, b1);
    ASSERT_GT(all.largest, 241u * 2310u) << order;
    ASSERT_LE(all.largest, b2);
    ASSERT_TRUE(IsPrimeSmall(all.largest));
    ASSERT_TRUE(Factorise(order / all.largest, b1).powers_within_b1) << order;
    for (const Nat& q : {NextPrime(Nat(1) << 330), NextPrime(Nat(1) << 660)}) {
        const Nat n = Nat(p) * q;
        SCOPED_TRACE(testing::Message() << "sigma " << sigma << ", limbs " << n.Size());
        EXPECT_FALSE(modern::EcmCurve(n, sigma, b1, b1, Path()).factor.has_value());
        for (modern::EcmStage2 method : {modern::EcmStage2::Pairs, modern::EcmStage2::Polynomial}) {
            const auto found = modern::EcmCurve(n, sigma, b1, b2, Path(), method);
            ASSERT_TRUE(found.factor.has_value());
            EXPECT_EQ(*found.factor, Nat(p));
            EXPECT_EQ(found.stage, 2);
        }
    }
}

// Both primes of N caught by the same curve: the stage's gcd is N, and the
// finer pass (a gcd per prime in stage 1, per giant step in stage 2) must
// still separate them, since their orders end at different primes.
std::uint64_t LargestPrime(std::uint64_t m) { return Factorise(m, 0).largest; }

std::uint64_t SigmaCatchingBoth(std::uint64_t p, std::uint64_t q, std::uint64_t b1, std::uint64_t b2, int stage) {
    const auto chi_p = Characters(p), chi_q = Characters(q);
    auto fits = [&](std::uint64_t order) {
        const Smoothness s = Factorise(order, b1);
        if (stage == 1) return s.powers_within_b1;
        if (s.powers_within_b1 || s.largest <= b1 || s.largest > b2 || !IsPrimeSmall(s.largest)) return false;
        return Factorise(order / s.largest, b1).powers_within_b1 && (order / s.largest) % s.largest != 0;
    };
    for (std::uint64_t sigma = 6; sigma < 100000; ++sigma) {
        const std::uint64_t op = SuyamaGroupOrder(sigma, p, chi_p);
        if (op == 0 || !fits(op)) continue;
        const std::uint64_t oq = SuyamaGroupOrder(sigma, q, chi_q);
        if (oq == 0 || !fits(oq)) continue;
        const std::uint64_t lp = LargestPrime(op), lq = LargestPrime(oq);
        // Apart by more than any giant step these bounds allow.
        if (stage == 1 ? lp != lq : (lp > lq ? lp - lq : lq - lp) > 2 * b1) return sigma;
    }
    ADD_FAILURE() << "no sigma for " << p << " and " << q;
    return 0;
}

TEST_P(EcmStages, BothPrimesAtOnceAreSeparatedByTheFinerPass) {
    const std::uint64_t p = 10007, q = 10009, b1 = 50, b2 = 5000;
    const Nat n = Nat(p) * Nat(q);
    for (int stage : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "stage " << stage);
        const std::uint64_t sigma = SigmaCatchingBoth(p, q, b1, b2, stage);
        const auto found = modern::EcmCurve(n, sigma, b1, stage == 1 ? b1 : b2, Path());
        ASSERT_TRUE(found.factor.has_value()) << "sigma " << sigma;
        EXPECT_TRUE(*found.factor == Nat(p) || *found.factor == Nat(q)) << found.factor->ToDecimal();
        EXPECT_EQ(found.stage, stage);
        // The same with a large prime beside them, on a wider residue.
        const Nat wide = n * NextPrime(Nat(1) << 300);
        const auto again = modern::EcmCurve(wide, sigma, b1, stage == 1 ? b1 : b2, Path());
        ASSERT_TRUE(again.factor.has_value());
        EXPECT_TRUE(*again.factor == Nat(p) || *again.factor == Nat(q) || *again.factor == n)
            << again.factor->ToDecimal();
    }
}

// ---------------------------------------------------------------------------
// Whole runs
// ---------------------------------------------------------------------------

TEST(Ecm, ScheduleIsChosenByExpectedTime) {
    const modern::EcmPlan plan = modern::EcmSchedule();
    // Up to 40 digits the customary B1 come out, with the default B2 and
    // the expected number of curves.
    const std::uint64_t want_b1[] = {2000, 11000, 50000, 250000, 1000000, 3000000};
    ASSERT_EQ(plan.steps.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        const modern::EcmStep& step = plan.steps[i];
        SCOPED_TRACE(testing::Message() << step.digits << " digits");
        EXPECT_EQ(step.digits, 15 + 5 * static_cast<int>(i));
        EXPECT_EQ(step.b1, want_b1[i]);
        EXPECT_EQ(step.b2, modern::EcmDefaultB2(step.b1));
        const double p = modern::EcmCurveProbability(step.digits, step.b1, step.b2);
        const std::uint64_t expected = static_cast<std::uint64_t>(std::ceil(1 / p));
        EXPECT_EQ(step.curves, (expected + 7) / 8 * 8) << "the expected curves, in whole batches of eight";
        // No neighbouring B1 does better.
        for (std::uint64_t b1 : {step.b1 / 2, step.b1 * 2}) {
            const std::uint64_t b2 = modern::EcmDefaultB2(b1);
            EXPECT_GE(modern::EcmCurveWork(b1, b2) / modern::EcmCurveProbability(step.digits, b1, b2),
                      modern::EcmCurveWork(step.b1, step.b2) / p)
                << "B1 " << b1;
        }
    }
    EXPECT_EQ(modern::EcmSchedule(25).steps.size(), 3u);
    EXPECT_EQ(modern::EcmSchedule(14).steps.size(), 0u);
    EXPECT_EQ(modern::EcmSchedule(60).steps.back().digits, 60);
}

TEST(Ecm, ProgressLineWording) {
    EXPECT_EQ(modern::EcmProgressLine(37, 90, 11000), "ECM: curve 37 of 90, B1=11000");
}

struct Planted {
    const char* what;
    Nat factor;     // the prime ECM must find
    Nat cofactor;   // a prime too large to find
    int max_digits; // schedule to use
};

std::vector<Planted> PlantedCases() {
    return {
        {"2^128+1", N("59649589127497217"), N("5704689200685129054721"), 25},
        {"20-digit prime in 60 digits", NextPrime(N("31415926535897932384")),
         NextPrime(N("2718281828459045235360287471352662497757")), 25},
        {"25-digit prime in 60 digits", NextPrime(N("1414213562373095048801688")),
         NextPrime(N("17320508075688772935274463415058723")), 30},
    };
}

TEST(Ecm, FindsPlantedFactorsWithAFixedSeed) {
    for (const Planted& c : PlantedCases()) {
        SCOPED_TRACE(c.what);
        const Nat n = c.factor * c.cofactor;
        modern::NoPoll poll;
        const modern::EcmResult r = modern::Ecm(n, modern::EcmSchedule(c.max_digits), 8, poll, 2026);
        ASSERT_TRUE(r.factor.has_value());
        // Either prime, or (both at once) never: a proper divisor of n.
        EXPECT_TRUE(*r.factor == c.factor || *r.factor == c.cofactor) << r.factor->ToDecimal();
        EXPECT_FALSE(r.stopped);
        EXPECT_GE(r.curve, 1u);
        EXPECT_EQ(r.sigma, modern::EcmSigma(2026, r.b1, r.curve - 1));
        // The curve that found it finds it again on its own.
        const auto again = modern::EcmCurve(n, r.sigma, r.b1, r.b2);
        ASSERT_TRUE(again.factor.has_value());
        EXPECT_EQ(*again.factor, *r.factor);
        EXPECT_EQ(again.stage, r.stage);
    }
}

// Auto takes the IFMA lanes where the processor has them, else the AVX2
// lanes or the scalar curves (by a measurement), never an emulated path; a
// path asked for that the processor lacks falls back to the scalar curves;
// beyond the lanes' sizes every path is scalar.
TEST(Ecm, AutoTakesTheFastestPathTheProcessorHas) {
    const modern::EcmPlan plan{{{0, 200, 200, 8}}};
    for (const Nat& n : {NextPrime(Nat(1) << 150) * NextPrime(Nat(1) << 180),
                         NextPrime(Nat(1) << 330) * NextPrime(Nat(1) << 330)}) {
        SCOPED_TRACE(n.BitLength());
        modern::NoPoll poll;
        const modern::EcmPath got = modern::Ecm(n, plan, 1, poll, 1).path;
        if (modern::EcmPathAvailable(modern::EcmPath::LanesIfma)) {
            EXPECT_EQ(got, modern::EcmPath::LanesIfma);
        } else if (modern::EcmPathAvailable(modern::EcmPath::LanesAvx2)) {
            EXPECT_TRUE(got == modern::EcmPath::LanesAvx2 || got == modern::EcmPath::Scalar) << modern::EcmPathName(got);
        } else {
            EXPECT_EQ(got, modern::EcmPath::Scalar);
        }
        for (modern::EcmPath asked : {modern::EcmPath::LanesIfma, modern::EcmPath::LanesAvx2}) {
            modern::EcmOptions options;
            options.path = asked;
            const modern::EcmPath ran = modern::Ecm(n, plan, 1, poll, 1, options).path;
            EXPECT_EQ(ran, modern::EcmPathAvailable(asked) ? asked : modern::EcmPath::Scalar) << modern::EcmPathName(asked);
        }
    }
    modern::NoPoll poll;
    modern::EcmOptions options;
    options.path = modern::EcmPath::LanesAvx2;
    EXPECT_EQ(modern::Ecm(NextPrime(Nat(1) << 1100) * NextPrime(Nat(1) << 1100), plan, 1, poll, 1, options).path,
              modern::EcmPath::Scalar);
}

TEST(Ecm, SameAnswerAtEveryThreadCountAndOnEveryPath) {
    // With this seed the 15-digit prime falls to a curve past the first of
    // the first step, while the threads race ahead on the curves after it (and the
    // lanes of its batch of eight hold curves on both sides of it).
    const Nat n = NextPrime(N("123456789012345")) * NextPrime(N("12345678901234567890123456789"));
    const modern::EcmPlan plan = modern::EcmSchedule(20);
    modern::EcmResult first;
    bool have_first = false;
    for (modern::EcmPath path : {modern::EcmPath::Scalar, modern::EcmPath::LanesEmulated, modern::EcmPath::LanesIfma,
                                  modern::EcmPath::LanesFmaEmulated, modern::EcmPath::LanesAvx2}) {
        if (!modern::EcmPathAvailable(path)) {
            std::printf("[  NOTE    ] %s: not on this processor, not compared\n", modern::EcmPathName(path));
            continue;
        }
        for (int threads : {1, 2, 8, 15}) {
            const bool emulated = path == modern::EcmPath::LanesEmulated || path == modern::EcmPath::LanesFmaEmulated;
            if (emulated && threads != 1 && threads != 8) continue;   // slow
            SCOPED_TRACE(testing::Message() << modern::EcmPathName(path) << ", " << threads << " threads");
            modern::NoPoll poll;
            modern::EcmOptions options;
            options.path = path;
            const modern::EcmResult r = modern::Ecm(n, plan, threads, poll, 78, options);
            EXPECT_EQ(r.path, path);
            ASSERT_TRUE(r.factor.has_value());
            EXPECT_GT(r.curve, 1u);
            if (!have_first) {
                first = r;
                have_first = true;
                continue;
            }
            EXPECT_EQ(*r.factor, *first.factor);
            EXPECT_EQ(r.curve, first.curve);
            EXPECT_EQ(r.b1, first.b1);
            EXPECT_EQ(r.sigma, first.sigma);
            EXPECT_EQ(r.stage, first.stage);
        }
    }
    // No lower curve finds it.
    for (std::uint64_t i = 0; i + 1 < first.curve; ++i)
        EXPECT_FALSE(modern::EcmCurve(n, modern::EcmSigma(78, first.b1, i), first.b1, first.b2).factor)
            << "curve " << i + 1;
}

// The same with stage 2 by the polynomials: one curve at a time after the
// lanes' stage 1, and still the same curve, stage and factor at 1 and 8
// threads and on every path, and the pairs agree on curve and stage.
TEST(Ecm, SameAnswerByThePolynomialsAtEveryThreadCountAndOnEveryPath) {
    const Nat n = NextPrime(N("123456789012345")) * NextPrime(N("12345678901234567890123456789"));
    const modern::EcmPlan plan{{{15, 2000, 1000000, 96}}};
    std::vector<modern::EcmResult> results;
    for (modern::EcmPath path : {modern::EcmPath::Scalar, modern::EcmPath::LanesEmulated, modern::EcmPath::LanesIfma,
                                  modern::EcmPath::LanesFmaEmulated, modern::EcmPath::LanesAvx2}) {
        if (!modern::EcmPathAvailable(path)) {
            std::printf("[  NOTE    ] %s: not on this processor, not compared\n", modern::EcmPathName(path));
            continue;
        }
        for (int threads : {1, 8}) {
            SCOPED_TRACE(testing::Message() << modern::EcmPathName(path) << ", " << threads << " threads");
            modern::NoPoll poll;
            modern::EcmOptions options;
            options.path = path;
            options.stage2 = modern::EcmStage2::Polynomial;
            results.push_back(modern::Ecm(n, plan, threads, poll, 5, options));
            const modern::EcmResult& r = results.back();
            ASSERT_TRUE(r.factor.has_value());
            EXPECT_EQ(r.stage, 2);
            EXPECT_GT(r.curve, 1u);
            EXPECT_EQ(*r.factor, *results.front().factor);
            EXPECT_EQ(r.curve, results.front().curve);
            EXPECT_EQ(r.sigma, results.front().sigma);
        }
    }
    modern::NoPoll poll;
    modern::EcmOptions options;
    options.stage2 = modern::EcmStage2::Pairs;
    const modern::EcmResult pairs = modern::Ecm(n, plan, 4, poll, 5, options);
    ASSERT_TRUE(pairs.factor.has_value());
    EXPECT_EQ(pairs.curve, results.front().curve);
    EXPECT_EQ(pairs.stage, results.front().stage);
}

// The size rule between the two methods of stage 2.
TEST(Ecm, StageTwoMethodBySize) {
    const Nat n100 = NextPrime(Nat::Pow(Nat(10), 49) * Nat(7)) * NextPrime(Nat::Pow(Nat(10), 50) * Nat(3));
    const Nat n200 = NextPrime(Nat::Pow(Nat(10), 99) * Nat(7)) * NextPrime(Nat::Pow(Nat(10), 100) * Nat(3));
    const Nat n700 = (Nat(1) << 2300) + Nat(1);   // beyond the lanes (only its size counts)
    struct Case {
        const Nat* n;
        std::uint64_t b1, b2;
        modern::EcmStage2 want;
    };
    using M = modern::EcmStage2;
    const Case cases[] = {
        {&n100, 50000, 12746592, M::Pairs},      {&n100, 1000000, 250000000, M::Pairs},
        // GMP-ECM's default B2 at B1 = 10^6: the pairs in the AVX2 lanes cost
        // three times its stage 2 there, the polynomials less on every path.
        {&n100, 1000000, 1045563762, M::Polynomial}, {&n100, 3000000, 790000000, M::Pairs},
        {&n100, 3000000, 5706890290, M::Polynomial}, {&n200, 1000000, 250000000, M::Pairs},
        {&n200, 50000, 12746592, M::Pairs},
        {&n200, 1000000, 1045563762, M::Polynomial}, {&n200, 3000000, 790000000, M::Polynomial},
        {&n700, 1000000, 250000000, M::Polynomial},  {&n200, 1000, 1000000000000, M::Pairs},   // B1 below 1155
        {&n200, 3000000, 3000000, M::Pairs},        {&n200, 2000, 10000000000, M::Pairs},   // more than four batches
        {&n200, 50000, 1000000000, M::Polynomial},   {&n200, 50000, 5000000000, M::Pairs},
    };
    for (const Case& c : cases)
        EXPECT_EQ(modern::EcmStage2For(c.b1, c.b2, *c.n), c.want) << c.n->Size() << " limbs, B1 " << c.b1 << ", B2 " << c.b2;
}

TEST(Ecm, DifferentSeedsGiveDifferentCurves) {
    EXPECT_NE(modern::EcmSigma(1, 2000, 0), modern::EcmSigma(2, 2000, 0));
    EXPECT_NE(modern::EcmSigma(1, 2000, 0), modern::EcmSigma(1, 2000, 1));
    EXPECT_NE(modern::EcmSigma(1, 2000, 0), modern::EcmSigma(1, 11000, 0));
    for (std::uint64_t i = 0; i < 1000; ++i) EXPECT_GE(modern::EcmSigma(5, 50000, i), 6u);
}

// Stops at once when the poll says so, and says where it is when asked.
class RecordingPoll final : public modern::Poll {
public:
    explicit RecordingPoll(long allowed) : left_(allowed) {}
    bool Check() override {
        ++checks;
        return left_-- <= 0;
    }
    bool ProgressWanted() const override { return true; }
    void Progress(std::string_view what) override { lines.emplace_back(what); }
    long checks = 0;
    std::vector<std::string> lines;

private:
    long left_;
};

TEST(Ecm, PollStopsTheCurvesAndGetsProgressLines) {
    // Two 40-digit primes: nothing is found in the few checks allowed.
    const Nat n = NextPrime(N("1000000000000000000000000000000000000000")) *
                  NextPrime(N("3000000000000000000000000000000000000000"));
    RecordingPoll poll(20);
    // A first step long enough that its curves are still running at the
    // first check, however fast they are: 1000 curves of B1 = 10^6.
    modern::EcmPlan plan = modern::EcmSchedule(40);
    plan.steps.insert(plan.steps.begin(), modern::EcmStep{30, 1000000, 1000000, 1000});
    // The first step's plan made beforehand (its making polls too; see the
    // next test), so that every check allowed falls among the curves.
    modern::NoPoll none;
    const modern::EcmPlan first{{{30, 1000000, 1000000, 1}}};
    ASSERT_FALSE(modern::Ecm(Nat(1000003) * Nat(1000033), first, 1, none, 1).stopped);
    const modern::EcmResult r = modern::Ecm(n, plan, 4, poll, 1);
    EXPECT_TRUE(r.stopped);
    EXPECT_FALSE(r.factor.has_value());
    EXPECT_EQ(poll.checks, 21);
    ASSERT_FALSE(poll.lines.empty());
    std::vector<std::string> allowed;
    for (const modern::EcmStep& step : plan.steps)
        for (std::uint64_t curve = 1; curve <= step.curves; ++curve)
            allowed.push_back(modern::EcmProgressLine(curve, step.curves, step.b1));
    for (const std::string& line : poll.lines)
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), line), allowed.end()) << line;
    EXPECT_EQ(poll.lines.front().rfind("ECM: curve ", 0), 0u);
    EXPECT_NE(poll.lines.front().find(" of 1000, B1=1000000"), std::string::npos) << poll.lines.front();
}

// Making the plans of a new B1 and a large B2 (PRAC chains for every prime
// to B1, a sieve to B2: about a second each at 3 * 10^6 and 8 * 10^8) polls:
// a stop asked during either ends the run there, before any curve, and the
// progress lines in the meantime say what is being made. The bounds are
// ones no other test uses, so the plans are not already cached.
TEST(Ecm, PollStopsTheMakingOfThePlans) {
    const Nat n = NextPrime(N("1000000000000000000000000000000000000000")) *
                  NextPrime(N("3000000000000000000000000000000000000000"));
    struct Case {
        std::uint64_t b1, b2;
        int stage;   // the plan being made at the stop
    };
    // The first needs B1 = 2999999's chains (else it would be made here).
    const Case cases[] = {{2999999, 2999999, 1}, {2999999, 800000123, 2}};
    modern::NoPoll none;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stage " << c.stage);
        if (c.stage == 2) {   // stage 1's plan made in full first
            const modern::EcmPlan first{{{30, c.b1, c.b1, 1}}};
            ASSERT_FALSE(modern::Ecm(Nat(1000003) * Nat(1000033), first, 1, none, 1).stopped);
        }
        RecordingPoll poll(3);
        const modern::EcmPlan plan{{{30, c.b1, c.b2, 8}}};
        const modern::EcmResult r = modern::Ecm(n, plan, 2, poll, 1);
        EXPECT_TRUE(r.stopped);
        EXPECT_FALSE(r.factor.has_value());
        EXPECT_EQ(r.curves_run, 0u);
        EXPECT_EQ(poll.checks, 4);
        ASSERT_EQ(poll.lines.size(), 3u);
        const std::string prefix = c.stage == 1 ? "ECM: preparing stage 1 to B1=" + std::to_string(c.b1) + ", "
                                                : "ECM: preparing stage 2 to B2=" + std::to_string(c.b2) + ", ";
        int last_percent = -1;
        for (const std::string& line : poll.lines) {
            ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
            const int percent = std::stoi(line.substr(prefix.size()));
            EXPECT_GE(percent, last_percent) << line;
            EXPECT_LT(percent, 100) << line;
            last_percent = percent;
        }
    }
    EXPECT_EQ(modern::EcmPreparingLine(2, 100, 1100, 600), "ECM: preparing stage 2 to B2=1100, 50 %");
    EXPECT_EQ(modern::EcmPreparingLine(2, 100, 1100, 50), "ECM: preparing stage 2 to B2=1100, 0 %");
    EXPECT_EQ(modern::EcmPreparingLine(1, 0, 1000, 999), "ECM: preparing stage 1 to B1=1000, 99 %");
}

TEST(Ecm, NoFactorOfAPrimeAndTheSmallCases) {
    modern::NoPoll poll;
    modern::EcmPlan tiny{{{15, 200, 20000, 8}}};
    for (const char* prime : {"1000003", "340282366920938463463374607431768211507",
                              "170141183460469231731687303715884105727"}) {
        EXPECT_FALSE(modern::Ecm(N(prime), tiny, 4, poll, 3).factor.has_value()) << prime;
    }
    EXPECT_EQ(modern::Ecm(Nat(1000000), tiny, 2, poll, 3).factor, Nat(2));
    EXPECT_FALSE(modern::Ecm(Nat(3), tiny, 2, poll, 3).factor.has_value());
    EXPECT_FALSE(modern::EcmCurve(Nat(4), 6, 100, 1000).factor.has_value());
}

}  // namespace
