// Pollard-Brent rho on known and random semiprimes of one limb, two limbs and
// more; every odd composite below 20,000 (short cycles, squares, batches that
// catch both primes at once); the budget and the poll.
#include <gtest/gtest.h>

#include <cstdio>

#include "factor/modern/rho.h"
#include "tests/modern/limb_support.h"

namespace {

using modern::Nat;
using vtest::Mpz;
using vtest::ToMpz;

Nat Dec(const char* text) { return *Nat::FromDecimal(text); }

// A random prime of about `bits` bits, from GMP.
Nat RandomPrime(vtest::Random& rng, unsigned bits) {
    const Nat start = vtest::RandomNat(rng, (bits + 63) / 64) >> (64 * ((bits + 63) / 64) - bits);
    Mpz p = ToMpz(start);
    mpz_setbit(p, bits - 1);
    mpz_nextprime(p, p);
    return vtest::FromMpzNat(p);
}

::testing::AssertionResult SplitsNontrivially(const Nat& n, const modern::RhoResult& found) {
    if (!found.factor) return ::testing::AssertionFailure() << "no factor of " << n.ToDecimal();
    const Nat& d = *found.factor;
    if (d <= Nat(1) || d >= n || !(n % d).IsZero())
        return ::testing::AssertionFailure() << d.ToDecimal() << " is not a proper divisor of " << n.ToDecimal();
    return ::testing::AssertionSuccess();
}

TEST(Rho, KnownSemiprimes) {
    struct Case {
        const char* n;
        const char* p;  // N = p q (p not always prime)
        const char* q;
    };
    const Case cases[] = {
        {"10403", "101", "103"},
        {"1000036000099", "1000003", "1000033"},
        {"18446743979220271189", "4294967279", "4294967291"},   // one limb, the two largest primes below 2^32
        {"147573952589676412927", "193707721", "761838257287"},  // 2^67-1, two limbs
        {"1208925819614629174706175", "3", "402975273204876391568725"},  // 2^80-1 has small factors too
        // Three limbs and more: a 30-bit prime beside a large one.
        {"1000000007000000000000000000000000000000000000000001000000007",
         "1000000007", "1000000000000000000000000000000000000000000000000001"},
    };
    modern::NoPoll never;
    modern::RhoOptions options;
    options.iterations = 1u << 26;
    for (const Case& c : cases) {
        const Nat n = Dec(c.n);
        ASSERT_EQ(Dec(c.p) * Dec(c.q), n) << "table entry " << c.n;
        const modern::RhoResult found = modern::PollardRho(n, options, never);
        ASSERT_TRUE(SplitsNontrivially(n, found)) << c.n;
        EXPECT_FALSE(found.stopped);
    }
}

TEST(Rho, RandomSemiprimesOnEveryPath) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    struct Shape {
        const char* name;
        unsigned smallBits, largeBits;
    };
    const Shape shapes[] = {
        {"one limb", 28, 32},
        {"one limb, unbalanced", 16, 44},
        {"two limbs", 30, 90},
        {"two limbs, balanced", 40, 64},
        {"three limbs", 30, 150},
        {"eight limbs", 28, 480},
        {"twenty limbs", 24, 1250},
    };
    modern::NoPoll never;
    modern::RhoOptions options;
    options.iterations = 1u << 26;
    for (const Shape& shape : shapes) {
        for (int round = 0; round < vtest::Cases(16) + 1; ++round) {
            const Nat p = RandomPrime(rng, shape.smallBits), q = RandomPrime(rng, shape.largeBits);
            const Nat n = p * q;
            const modern::RhoResult found = modern::PollardRho(n, options, never);
            ASSERT_TRUE(SplitsNontrivially(n, found)) << shape.name;
            EXPECT_TRUE(*found.factor == p || *found.factor == q) << shape.name;
        }
    }
}

// Tiny composites have short cycles modulo every prime at once: the batched
// gcd is N, and only the step-by-step repeat (or a new increment) splits them.
// A large batch makes that happen on almost every number.
TEST(Rho, EveryOddCompositeBelow20000) {
    std::vector<bool> composite(20000, false);
    for (std::size_t i = 2; i * i < composite.size(); ++i)
        if (!composite[i])
            for (std::size_t j = i * i; j < composite.size(); j += i) composite[j] = true;
    modern::NoPoll never;
    for (unsigned batch : {1u, 128u, 4096u}) {
        modern::RhoOptions options;
        options.batch = batch;
        options.iterations = 1u << 20;
        for (std::uint64_t n = 9; n < composite.size(); n += 2) {
            if (!composite[n]) continue;
            ASSERT_TRUE(SplitsNontrivially(Nat(n), modern::PollardRho(Nat(n), options, never))) << "batch " << batch;
        }
    }
}

// When one batch catches both primes (its gcd is N), the batch is repeated
// step by step from its start, which splits N without a new walk: most small
// semiprimes split on the first increment.
TEST(Rho, BacktrackSplitsWithoutRestart) {
    std::vector<std::uint64_t> primes;
    for (std::uint64_t p = 101; p < 400; p += 2) {
        bool prime = true;
        for (std::uint64_t d = 3; d * d <= p; d += 2) prime = prime && p % d != 0;
        if (prime) primes.push_back(p);
    }
    modern::NoPoll never;
    modern::RhoOptions options;
    options.batch = 4096;
    int semiprimes = 0, firstWalk = 0;
    for (std::size_t i = 0; i < primes.size(); ++i)
        for (std::size_t j = i + 1; j < primes.size(); ++j) {
            const Nat n(primes[i] * primes[j]);
            const modern::RhoResult found = modern::PollardRho(n, options, never);
            ASSERT_TRUE(SplitsNontrivially(n, found));
            ++semiprimes;
            firstWalk += found.restarts == 0;
        }
    std::printf("%d of %d split on the first walk\n", firstWalk, semiprimes);
    EXPECT_GE(firstWalk, semiprimes * 9 / 10);
}

TEST(Rho, SquaresAndPowersOfPrimes) {
    modern::NoPoll never;
    modern::RhoOptions options;
    options.iterations = 1u << 24;
    for (const char* text : {"1000014000049",                  // 1000007^2
                             "18446744030759878681",           // 4294967291^2
                             "1000000021000000147000000343"}) {  // 1000000007^3
        const Nat n = Dec(text);
        EXPECT_TRUE(SplitsNontrivially(n, modern::PollardRho(n, options, never))) << text;
    }
}

TEST(Rho, BudgetAndPoll) {
    modern::RhoOptions options;
    options.iterations = 50000;
    options.batch = 100;
    modern::NoPoll never;
    // A prime spends the budget (and one batch at most beyond it) and finds nothing.
    const Nat prime = Dec("170141183460469231731687303715884105727");
    modern::RhoResult found = modern::PollardRho(prime, options, never);
    EXPECT_FALSE(found.factor.has_value());
    EXPECT_GE(found.iterations, options.iterations);
    EXPECT_LE(found.iterations, options.iterations + options.batch);
    EXPECT_FALSE(found.stopped);
    // The poll stops it long before the budget.
    options.iterations = 1ull << 40;
    modern::CountdownPoll stopAtOnce(0);
    found = modern::PollardRho(prime, options, stopAtOnce);
    EXPECT_TRUE(found.stopped);
    EXPECT_FALSE(found.factor.has_value());
    EXPECT_LT(found.iterations, 1u << 24);
    // Numbers outside the walk's range.
    EXPECT_FALSE(modern::PollardRho(Nat(3), options, never).factor.has_value());
    EXPECT_EQ(*modern::PollardRho(Nat(1u << 20), options, never).factor, Nat(2));
    const std::uint64_t d = modern::PollardRho64(10403, 100000);
    EXPECT_TRUE(d == 101 || d == 103) << d;
    EXPECT_EQ(modern::PollardRho64(1000003, 10000), 0u);  // prime
}

}  // namespace
