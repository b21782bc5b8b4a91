// The modern methods' one prime sieve, against GMP's next prime: the table
// below 2^20, ranges that start and end on primes, on composites, on segment
// borders and on nothing, and a stream far from zero.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "factor/modern/primesieve.h"
#include "tests/support/gmp_convert.h"

namespace {

using modern::PrimeStream;

// The primes in [from, to) by GMP.
std::vector<std::uint64_t> GmpPrimes(std::uint64_t from, std::uint64_t to) {
    std::vector<std::uint64_t> primes;
    vtest::Mpz p;
    // mpz_nextprime returns a prime strictly greater than its argument, so the search starts one
    // below from, and from itself is found when it is prime: from = 7 starts at 6 and yields 7.
    // Zero is kept as it is, since 0 - 1 would wrap to 2^64 - 1.
    mpz_set_ui(p, from == 0 ? 0 : from - 1);
    for (;;) {
        mpz_nextprime(p, p);
        const std::uint64_t value = mpz_get_ui(p);
        if (value >= to) break;
        primes.push_back(value);
    }
    return primes;
}

// Drains a stream into a list. Next() marks the end with 0, which is no prime, and one more call
// after that checks that the end mark repeats.
std::vector<std::uint64_t> Streamed(std::uint64_t from, std::uint64_t to) {
    std::vector<std::uint64_t> primes;
    PrimeStream stream(from, to);
    for (std::uint64_t p = stream.Next(); p != 0; p = stream.Next()) primes.push_back(p);
    EXPECT_EQ(stream.Next(), 0u) << "stays done";
    return primes;
}

TEST(PrimeTable, ThePrimesBelow2To20) {
    const std::vector<std::uint32_t>& table = modern::PrimeTable();
    ASSERT_EQ(table.size(), 82025u);
    EXPECT_EQ(&table, &modern::PrimeTable()) << "made once";
    const std::vector<std::uint64_t> want = GmpPrimes(0, modern::kPrimeTableLimit);
    // The four-iterator form also fails on different lengths, and it compares the 32-bit entries
    // with the 64-bit ones, which vector equality would not accept.
    EXPECT_TRUE(std::equal(table.begin(), table.end(), want.begin(), want.end()));
}

TEST(PrimeStream, RangesAgainstGmp) {
    const std::uint64_t segment = 2 * PrimeStream::kSegmentOdds;  // numbers per segment
    struct Range {
        const char* name;
        std::uint64_t from, to;
    };
    // The bounds are half-open: 24 to 29 holds no prime because 29 is excluded. The range 48 to
    // 170 contains 49, 121 and 169, composites whose only prime factor is 7, 11 or 13.
    const Range ranges[] = {
        {"empty", 10, 10},
        {"backwards", 20, 10},
        {"nothing below 2", 0, 2},
        {"just 2", 0, 3},
        {"2 and 3", 2, 4},
        {"from a prime to a prime (to excluded)", 7, 13},
        {"no prime inside", 24, 29},
        {"squares of base primes", 48, 170},
        {"across one segment border", segment - 1000, segment + 1000},
        {"exactly one segment from 3", 3, 3 + segment},
        {"several segments", 0, 3 * segment + 17},
        {"a gap at 10^12", 1000000000000ull - 5000, 1000000000000ull + 5000},
        {"below 2^40", (1ull << 40) - 3000, 1ull << 40},
    };
    for (const Range& r : ranges) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Streamed(r.from, r.to), r.from < r.to ? GmpPrimes(r.from, r.to) : std::vector<std::uint64_t>{});
    }
}

TEST(PrimeStream, RandomRangesAgainstGmp) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (int c = 0; c < vtest::Cases(40); ++c) {
        const int bits = 2 + static_cast<int>(rng.Below(40));
        // Drawing the bit length first gives small and large starts alike. At least 2 bits keeps
        // the shift below 64, where it would be undefined.
        const std::uint64_t from = rng.Engine()() >> (64 - bits);
        const std::uint64_t to = from + rng.Below(c % 4 == 0 ? 1000000 : 20000);
        SCOPED_TRACE(std::to_string(from) + " .. " + std::to_string(to));
        ASSERT_EQ(Streamed(from, to), GmpPrimes(from, to));
    }
}

TEST(PrimesBelow, TheListUpToTheLimit) {
    EXPECT_TRUE(modern::PrimesBelow(2).empty());
    EXPECT_EQ(modern::PrimesBelow(3), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(modern::PrimesBelow(30), (std::vector<std::uint32_t>{2, 3, 5, 7, 11, 13, 17, 19, 23, 29}));
    // The limit is excluded even when it is prime, so 29 leaves 23 as the last entry.
    EXPECT_EQ(modern::PrimesBelow(29).back(), 23u);
}

}  // namespace
