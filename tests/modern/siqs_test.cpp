// The quadratic sieve splits balanced semiprimes of 30 to 50 digits (primes
// made by GMP from a fixed seed), finds the same factor at every thread count,
// stops when asked, and leaves primes and small numbers alone.
#include <gtest/gtest.h>
#include <gmp.h>

#include <cstdlib>
#include <string>

#include "factor/modern/siqs.h"
#include "tests/support/gmp_primes.h"

namespace {

using modern::Nat;

std::uint64_t SeedFromEnv() {
    const char* s = std::getenv("VEXOLAN_SEED");
    return s ? std::strtoull(s, nullptr, 10) : 7;
}

struct Semiprime {
    Nat n, p, q;
};

Semiprime MakeSemiprime(gmp_randstate_t state, int digits) {
    const Nat p = *Nat::FromDecimal(vtest::RandomPrimeDecimal(state, digits / 2));
    const Nat q = *Nat::FromDecimal(vtest::RandomPrimeDecimal(state, digits - digits / 2));
    return {p * q, p, q};
}

class Siqs : public ::testing::Test {
protected:
    void SetUp() override {
        gmp_randinit_default(state_);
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
        ASSERT_TRUE(f.has_value()) << s.n.ToDecimal();
        EXPECT_TRUE(*f == s.p || *f == s.q) << s.n.ToDecimal() << " gave " << f->ToDecimal();
        EXPECT_GT(stats.full + stats.combined, stats.factor_base);
    }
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
    EXPECT_TRUE((n % *one).IsZero());
}

TEST_F(Siqs, StopsWhenThePollSaysSo) {
    const Semiprime s = MakeSemiprime(state_, 50);
    modern::CountdownPoll poll(2);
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
        EXPECT_TRUE((n % *f).IsZero() && !f->IsOne() && *f != n) << c.n << " gave " << f->ToDecimal();
    }
    // A prime of 31 digits cannot be split.
    EXPECT_FALSE(modern::SiqsFactor(*Nat::FromDecimal("1000000000000000000000000000057"), 2, poll)
                     .has_value());
}

}  // namespace
