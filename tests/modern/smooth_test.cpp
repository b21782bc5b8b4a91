// The small prime divisors through the remainder tree, against a division
// by every prime: random numbers of every size with planted primes (at the
// ends of the range, repeated, at the leaves' edges), the bounds' edges, and
// the numbers made only of small primes that the tree exists for.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "factor/modern/smooth.h"
#include "platform/cpu.h"
#include "tests/modern/limb_support.h"

namespace {

using modern::Nat;

std::vector<std::uint64_t> Primes(std::uint64_t bound) {
    std::vector<bool> composite(bound + 1, false);
    std::vector<std::uint64_t> primes;
    for (std::uint64_t i = 2; i <= bound; ++i) {
        if (composite[i]) continue;
        primes.push_back(i);
        for (std::uint64_t j = i * i; j <= bound; j += i) composite[j] = true;
    }
    return primes;
}

// Every way the search runs: the tree, the lanes on the emulated
// instructions, and on IFMA where the processor has it.
std::vector<modern::Lanes52> Ways() {
    std::vector<modern::Lanes52> ways = {modern::Lanes52::Off, modern::Lanes52::Emulated};
    if (platform::HasAvx512Ifma())
        ways.push_back(modern::Lanes52::Ifma);
    else
        std::printf("[  NOTE    ] no IFMA here: the lanes run emulated only\n");
    return ways;
}

std::vector<std::uint64_t> ByEveryPrime(const Nat& n, const std::vector<std::uint64_t>& primes, std::uint64_t above,
                                        std::uint64_t bound) {
    std::vector<std::uint64_t> found;
    for (std::uint64_t p : primes)
        if (p > above && p <= bound && n.ModLimb(p) == 0) found.push_back(p);
    return found;
}

TEST(SmoothPart, RandomNumbersWithPlantedPrimes) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    const std::vector<std::uint64_t> primes = Primes(2000000);
    const std::size_t limbCounts[] = {1, 2, 3, 5, 9, 17, 52, 130, 260, 521};
    const std::vector<modern::Lanes52> ways = Ways();
    for (std::size_t limbs : limbCounts) {
        SCOPED_TRACE("limbs " + std::to_string(limbs));
        for (int round = 0; round < (limbs > 100 ? 1 : vtest::Cases(4) + 1); ++round) {
            const std::uint64_t bound = rng.Chance(0.5) ? 1000000 : 2000000;
            const std::uint64_t above = rng.Chance(0.5) ? 32749 : rng.Below(1000);
            Nat n(1);
            // Planted: the edges of the range and random ones, some repeated.
            std::vector<std::uint64_t> planted = {primes[rng.Below(primes.size())], 999983, 32771};
            if (bound == 2000000) planted.push_back(1999993);
            for (int k = 0; k < 20; ++k) planted.push_back(primes[rng.Below(primes.size())]);
            for (std::uint64_t p : planted)
                if (n.BitLength() + 21 < 64 * limbs) n *= Nat(p);
            if (n.BitLength() + 21 < 64 * limbs) n *= Nat(planted[0]);
            while (n.Size() < limbs) n = n * vtest::RandomNat(rng, 1) + Nat(rng.Engine()());
            if (rng.Chance(0.5)) n *= Nat(planted[1]);  // sometimes planted after the noise
            const std::vector<std::uint64_t> want = ByEveryPrime(n, primes, above, bound);
            for (modern::Lanes52 way : ways)
                ASSERT_EQ(modern::PrimeDivisorsBy(n, above, bound, way), want)
                    << modern::Lanes52Name(way) << ", above " << above << " bound " << bound << " n = " << n.ToDecimal();
        }
    }
}

// The product of all primes from 32,771 to 40,000 and to 10^5 (1,550 limbs,
// longer than the tree's top nodes): every one of them comes back, and only
// they.
TEST(SmoothPart, NumbersOfSmallPrimesOnly) {
    const std::vector<std::uint64_t> primes = Primes(1000000);
    for (std::uint64_t top : {40000ull, 100000ull}) {
        Nat n(1);
        std::vector<std::uint64_t> want;
        for (std::uint64_t p : primes)
            if (p > 32749 && p <= top) {
                n *= Nat(p);
                want.push_back(p);
            }
        for (modern::Lanes52 way : Ways())
            EXPECT_EQ(modern::PrimeDivisorsBy(n, 32749, 1000000, way), want)
                << "primes to " << top << ", " << modern::Lanes52Name(way);
    }
}

TEST(SmoothPart, EdgesOfTheRange) {
    struct Case {
        const char* name;
        Nat n;
        std::uint64_t above, bound;
        std::vector<std::uint64_t> want;
    };
    const Case cases[] = {
        {"the bound itself counts", Nat(999983) * Nat(7), 5, 999983, {7, 999983}},
        {"above itself does not", Nat(999983) * Nat(7), 7, 1000000, {999983}},
        {"one has none", Nat(1), 0, 1000000, {}},
        {"an empty range", Nat(6), 10, 10, {}},
        {"a prime beyond the bound", Nat(1000003), 0, 1000000, {}},
        {"a square", Nat(32771) * Nat(32771), 0, 1000000, {32771}},
        {"two, three, five", Nat(30), 0, 1000000, {2, 3, 5}},
    };
    for (modern::Lanes52 way : Ways())
        for (const Case& c : cases)
            EXPECT_EQ(modern::PrimeDivisorsBy(c.n, c.above, c.bound, way), c.want)
                << c.name << ", " << modern::Lanes52Name(way);
    // The largest primes of each bound, and the last pair of the lanes (the
    // odd primes to 2 * 10^6 are 148,932, the last pair whole; to 10^6
    // 78,497, 999,983 alone in the last).
    for (modern::Lanes52 way : Ways()) {
        EXPECT_EQ(modern::PrimeDivisorsBy(Nat(1999993) * Nat(1999969) * Nat(999983), 0, 2000000, way),
                  (std::vector<std::uint64_t>{999983, 1999969, 1999993}))
            << modern::Lanes52Name(way);
        EXPECT_EQ(modern::PrimeDivisorsBy(Nat(1999993) * Nat(1999969) * Nat(999983), 999983, 1999969, way),
                  (std::vector<std::uint64_t>{1999969}))
            << modern::Lanes52Name(way);
    }
    // The search takes the lanes where the instructions are in use, with
    // the same answer.
    const Nat mixed = Nat(3) * Nat(32771) * Nat(999983) * (Nat(1) << 700);
    EXPECT_EQ(modern::PrimeDivisors(mixed, 0, 1000000), (std::vector<std::uint64_t>{2, 3, 32771, 999983}));
    const std::vector<std::uint64_t> all = modern::PrimeDivisors(Nat(), 999900, 1000000);
    EXPECT_EQ(all, (std::vector<std::uint64_t>{999907, 999917, 999931, 999953, 999959, 999961, 999979, 999983}));
    EXPECT_EQ(modern::SmoothBoundFor(639), 0u);
    EXPECT_EQ(modern::SmoothBoundFor(1000), 1000000u);
    EXPECT_EQ(modern::SmoothBoundFor(16610), 1000000u);
    EXPECT_EQ(modern::SmoothBoundFor(33230), 2000000u);
}

}  // namespace
