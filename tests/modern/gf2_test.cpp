// Null space over GF(2): random sparse matrices with more columns than rows,
// and matrices with planted dependencies; every dependency returned is checked
// by adding its columns back up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>

#include "factor/modern/gf2.h"

namespace {

using Columns = std::vector<std::vector<std::uint32_t>>;
using modern::NullSpaceGF2;

std::uint64_t SeedFromEnv() {
    const char* s = std::getenv("VEXOLAN_SEED");
    return s ? std::strtoull(s, nullptr, 10) : 20261223;
}

// The sum of the chosen columns has no odd row.
bool SumsToZero(const Columns& cols, std::uint32_t rows, const std::vector<std::uint32_t>& dep) {
    std::vector<int> parity(rows, 0);
    for (std::uint32_t j : dep)
        for (std::uint32_t r : cols[j]) parity[r] ^= 1;
    for (int p : parity)
        if (p) return false;
    return true;
}

Columns RandomSparse(std::mt19937_64& rng, std::uint32_t rows, std::uint32_t count, int weight) {
    Columns cols(count);
    for (auto& c : cols)
        for (int k = 0; k < weight; ++k) c.push_back(static_cast<std::uint32_t>(rng() % rows));
    return cols;
}

TEST(NullSpaceGF2, ExcessColumnsGiveCheckedDependencies) {
    const std::uint64_t seed = SeedFromEnv();
    SCOPED_TRACE("VEXOLAN_SEED=" + std::to_string(seed));
    std::mt19937_64 rng(seed);
    struct Case { std::uint32_t rows, extra; int weight; };
    for (const Case c : {Case{10, 5, 3}, Case{64, 10, 5}, Case{65, 20, 7}, Case{300, 40, 12},
                         Case{1000, 70, 15}}) {
        const Columns cols = RandomSparse(rng, c.rows, c.rows + c.extra, c.weight);
        const auto deps = NullSpaceGF2(cols, c.rows, 1000);
        EXPECT_GE(deps.size(), std::min<std::size_t>(c.extra, 64)) << "rows " << c.rows;
        std::set<std::vector<std::uint32_t>> distinct(deps.begin(), deps.end());
        EXPECT_EQ(distinct.size(), deps.size());
        for (const auto& d : deps) {
            ASSERT_FALSE(d.empty());
            EXPECT_TRUE(SumsToZero(cols, c.rows, d)) << "rows " << c.rows;
        }
    }
}

TEST(NullSpaceGF2, LargeMatricesAreFilteredAndGoToBlockLanczos) {
    const std::uint64_t seed = SeedFromEnv() + 7;
    SCOPED_TRACE("VEXOLAN_SEED=" + std::to_string(seed));
    std::mt19937_64 rng(seed);
#ifdef VEXOLAN_SANITIZED
    const std::uint32_t rows = 2500;
#else
    const std::uint32_t rows = 12000;
#endif
    // As the sieve makes them: most entries among the small primes, a few
    // rare ones (which leave rows of weight one, two and three to filter),
    // more columns than rows.
    Columns cols(rows + 400);
    for (auto& c : cols) {
        for (int k = 0; k < 10; ++k) c.push_back(static_cast<std::uint32_t>(rng() % 200));
        for (int k = 0; k < 6; ++k) c.push_back(static_cast<std::uint32_t>(rng() % rows));
    }
    modern::GF2Stats stats;
    const auto deps = NullSpaceGF2(cols, rows, 64, &stats);
    EXPECT_TRUE(stats.lanczos);
    EXPECT_LT(stats.reduced_columns, cols.size());
    EXPECT_GT(stats.reduced_columns, stats.reduced_rows);
    ASSERT_GE(deps.size(), 20u);
    std::set<std::vector<std::uint32_t>> distinct(deps.begin(), deps.end());
    EXPECT_EQ(distinct.size(), deps.size());
    for (const auto& d : deps) {
        ASSERT_FALSE(d.empty());
        EXPECT_TRUE(SumsToZero(cols, rows, d));
    }
}

TEST(NullSpaceGF2, PlantedDependencyAmongIndependentColumnsIsFound) {
    // Unit columns are independent; a last column equal to the sum of three of
    // them makes exactly one dependency, which must be those four.
    const std::uint32_t rows = 50;
    Columns cols;
    for (std::uint32_t r = 0; r < rows; ++r) cols.push_back({r});
    cols.push_back({7, 19, 42});
    const auto deps = NullSpaceGF2(cols, rows, 10);
    ASSERT_EQ(deps.size(), 1u);
    EXPECT_EQ(deps[0], (std::vector<std::uint32_t>{7, 19, 42, 50}));
}

TEST(NullSpaceGF2, SingletonRowsDropTheirColumns) {
    // Row 5 meets column 2 only, so column 2 is in no dependency; columns 0
    // and 1 are equal (a repeated row index cancels).
    const Columns cols = {{1, 2}, {2, 1, 3, 3}, {1, 5}};
    const auto deps = NullSpaceGF2(cols, 6, 10);
    ASSERT_EQ(deps.size(), 1u);
    EXPECT_EQ(deps[0], (std::vector<std::uint32_t>{0, 1}));
}

TEST(NullSpaceGF2, EmptyColumnIsADependencyOfItsOwn) {
    const Columns cols = {{0}, {}, {1}};
    const auto deps = NullSpaceGF2(cols, 2, 10);
    ASSERT_EQ(deps.size(), 1u);
    EXPECT_EQ(deps[0], (std::vector<std::uint32_t>{1}));
}

}  // namespace
