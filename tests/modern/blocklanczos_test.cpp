// Block Lanczos on random sparse matrices: with planted dependencies among
// otherwise independent columns, and with more columns than rows as the
// sieve makes them. Every dependency returned is multiplied back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <set>

#include "factor/modern/blocklanczos.h"

namespace {

using Columns = std::vector<std::vector<std::uint32_t>>;

// Text that does not start with a number makes strtoull return 0, so the tests then run with seed
// 0, not with the default.
std::uint64_t SeedFromEnv() {
    const char* s = std::getenv("VEXOLAN_SEED");
    return s ? std::strtoull(s, nullptr, 10) : 20261225;
}

// Adds columns over GF(2): a row stays only if it occurs an odd number of times. For {5,2,5,7,5,2}
// the sorted runs are 2 twice, 5 three times and 7 once, which leaves {5,7}, in ascending order.
std::vector<std::uint32_t> Odd(std::vector<std::uint32_t> rows) {
    std::sort(rows.begin(), rows.end());
    std::vector<std::uint32_t> odd;
    for (std::size_t i = 0; i < rows.size();) {
        std::size_t j = i;
        while (j < rows.size() && rows[j] == rows[i]) ++j;
        if ((j - i) % 2) odd.push_back(rows[i]);
        i = j;
    }
    return odd;
}

// A column as the sieve makes them: a few entries among the first rows (the
// small primes, met by most relations) and the rest spread out.
std::vector<std::uint32_t> RandomColumn(std::mt19937_64& rng, std::uint32_t rows, int weight) {
    std::vector<std::uint32_t> c;
    for (int k = 0; k < weight; ++k) {
        // With weight 24, the draws k = 0 to 7 fall among the first 30 rows and the other 16
        // anywhere.
        const bool dense = k < weight / 3;
        c.push_back(static_cast<std::uint32_t>(rng() % (dense ? std::min<std::uint32_t>(rows, 30) : rows)));
    }
    // Rows drawn twice cancel here, so a column can end up with fewer entries than weight.
    return Odd(c);
}

// The entries of dep are indices into cols, so cols must be in the order the solver saw. An empty
// dep passes too, which is why the planted test rejects empty ones separately.
bool SumsToZero(const Columns& cols, std::uint32_t rows, const std::vector<std::uint32_t>& dep) {
    std::vector<int> parity(rows, 0);
    for (std::uint32_t j : dep)
        for (std::uint32_t r : cols[j]) parity[r] ^= 1;
    return std::find(parity.begin(), parity.end(), 1) == parity.end();
}

// The rank over GF(2) of the dependencies as vectors over the columns.
std::size_t Rank(const std::vector<std::vector<std::uint32_t>>& deps, std::size_t columns) {
    std::vector<std::vector<bool>> m;
    for (const auto& d : deps) {
        std::vector<bool> row(columns, false);
        for (std::uint32_t j : d) row[j] = true;
        m.push_back(row);
    }
    std::size_t rank = 0;
    // Gauss-Jordan elimination: the rows before rank already hold a pivot, and rank is also the
    // place for the next one.
    for (std::size_t c = 0; c < columns && rank < m.size(); ++c) {
        std::size_t p = rank;
        while (p < m.size() && !m[p][c]) ++p;
        if (p == m.size()) continue;
        std::swap(m[p], m[rank]);
        // On bools, != is addition over GF(2).
        for (std::size_t i = 0; i < m.size(); ++i)
            if (i != rank && m[i][c])
                for (std::size_t k = 0; k < columns; ++k) m[i][k] = m[i][k] != m[rank][k];
        ++rank;
    }
    return rank;
}

TEST(BlockLanczos, PlantedDependenciesAreFoundAndCheck) {
    const std::uint64_t seed = SeedFromEnv();
    SCOPED_TRACE("VEXOLAN_SEED=" + std::to_string(seed));
    std::mt19937_64 rng(seed);
    struct Case { std::uint32_t rows, independent, planted; };
#ifdef VEXOLAN_SANITIZED
    const Case cases[] = {{300, 250, 40}, {1200, 1100, 100}};
#else
    const Case cases[] = {{300, 250, 40}, {1200, 1100, 100}, {6000, 5900, 80}};
#endif
    for (const Case c : cases) {
        Columns cols;
        for (std::uint32_t j = 0; j < c.independent; ++j) cols.push_back(RandomColumn(rng, c.rows, 24));
        // Each planted column is the sum of three earlier ones.
        for (std::uint32_t j = 0; j < c.planted; ++j) {
            std::vector<std::uint32_t> sum;
            for (int k = 0; k < 3; ++k) {
                // Sources come from the independent columns only. If one is drawn twice it cancels
                // in Odd and leaves a copy of the third, which is still a dependency.
                const auto& src = cols[rng() % c.independent];
                sum.insert(sum.end(), src.begin(), src.end());
            }
            cols.push_back(Odd(sum));
        }
        std::shuffle(cols.begin(), cols.end(), rng);
        const auto deps = modern::BlockLanczos(cols, c.rows, seed);
        // At least half of the planted number, counted up to 64: 20 for 40 planted, 32 for 80 or
        // 100.
        ASSERT_GE(deps.size(), std::min<std::size_t>(c.planted, 64) / 2) << "rows " << c.rows;
        for (const auto& d : deps) {
            ASSERT_FALSE(d.empty());
            EXPECT_TRUE(SumsToZero(cols, c.rows, d)) << "rows " << c.rows;
        }
        // Full rank means that no dependency repeats another or is a sum of others.
        EXPECT_EQ(Rank(deps, cols.size()), deps.size()) << "rows " << c.rows;
    }
}

TEST(BlockLanczos, MoreColumnsThanRowsAsTheSieveMakesThem) {
    const std::uint64_t seed = SeedFromEnv() + 1;
    SCOPED_TRACE("VEXOLAN_SEED=" + std::to_string(seed));
    std::mt19937_64 rng(seed);
#ifdef VEXOLAN_SANITIZED
    const std::uint32_t rows = 2000;
#else
    const std::uint32_t rows = 20000;
#endif
    Columns cols;
    // With 100 columns more than rows, at least 100 independent dependencies must exist, whatever
    // the random entries are.
    for (std::uint32_t j = 0; j < rows + 100; ++j) cols.push_back(RandomColumn(rng, rows, 20));
    const auto deps = modern::BlockLanczos(cols, rows, seed);
    ASSERT_GE(deps.size(), 32u);
    for (const auto& d : deps) EXPECT_TRUE(SumsToZero(cols, rows, d));
    // This rules out repeats only, not sums of others as Rank does.
    std::set<std::vector<std::uint32_t>> distinct(deps.begin(), deps.end());
    EXPECT_EQ(distinct.size(), deps.size());
}

}  // namespace
