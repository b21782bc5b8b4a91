// The quadratic sieve splits balanced semiprimes of 30 to 60 digits (primes
// made by GMP from a fixed seed), finds the same factor at every thread count,
// stops when asked, and leaves primes and small numbers alone; the factors
// that resieving and the buckets find in g(x) are those that plain division
// finds; a run resumed from its saved relations finds the factor of the run
// it continues.
#include <gtest/gtest.h>
#include <gmp.h>

#include <cstdlib>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "factor/modern/siqs.h"
#include "tests/support/gmp_primes.h"

namespace {

using modern::Nat;

// Without the variable the seed is 7. Text that does not start with a number becomes 0, since
// strtoull returns 0 when it converts nothing.
std::uint64_t SeedFromEnv() {
    const char* s = std::getenv("VEXOLAN_SEED");
    return s ? std::strtoull(s, nullptr, 10) : 7;
}

// The two primes are kept beside their product so that a test can check a returned factor against
// them and not only by division.
struct Semiprime {
    Nat n, p, q;
};

// For an odd digit count q is asked for with the extra digit: 31 gives 15 and 16. GMP's state type
// is an array, so the call advances the caller's generator and the next semiprime differs. The
// separate statements fix the order of the draws, p before q, which keeps a seed reproducible.
Semiprime MakeSemiprime(gmp_randstate_t state, int digits) {
    const Nat p = *Nat::FromDecimal(vtest::RandomPrimeDecimal(state, digits / 2));
    const Nat q = *Nat::FromDecimal(vtest::RandomPrimeDecimal(state, digits - digits / 2));
    return {p * q, p, q};
}

// GoogleTest builds a new fixture for each test, so each one starts its generator from the same
// seed, and its numbers do not depend on which tests ran before it.
class Siqs : public ::testing::Test {
protected:
    void SetUp() override {
        gmp_randinit_default(state_);
        // The cast drops the upper half of a 64-bit seed where unsigned long has 32 bits, as on
        // Windows.
        gmp_randseed_ui(state_, static_cast<unsigned long>(seed_));
    }
    void TearDown() override { gmp_randclear(state_); }
    std::uint64_t seed_ = SeedFromEnv();
    gmp_randstate_t state_;
};

TEST_F(Siqs, SplitsBalancedSemiprimes) {
    SCOPED_TRACE("VEXOLAN_SEED=" + std::to_string(seed_));
    for (int digits : {30, 36, 40, 46, 50}) {
        const Semiprime s = MakeSemiprime(state_, digits);
        modern::NoPoll poll;
        modern::SiqsStats stats;
        const auto f = modern::SiqsFactor(s.n, 4, poll, 1, &stats);
        // The check has to be fatal, because the next line dereferences the result.
        ASSERT_TRUE(f.has_value()) << s.n.ToDecimal();
        EXPECT_TRUE(*f == s.p || *f == s.q) << s.n.ToDecimal() << " gave " << f->ToDecimal();
        // With more relations than primes in the base, the exponent vectors modulo 2 must be
        // linearly dependent, and such a dependency is what yields a square on both sides.
        EXPECT_GT(stats.full + stats.combined, stats.factor_base);
    }
}

TEST_F(Siqs, SplitsFortyFiftyAndSixtyDigitsWithTheirStatistics) {
    SCOPED_TRACE("VEXOLAN_SEED=" + std::to_string(seed_));
#ifdef VEXOLAN_SANITIZED
    const int sizes[] = {40, 50};
#else
    const int sizes[] = {40, 50, 60};
#endif
    for (int digits : sizes) {
        const Semiprime s = MakeSemiprime(state_, digits);
        modern::NoPoll poll;
        modern::SiqsStats stats;
        const auto f = modern::SiqsFactor(s.n, 1, poll, 1, &stats);
        ASSERT_TRUE(f.has_value()) << s.n.ToDecimal();
        EXPECT_TRUE(*f == s.p || *f == s.q) << s.n.ToDecimal() << " gave " << f->ToDecimal();
        // A dependency splits a semiprime only about half the time, so the run must gather at
        // least 64 relations beyond the size of the base, leaving many dependencies to try.
        EXPECT_GE(stats.full + stats.combined, stats.factor_base + 64) << digits;
        // More columns than rows guarantees a nonzero solution of the linear system. The rows may
        // be fewer than the base primes, never more.
        EXPECT_GT(stats.matrix_columns, stats.matrix_rows) << digits;
        EXPECT_LE(stats.matrix_rows, stats.factor_base) << digits;
        EXPECT_GT(stats.candidates, stats.full) << digits;
    }
}

TEST_F(Siqs, SameFactorAtOneAndEightThreadsWithDoubleLargePrimes) {
#ifdef VEXOLAN_SANITIZED
    GTEST_SKIP() << "a 60-digit sieve twice is too slow under the sanitizers";
#endif
    SCOPED_TRACE("VEXOLAN_SEED=" + std::to_string(seed_));
    const Semiprime s = MakeSemiprime(state_, 60);
    modern::NoPoll poll;
    modern::SiqsStats one_stats, eight_stats;
    const auto one = modern::SiqsFactor(s.n, 1, poll, 5, &one_stats);
    const auto eight = modern::SiqsFactor(s.n, 8, poll, 5, &eight_stats);
    ASSERT_TRUE(one.has_value() && eight.has_value()) << s.n.ToDecimal();
    EXPECT_EQ(one->ToDecimal(), eight->ToDecimal());
    // This and the next check make sure that the double large prime path was really taken;
    // otherwise the comparison of the two runs would say nothing about it.
    EXPECT_GT(one_stats.dlp_bound, 0u);
    EXPECT_GT(one_stats.combined, 0u);
    // Equal factors alone are weak evidence, as a semiprime has just two to choose from. Equal
    // relation counts show that both runs collected the same amount of work.
    EXPECT_EQ(one_stats.full, eight_stats.full);
    EXPECT_EQ(one_stats.combined, eight_stats.combined);
}

// g(x) at random positions of a polynomial, divided by every base prime with
// GMP, against what the sieve finds by bucket records, resieving (mode 1) or
// the test by roots (mode 2).
TEST_F(Siqs, ResievingAndBucketsAgreeWithPlainDivision) {
    SCOPED_TRACE("VEXOLAN_SEED=" + std::to_string(seed_));
    const Semiprime s = MakeSemiprime(state_, 62);  // large enough for bucket primes
    std::mt19937_64 rng(seed_);
    for (int mode : {1, 2}) {
        // The first probe passes no positions. It serves only to learn the interval length and the
        // base primes, from which the positions are then drawn.
        const auto first = modern::SiqsProbe(s.n, 3, 0, {}, mode);
        ASSERT_GT(first.interval, 0u);
        ASSERT_GT(first.primes.back(), 32768u) << "no prime above the block";
        const std::uint32_t bucketed = 8192;  // a quarter block: from here up through the buckets
        // A set keeps the positions distinct and hands them over in ascending order. The filling
        // loop ends only if the interval holds at least 400 positions.
        std::set<std::uint32_t> chosen;
        while (chosen.size() < 400) chosen.insert(static_cast<std::uint32_t>(rng() % first.interval));
        const std::vector<std::uint32_t> positions(chosen.begin(), chosen.end());
        for (std::uint64_t item : {0u, 1u}) {
            const auto probe = modern::SiqsProbe(s.n, 3, item, positions, mode);
            // This stands before mpz_inits, so a fatal failure here leaves no GMP numbers
            // unreleased. The checks after it are non-fatal, and the loop still reaches
            // mpz_clears.
            ASSERT_EQ(probe.divisors.size(), positions.size());
            mpz_t a, b, kn, y, g, r;
            mpz_inits(a, b, kn, y, g, r, nullptr);
            mpz_set_str(a, probe.a.ToDecimal().c_str(), 10);
            mpz_set_str(b, probe.b.ToDecimal().c_str(), 10);
            // The probe gives the magnitude of b and its sign separately, so the sign is put back
            // here.
            if (probe.b_negative) mpz_neg(b, b);
            mpz_set_str(kn, s.n.ToDecimal().c_str(), 10);
            mpz_mul_ui(kn, kn, probe.k);
            std::size_t with_large = 0;
            for (std::size_t c = 0; c < positions.size(); ++c) {
                // Position m is x = 0, and lower positions are negative: with m = 100, position 30
                // gives x = -70. Both values are made signed before subtracting, as an unsigned
                // difference would wrap.
                const long x = static_cast<long>(positions[c]) - static_cast<long>(probe.m);
                mpz_mul_si(y, a, x);
                mpz_add(y, y, b);
                mpz_mul(g, y, y);
                mpz_sub(g, g, kn);
                // g(x) = ((ax + b)^2 - kn) / a. mpz_divexact is correct only when the division
                // leaves no remainder, which holds when b^2 and kn are congruent modulo a.
                mpz_divexact(g, g, a);
                std::vector<std::uint32_t> want;
                // What is collected are indices into the base, not primes, in ascending order and
                // once each even if a higher power divides. Index 0 is left out, so the probe must
                // not report it either.
                for (std::uint32_t i = 1; i < probe.primes.size(); ++i)
                    if (mpz_divisible_ui_p(g, probe.primes[i])) want.push_back(i);
                EXPECT_EQ(probe.divisors[c], want) << "mode " << mode << " item " << item << " position "
                                                   << positions[c];
                // The last index belongs to the largest dividing prime, as the base ascends. The
                // test for empty must come first, since back() on an empty vector is undefined.
                with_large += !want.empty() && probe.primes[want.back()] > bucketed;
            }
            EXPECT_GT(with_large, 0u) << "no bucket prime was met";
            mpz_clears(a, b, kn, y, g, r, nullptr);
        }
    }
}

TEST_F(Siqs, ResumedRunFindsTheFactorOfTheWholeRun) {
    SCOPED_TRACE("VEXOLAN_SEED=" + std::to_string(seed_));
    const Semiprime s = MakeSemiprime(state_, 48);
    modern::NoPoll poll;
    std::ostringstream whole_text;
    modern::SiqsStats whole_stats;
    modern::SiqsRun whole;
    whole.save = &whole_text;
    whole.stats = &whole_stats;
    const auto expected = modern::SiqsFactor(s.n, 2, poll, whole);
    ASSERT_TRUE(expected.has_value());
    const std::string text = whole_text.str();
    // rfind with position 0 can match only at the start, so this checks that the text begins with
    // the header.
    ASSERT_EQ(text.rfind("vexolan siqs relations 1\n", 0), 0u);

    // Cut the text in the middle of an item, as an interruption would.
    std::size_t cut = text.size() / 2;
    while (text.compare(cut, 3, "\nE ") == 0 || text[cut] != '\n') ++cut;
    // The newline at the cut is included, so the head ends with a whole line, and the line that
    // would have followed is not an E line.
    const std::string head = text.substr(0, cut + 1);
    std::size_t complete = 0;
    // Each line starting with E counts as one complete item. Lines after the last of them belong
    // to an item that was cut off, and the resumed run must not count it.
    for (std::size_t at = head.find("\nE "); at != std::string::npos; at = head.find("\nE ", at + 1)) ++complete;
    ASSERT_GT(complete, 0u);

    for (int threads : {1, 3}) {
        // Reading uses up the stream, so each thread count gets a new one over the same head. The
        // whole run used 2 threads; resuming with 1 and 3 shows that the count may change in
        // between.
        std::istringstream in(head);
        std::ostringstream more;
        modern::SiqsStats stats;
        modern::SiqsRun resumed;
        resumed.resume = &in;
        resumed.save = &more;
        resumed.stats = &stats;
        const auto f = modern::SiqsFactor(s.n, threads, poll, resumed);
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(f->ToDecimal(), expected->ToDecimal()) << threads << " threads";
        EXPECT_EQ(stats.resumed_items, complete);
        EXPECT_EQ(stats.resume_rejected, 0u);
        // An equal total shows that no full relation was lost or counted twice where the saved
        // items meet the new ones.
        EXPECT_EQ(stats.full, whole_stats.full);
        // The new items continue the text: no second header.
        EXPECT_EQ(more.str().find("vexolan"), std::string::npos);
    }

    // The whole text again with one relation tampered with: that line alone
    // is dropped, and the run still ends with a factor.
    std::string tampered = text;
    // Skipping three characters passes the newline, the F and the space, so the first value of
    // that line gains a leading digit: 25 would become 125.
    tampered.insert(tampered.find("\nF ") + 3, "1");
    std::istringstream in(tampered);
    modern::SiqsStats stats;
    modern::SiqsRun again;
    again.resume = &in;
    again.stats = &stats;
    const auto f = modern::SiqsFactor(s.n, 1, poll, again);
    ASSERT_TRUE(f.has_value());
    // Either prime is accepted here, because dropping a relation may change which dependency
    // succeeds first.
    EXPECT_TRUE(*f == s.p || *f == s.q);
    EXPECT_EQ(stats.resume_rejected, 1u);

    // Relations of another number are not taken.
    const Semiprime other = MakeSemiprime(state_, 48);
    std::istringstream foreign(text);
    modern::SiqsStats other_stats;
    modern::SiqsRun elsewhere;
    elsewhere.resume = &foreign;
    elsewhere.stats = &other_stats;
    const auto g = modern::SiqsFactor(other.n, 1, poll, elsewhere);
    ASSERT_TRUE(g.has_value());
    EXPECT_TRUE(*g == other.p || *g == other.q);
    // The saved text is well formed but belongs to s.n, so nothing is resumed and the factor of
    // the other number comes from new sieving.
    EXPECT_EQ(other_stats.resumed_items, 0u);
}

TEST(SiqsProgress, TheLineAKeyShows) {
    // The percentage is cut, not rounded: 31,200 of 33,000 is 94.5 and shows as 94. The last
    // argument is in seconds, so 180 becomes 3 min.
    EXPECT_EQ(modern::SiqsProgressLine(31200, 33000, 12004, 19196, 180),
              "SIQS: 31,200 of 33,000 relations (fulls 12,004, from cycles 19,196), 94 %, ETA 3 min");
    // A negative time leaves the ETA out altogether, and 5 of 1,064, about 0.47 %, shows as 0 %.
    EXPECT_EQ(modern::SiqsProgressLine(5, 1064, 5, 0, -1), "SIQS: 5 of 1,064 relations (fulls 5, from cycles 0), 0 %");
    EXPECT_EQ(modern::SiqsProgressLine(10, 100, 4, 6, 42.4), "SIQS: 10 of 100 relations (fulls 4, from cycles 6), 10 %, ETA 42 s");
}

TEST_F(Siqs, SameFactorAtEveryThreadCount) {
    SCOPED_TRACE("VEXOLAN_SEED=" + std::to_string(seed_));
    // Three primes: which one comes out depends on the relations used, and
    // those must not depend on the threads.
    const Nat a = *Nat::FromDecimal(vtest::RandomPrimeDecimal(state_, 14));
    const Nat b = *Nat::FromDecimal(vtest::RandomPrimeDecimal(state_, 14));
    const Nat c = *Nat::FromDecimal(vtest::RandomPrimeDecimal(state_, 14));
    const Nat n = a * b * c;
    modern::NoPoll poll;
    const auto one = modern::SiqsFactor(n, 1, poll, 3);
    const auto eight = modern::SiqsFactor(n, 8, poll, 3);
    ASSERT_TRUE(one.has_value());
    ASSERT_TRUE(eight.has_value());
    EXPECT_EQ(one->ToDecimal(), eight->ToDecimal());
    // Only divisibility is asked for, since with three primes the factor may be one of them or the
    // product of two.
    EXPECT_TRUE((n % *one).IsZero());
}

TEST_F(Siqs, StopsWhenThePollSaysSo) {
    const Semiprime s = MakeSemiprime(state_, 50);
    modern::CountdownPoll poll(2);
    // A stopped run returns an empty result, the same answer that a prime gets in the edge cases
    // below.
    EXPECT_FALSE(modern::SiqsFactor(s.n, 2, poll).has_value());
}

TEST(SiqsEdges, SmallAndSpecialInputs) {
    modern::NoPoll poll;
    struct Case { const char* n; const char* factor; };
    for (const Case c : {Case{"1000000016000000063", "1000000007"},   // 40-bit-plus semiprime
                         Case{"1000000014000000049", "1000000007"},   // a square
                         Case{"2000000000000000000000000000014", "2"}}) {
        const auto f = modern::SiqsFactor(*Nat::FromDecimal(c.n), 1, poll);
        ASSERT_TRUE(f.has_value()) << c.n;
        const Nat n = *Nat::FromDecimal(c.n);
        // The factor must be a proper one: 1 and n itself also divide n but would split nothing.
        EXPECT_TRUE((n % *f).IsZero() && !f->IsOne() && *f != n) << c.n << " gave " << f->ToDecimal();
    }
    // A prime of 31 digits cannot be split.
    EXPECT_FALSE(modern::SiqsFactor(*Nat::FromDecimal("1000000000000000000000000000057"), 2, poll)
                     .has_value());
}

}  // namespace
