// Primality proofs.
//
// The theorems on their own, with the primes of N - 1 and N + 1 handed in:
// primes built so that N - 1 alone (beyond the root, beyond the cube root,
// and just below the root where the candidates are divided out), N + 1
// alone, or only the two together are enough — and in each case the sides
// that are not enough say Unknown, never Prime. Then Prove() as the
// pipeline calls it, on primes from 65 bits to 2^521 - 1, under a stopping
// poll and an empty budget. Composites — strong pseudoprimes to many bases,
// Carmichael numbers small and large, strong Lucas pseudoprimes, products
// of two primes that are 1 mod a large F — are never proven, through either
// path, with the complete factorisations of N - 1 and N + 1 handed in.
#include <gmp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "factor/modern/prove.h"
#include "tests/modern/limb_support.h"
#include "tests/support/time_scale.h"

namespace {

using modern::Nat;
using modern::ProofOutcome;
using vtest::Mpz;

Nat N(const char* decimal) { return *Nat::FromDecimal(decimal); }

bool IsProbablePrime(const Mpz& v) { return mpz_probab_prime_p(v, 40) != 0; }

// The distinct primes of m (GMP trial division and Pollard rho; m of at
// most ~40 digits, prime parts checked by GMP).
void FactorInto(Mpz m, std::vector<Nat>& primes) {
    auto add = [&](const Mpz& p) {
        const Nat q = vtest::FromMpzNat(p);
        if (std::find(primes.begin(), primes.end(), q) == primes.end()) primes.push_back(q);
    };
    for (unsigned long p = 2; p < 100000 && mpz_cmp_ui(m.get(), 1) > 0; ++p) {
        if (!mpz_divisible_ui_p(m, p)) continue;
        add(Mpz(static_cast<long>(p)));
        while (mpz_divisible_ui_p(m, p)) mpz_divexact_ui(m, m, p);
    }
    std::vector<Mpz> todo;
    if (mpz_cmp_ui(m.get(), 1) > 0) todo.push_back(m);
    while (!todo.empty()) {
        Mpz c = todo.back();
        todo.pop_back();
        if (IsProbablePrime(c)) {
            add(c);
            continue;
        }
        // Brent-less rho x -> x^2 + k, Floyd's cycle.
        Mpz d(1);
        for (unsigned long k = 1; mpz_cmp_ui(d.get(), 1) == 0 || mpz_cmp(d, c) == 0; ++k) {
            Mpz x(2), y(2), diff;
            d = Mpz(1);
            while (mpz_cmp_ui(d.get(), 1) == 0) {
                mpz_mul(x, x, x), mpz_add_ui(x, x, k), mpz_mod(x, x, c);
                mpz_mul(y, y, y), mpz_add_ui(y, y, k), mpz_mod(y, y, c);
                mpz_mul(y, y, y), mpz_add_ui(y, y, k), mpz_mod(y, y, c);
                mpz_sub(diff, x, y);
                mpz_gcd(d, diff, c);
            }
        }
        Mpz other;
        mpz_divexact(other, c, d);
        todo.push_back(d);
        todo.push_back(other);
    }
}

std::vector<Nat> PrimesOf(const Mpz& m) {
    std::vector<Nat> primes;
    FactorInto(m, primes);
    return primes;
}

// The smallest prime N = k F + sign (sign +1 or -1) with k >= k0, and
// F = product of the listed primes to the listed powers.
struct Built {
    Nat n;
    std::vector<Nat> primes;   // the primes of F
};
using Powers = std::vector<std::pair<unsigned long, unsigned>>;
Mpz Product(const Powers& powers) {
    Mpz f(1), pk;
    for (auto [p, e] : powers) {
        mpz_ui_pow_ui(pk, p, e);
        mpz_mul(f, f, pk);
    }
    return f;
}
Built BuildPrime(const Powers& f_powers, const char* k0, int sign) {
    const Mpz f = Product(f_powers);
    Built built;
    for (auto [p, e] : f_powers) built.primes.emplace_back(p);
    Mpz k(k0), n;
    for (;; mpz_add_ui(k, k, 1)) {
        mpz_mul(n, k, f);
        if (sign > 0) mpz_add_ui(n, n, 1);
        else mpz_sub_ui(n, n, 1);
        if (IsProbablePrime(n)) break;
    }
    built.n = vtest::FromMpzNat(n);
    return built;
}

struct TheoremCase {
    const char* what;
    Built built;
    int side;   // -1: the primes are of N - 1, +1: of N + 1
};

// In each case the last prime carries most of F, so that without it the
// side must not conclude.
TEST(ProveTheorems, NMinus1AloneProvesPrimes) {
    const TheoremCase cases[] = {
        // F about N^0.7: beyond the root.
        {"F1 beyond the root", BuildPrime({{2, 1}, {3, 1}, {5, 60}}, "100000000000000003", +1), -1},
        // F about N^0.46: between the cube root and the root.
        {"F1 beyond the cube root", BuildPrime({{2, 1}, {3, 1}, {7, 30}}, "1000000000000000000000000000000", +1), -1},
        // N about 1e30, F about 7e9 below the cube root 1e10 but not far below
        // the root: the candidates 1 + kF up to the root are divided out.
        {"F1 below the cube root", BuildPrime({{2, 1}, {3, 20}}, "143000000000000000000", +1), -1},
        {"F1 of large primes", BuildPrime({{2, 1}, {1000000007ul, 1}, {4294967311ul, 2}}, "1000000000000003", +1), -1},
    };
    for (const TheoremCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << ": " << c.built.n.ToDecimal());
        EXPECT_EQ(modern::ProveByNMinus1(c.built.n, c.built.primes), ProofOutcome::Prime);
        // Of N + 1 only 2 and 3 are known: that side cannot conclude.
        EXPECT_EQ(modern::ProveByNPlus1(c.built.n, {Nat(2), Nat(3)}), ProofOutcome::Unknown);
        std::vector<Nat> fewer(c.built.primes.begin(), c.built.primes.end() - 1);
        EXPECT_EQ(modern::ProveByNMinus1(c.built.n, fewer), ProofOutcome::Unknown);
    }
}

TEST(ProveTheorems, NPlus1AloneProvesPrimes) {
    const TheoremCase cases[] = {
        {"F2 beyond the root", BuildPrime({{2, 1}, {3, 1}, {5, 60}}, "100000000000000003", -1), +1},
        // N about 1e40, F about 1e17: the candidates kF +- 1 up to the root.
        {"F2 below the root", BuildPrime({{2, 1}, {3, 35}}, "100000000000000000000000", -1), +1},
        {"F2 of large primes", BuildPrime({{2, 1}, {1000000007ul, 1}, {4294967311ul, 2}}, "103", -1), +1},
    };
    for (const TheoremCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.what << ": " << c.built.n.ToDecimal());
        EXPECT_EQ(modern::ProveByNPlus1(c.built.n, c.built.primes), ProofOutcome::Prime);
        EXPECT_EQ(modern::ProveByNMinus1(c.built.n, {Nat(2)}), ProofOutcome::Unknown);
        std::vector<Nat> fewer(c.built.primes.begin(), c.built.primes.end() - 1);
        EXPECT_EQ(modern::ProveByNPlus1(c.built.n, fewer), ProofOutcome::Unknown);
    }
    // Mersenne primes: N + 1 = 2^p.
    for (unsigned p : {61u, 89u, 107u, 127u, 521u, 607u}) {
        const Nat n = (Nat(1) << p) - Nat(1);
        EXPECT_EQ(modern::ProveByNPlus1(n, {Nat(2)}), ProofOutcome::Prime) << "2^" << p << "-1";
    }
}

// The last step on its own. Its premise (every prime of N is 1 mod F and
// above F B) holds for a prime N = 1 mod F and for a product of primes
// aF + 1, bF + 1 with a, b >= B: primes must come out Prime, such products
// Composite, at B = 1 (the cube-root test) and at larger B, where F alone
// is below the cube root.
TEST(ProveTheorems, OneModFDecidesBetweenPrimesAndProducts) {
    struct Case {
        const char* f;
        unsigned long b;
    };
    const Case cases[] = {
        {"1000000000000000000000", 1},        // F^3 > N for N up to 1e63
        {"1000000000000000000000", 1000},
        {"1000000000000000000000", 1048576},
        {"18446744073709551616", 1048576},
        {"6000000", 1000},
    };
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (const Case& c : cases) {
        const Mpz f(c.f);
        const Nat fn = vtest::FromMpzNat(f);
        const Nat bn(c.b);
        for (int round = 0; round < vtest::Cases(40); ++round) {
            // a, b from B up to a little more than F B^2 / B apart, so that
            // (FB)^3 >= N keeps the test in its two-prime range.
            Mpz fb, limit;
            mpz_mul_ui(fb, f, c.b);
            mpz_set(limit, f);
            auto prime_above = [&](unsigned long least) {
                Mpz k(static_cast<long>(least) + static_cast<long>(rng.Below(1000))), p;
                for (;; mpz_add_ui(k, k, 1)) {
                    mpz_mul(p, k, f);
                    mpz_add_ui(p, p, 1);
                    if (IsProbablePrime(p)) return p;
                }
            };
            const Mpz p = prime_above(c.b), q = prime_above(c.b + static_cast<unsigned long>(rng.Below(1u << 20)));
            Mpz n;
            mpz_mul(n, p, q);
            const Nat nn = vtest::FromMpzNat(n);
            SCOPED_TRACE(nn.ToDecimal());
            // Inside the two-prime range: decided, and composite.
            Mpz cube;
            mpz_pow_ui(cube, fb, 3);
            if (mpz_cmp(cube, n) >= 0) EXPECT_EQ(modern::DecideOneModF(nn, fn, bn), ProofOutcome::Composite);
            else EXPECT_NE(modern::DecideOneModF(nn, fn, bn), ProofOutcome::Prime);
            // The prime p itself satisfies the premise with any B below its k.
            EXPECT_EQ(modern::DecideOneModF(vtest::FromMpzNat(p), fn, bn), ProofOutcome::Prime);
        }
    }
    // Three primes: never Prime.
    const Mpz f("1000000000000");
    Mpz n(1), k(1000), p;
    for (int found = 0; found < 3; mpz_add_ui(k, k, 1)) {
        mpz_mul(p, k, f);
        mpz_add_ui(p, p, 1);
        if (IsProbablePrime(p)) {
            mpz_mul(n, n, p);
            ++found;
        }
    }
    EXPECT_NE(modern::DecideOneModF(vtest::FromMpzNat(n), vtest::FromMpzNat(f), Nat(1000)), ProofOutcome::Prime);
}

// Every prime of N - 1 below 2^20 known: the unfactored rest lifts the bound,
// and an F1 below the cube root is enough.
TEST(ProveTheorems, NMinus1WithATrialBoundNeedsLessThanTheCubeRoot) {
    // N = k F + 1 with F = 2 * 3^30 (about 4e14) and k prime, N about 1e50:
    // F1 = F exactly, F^3 < N < (F 2^20)^3.
    const Mpz f = Product({{2, 1}, {3, 30}});
    Mpz k("250000000000000000000000000000000000"), n;
    for (;; mpz_add_ui(k, k, 1)) {
        if (!IsProbablePrime(k)) continue;
        mpz_mul(n, k, f);
        mpz_add_ui(n, n, 1);
        if (IsProbablePrime(n)) break;
    }
    Built built;
    built.n = vtest::FromMpzNat(n);
    const std::vector<Nat> small = {Nat(2), Nat(3)};   // every prime of N - 1 below 2^20
    SCOPED_TRACE(built.n.ToDecimal());
    EXPECT_EQ(modern::ProveByNMinus1(built.n, small, 1u << 20), ProofOutcome::Prime);
    EXPECT_EQ(modern::ProveByNMinus1(built.n, small, 1), ProofOutcome::Unknown);
}

// N = 1 mod A and N = -1 mod B with A below the cube root and B well below
// the root: neither side alone decides, the two together do.
Nat BuildBoth(const Mpz& a, const Mpz& b, const char* k0) {
    // r = 1 mod a, r = -1 mod b (a, b coprime odd parts times 2 and 4).
    Mpz l, g, r, inv, bb, t;
    mpz_gcd(g, a, b);
    mpz_lcm(l, a, b);
    // r = 1 + a t, a t = -2 (mod b): (a/g) t = -2/g (mod b/g).
    Mpz ag, bg;
    mpz_divexact(ag, a, g);
    mpz_divexact(bg, b, g);
    EXPECT_NE(mpz_invert(inv, ag, bg), 0);
    mpz_mul_si(t, inv, -2 / static_cast<long>(mpz_get_ui(g)));
    mpz_mod(t, t, bg);
    mpz_mul(r, a, t);
    mpz_add_ui(r, r, 1);
    Mpz k(k0), n;
    for (;; mpz_add_ui(k, k, 1)) {
        mpz_mul(n, k, l);
        mpz_add(n, n, r);
        if (IsProbablePrime(n)) break;
    }
    return vtest::FromMpzNat(n);
}

TEST(ProveTheorems, OnlyTheCombinationProves) {
    struct Case {
        Powers a;   // N = 1 mod A
        Powers b;   // N = -1 mod B
        const char* k0;
    };
    // A below the cube root and far below the root, B far below the root
    // (millions of candidates each), A B / 2 beyond the root.
    const Case cases[] = {
        // A = 2^5 3^8 7^4 (5e8), B = 2 5^6 11^5 13^3 (1.1e13), N about 1e40.
        {{{2, 5}, {3, 8}, {7, 4}}, {{2, 1}, {5, 6}, {11, 5}, {13, 3}}, "1000000000000000000"},
        // A = 2 17^5 19^4 (3.7e11), B = 2^3 23^4 29^4 (1.6e12), N about 1e45.
        {{{2, 1}, {17, 5}, {19, 4}}, {{2, 3}, {23, 4}, {29, 4}}, "3400000000000000000000"},
    };
    for (const Case& c : cases) {
        const Mpz a = Product(c.a), b = Product(c.b);
        const Nat n = BuildBoth(a, b, c.k0);
        SCOPED_TRACE(n.ToDecimal());
        const Mpz mn = vtest::ToMpz(n);
        Mpz nm1, np1;
        mpz_sub_ui(nm1, mn, 1);
        mpz_add_ui(np1, mn, 1);
        ASSERT_TRUE(mpz_divisible_p(nm1, a));
        ASSERT_TRUE(mpz_divisible_p(np1, b));
        const std::vector<Nat> minus = PrimesOf(a), plus = PrimesOf(b);
        EXPECT_EQ(modern::ProveByNMinus1(n, minus), ProofOutcome::Unknown);
        EXPECT_EQ(modern::ProveByNPlus1(n, plus), ProofOutcome::Unknown);
        EXPECT_EQ(modern::ProveByBoth(n, minus, plus), ProofOutcome::Prime);
    }
}

// ---------------------------------------------------------------------------
// Composites
// ---------------------------------------------------------------------------

// Chernick's (6k+1)(12k+1)(18k+1) with all three prime: a Carmichael
// number, for the first such k from k0.
Nat Chernick(const char* k0) {
    Mpz k(k0), p1, p2, p3;
    for (;; mpz_add_ui(k, k, 1)) {
        mpz_mul_ui(p1, k, 6), mpz_add_ui(p1, p1, 1);
        mpz_mul_ui(p2, k, 12), mpz_add_ui(p2, p2, 1);
        mpz_mul_ui(p3, k, 18), mpz_add_ui(p3, p3, 1);
        if (IsProbablePrime(p1) && IsProbablePrime(p2) && IsProbablePrime(p3)) break;
    }
    Mpz n;
    mpz_mul(n, p1, p2);
    mpz_mul(n, n, p3);
    return vtest::FromMpzNat(n);
}

// p q with p = 1 + aF, q = 1 + bF both prime: every prime of N is 1 mod F,
// F^3 > N, so only the cube-root test separates it from a prime.
Nat TwoPrimesOneModF(const Mpz& f) {
    Mpz a(1), p, q, n;
    for (;; mpz_add_ui(a, a, 1)) {
        mpz_mul(p, a, f), mpz_add_ui(p, p, 1);
        if (IsProbablePrime(p)) break;
    }
    Mpz b;
    mpz_add_ui(b, a, 1);
    for (;; mpz_add_ui(b, b, 1)) {
        mpz_mul(q, b, f), mpz_add_ui(q, q, 1);
        if (IsProbablePrime(q)) break;
    }
    mpz_mul(n, p, q);
    return vtest::FromMpzNat(n);
}

std::vector<Nat> Corpus() {
    std::vector<Nat> corpus = {
        // Strong pseudoprimes to many bases.
        N("3825123056546413051"), N("318665857834031151167461"), N("3317044064679887385961981"),
        N("1543267864443420616877677640751301"),
        // Carmichael numbers.
        N("561"), N("41041"), N("825265"), N("321197185"), N("5394826801"), N("232250619601"),
        N("9746347772161"), N("1436697831295441"), N("60977817398996785"), N("7156857700403137441"),
        N("1791562810662585767521"), N("87674969936234821377601"),
        // Strong Lucas pseudoprimes (Selfridge's parameters).
        N("5459"), N("5777"), N("10877"), N("16109"), N("18971"), N("22499"), N("24569"), N("25199"),
        N("40309"), N("58519"), N("75077"), N("97439"), N("100127"), N("113573"), N("115639"), N("130139"),
        // Squares of primes, and a prime times a large prime.
        N("340282366920938463463374607431768211457") * N("340282366920938463463374607431768211457"),
        N("18446744073709551557") * N("18446744073709551533"),
    };
    for (const char* k : {"1000000", "10000000000", "1000000000000000000"}) corpus.push_back(Chernick(k));
    corpus.push_back(TwoPrimesOneModF(Mpz("1000000000000000000000000000000000000000")));
    corpus.push_back(TwoPrimesOneModF(Mpz("340282366920938463463374607431768211456")));
    return corpus;
}

TEST(ProveComposites, NeverProvenByTheTheorems) {
    for (const Nat& n : Corpus()) {
        if (n.IsEven() || n < Nat(5)) continue;
        SCOPED_TRACE(n.ToDecimal());
        const Mpz mn = vtest::ToMpz(n);
        Mpz nm1, np1;
        mpz_sub_ui(nm1, mn, 1);
        mpz_add_ui(np1, mn, 1);
        if (mpz_sizeinbase(mn, 10) > 60) continue;   // beyond the test's own factoring
        const std::vector<Nat> minus = PrimesOf(nm1), plus = PrimesOf(np1);
        EXPECT_NE(modern::ProveByNMinus1(n, minus), ProofOutcome::Prime);
        EXPECT_NE(modern::ProveByNPlus1(n, plus), ProofOutcome::Prime);
        EXPECT_NE(modern::ProveByBoth(n, minus, plus), ProofOutcome::Prime);
    }
}

TEST(ProveComposites, NeverProvenByProve) {
    modern::NoPoll poll;
    modern::ProveOptions options;
    options.seconds = 5;
    options.threads = 2;
    for (const Nat& n : Corpus()) {
        SCOPED_TRACE(n.ToDecimal());
        const modern::Verdict v = modern::Prove(n, poll, options);
        EXPECT_EQ(v.certainty, modern::Certainty::Composite) << v.how;
    }
}

// ---------------------------------------------------------------------------
// Prove() as the pipeline calls it
// ---------------------------------------------------------------------------

Nat NextPrime(const Nat& from) {
    Mpz v = vtest::ToMpz(from);
    mpz_nextprime(v, v);
    return vtest::FromMpzNat(v);
}

TEST(Prove, ProvesPrimesOfManySizes) {
    struct Case {
        const char* what;
        Nat n;
    };
    const Case cases[] = {
        {"next prime after 2^64", NextPrime(Nat(1) << 64)},
        {"2^89-1", (Nat(1) << 89) - Nat(1)},
        {"2^127-1", (Nat(1) << 127) - Nat(1)},
        {"next prime after 10^37", NextPrime(Nat::Pow(Nat(10), 37))},
        {"next prime after 10^49", N("10000000000000000000000000000000000000000000000009")},
        {"a 60-digit prime", NextPrime(N("271828182845904523536028747135266249775724709369995957496696"))},
        {"2^521-1", (Nat(1) << 521) - Nat(1)},
        // Thousands of digits: only one side can conclude, and only it is checked.
        {"2^4423-1 (N+1)", (Nat(1) << 4423) - Nat(1)},
        {"3*2^3912+1 (N-1)", Nat(3) * (Nat(1) << 3912) + Nat(1)},
    };
    modern::NoPoll poll;
    modern::ProveOptions options;
    options.seconds = 120;   // generous: a loaded machine must not turn a proof into "probable"
    options.threads = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const modern::Verdict v = modern::Prove(c.n, poll, options);
        EXPECT_EQ(v.certainty, modern::Certainty::Proven) << v.how;
        EXPECT_TRUE(v.how == "N-1" || v.how == "N+1" || v.how == "N^2-1") << v.how;
    }
}

TEST(Prove, SmallNumbersAreDecidedByBpsw) {
    modern::NoPoll poll;
    EXPECT_EQ(modern::Prove(Nat(1000003), poll).certainty, modern::Certainty::Proven);
    EXPECT_EQ(modern::Prove(Nat(1000003), poll).how, "BPSW below 2^64");
    EXPECT_EQ(modern::Prove(N("18446744073709551557"), poll).certainty, modern::Certainty::Proven);
    EXPECT_EQ(modern::Prove(N("3825123056546413051"), poll).certainty, modern::Certainty::Composite);
    EXPECT_EQ(modern::Prove(Nat(1), poll).certainty, modern::Certainty::Composite);
}

// A prime whose N - 1 and N + 1 need ECM: with no time or a poll that says
// stop it stays probable, never composite and never proven.
TEST(Prove, NoBudgetLeavesAProbablePrime) {
    // nextprime(10^100): N - 1 = 2 3 334667 c94, N + 1 = 4 17 p98.
    const Nat n = Nat::Pow(Nat(10), 100) + Nat(267);
    modern::ProveOptions options;
    options.threads = 2;
    options.seconds = 0;
    modern::NoPoll never;
    const modern::Verdict no_time = modern::Prove(n, never, options);
    EXPECT_EQ(no_time.certainty, modern::Certainty::Probable);
    options.seconds = 60;
    modern::CountdownPoll stop(0);
    const modern::Verdict stopped = modern::Prove(n, stop, options);
    EXPECT_EQ(stopped.certainty, modern::Certainty::Probable);
    if (stopped.certainty == modern::Certainty::Probable) {
        EXPECT_EQ(stopped.how, "BPSW");
    }
}

// A poll that says stop once a wall-clock time has passed, as the command
// line's deadline does.
class ClockPoll final : public modern::Poll {
public:
    explicit ClockPoll(double seconds)
        : until_(std::chrono::steady_clock::now() +
                 std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds))) {}
    bool Check() override { return std::chrono::steady_clock::now() >= until_; }

private:
    std::chrono::steady_clock::time_point until_;
};

// The proof's own budget and the caller's stop both end it within
// milliseconds, even in the middle of the powers of a prime of thousands of
// digits, and it then says probable, never composite. A generous bound: a
// correctness check, not a speed test.
TEST(Prove, EndsSoonAfterItsBudgetOrTheCallersStop) {
    struct Case {
        const char* what;
        Nat n;
        double budget;     // the proof's own seconds
        double stopAfter;  // when the caller's poll says stop
    };
    const Nat mersenne4423 = (Nat(1) << 4423) - Nat(1);
    const Nat proth3912 = Nat(3) * (Nat(1) << 3912) + Nat(1);
    const Nat mersenne9689 = (Nat(1) << 9689) - Nat(1);
    const Case cases[] = {
        {"2^4423-1, own budget", mersenne4423, 0.01, 1e9},
        {"2^4423-1, caller's stop", mersenne4423, 60, 0.01},
        {"3*2^3912+1, own budget", proth3912, 0.01, 1e9},
        {"2^9689-1, caller's stop", mersenne9689, 60, 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        modern::ProveOptions options;
        options.seconds = c.budget;
        options.threads = 1;
        options.bpsw_passed = true;
        ClockPoll poll(c.stopAfter);
        const auto start = std::chrono::steady_clock::now();
        const modern::Verdict v = modern::Prove(c.n, poll, options);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(took, std::min(c.budget, c.stopAfter) + 0.5 * testsupport::TimeScale());
        EXPECT_EQ(v.certainty, modern::Certainty::Probable) << v.how;
    }
}

}  // namespace
