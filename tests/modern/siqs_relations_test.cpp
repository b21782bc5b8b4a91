// The sieve's relations: the large-prime cycle finder on hand-made and small
// random graphs against a brute-force count of the even subgraphs, the
// combination of partials into full relations, and the text form (round
// trip, a tampered line dropped alone, incomplete items and other headers).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>

#include "factor/modern/siqs_relations.h"

namespace {

using modern::Nat;
using modern::siqs::CycleFinder;
using modern::siqs::Relation;

std::uint64_t SeedFromEnv() {
    const char* s = std::getenv("VEXOLAN_SEED");
    return s ? std::strtoull(s, nullptr, 10) : 2512;
}

struct Edge {
    std::uint32_t u, v;
};

// The dimension of the cycle space by brute force: 2^d subsets of the edges
// give every large prime (every vertex but 1) an even degree.
int BruteForceDimension(const std::vector<Edge>& edges) {
    std::uint64_t even = 0;
    for (std::uint64_t set = 0; set < (std::uint64_t{1} << edges.size()); ++set) {
        std::map<std::uint32_t, int> degree;
        for (std::size_t e = 0; e < edges.size(); ++e)
            if (set >> e & 1) ++degree[edges[e].u], ++degree[edges[e].v];
        bool ok = true;
        for (const auto& [vertex, d] : degree) ok = ok && (vertex == 1 || d % 2 == 0);
        even += ok;
    }
    int d = 0;
    while ((std::uint64_t{1} << d) < even) ++d;
    EXPECT_EQ(std::uint64_t{1} << d, even);
    return d;
}

// Each built cycle gives every large prime an even degree, and the cycles are
// independent (their edge sets have full rank over GF(2)).
void CheckCycles(const std::vector<Edge>& edges, const std::vector<std::vector<std::uint32_t>>& cycles) {
    std::vector<std::uint64_t> rows;
    for (const auto& c : cycles) {
        std::map<std::uint32_t, int> degree;
        std::uint64_t mask = 0;
        for (std::uint32_t id : c) {
            ASSERT_LT(id, edges.size());
            EXPECT_FALSE(mask >> id & 1) << "edge " << id << " twice in one cycle";
            mask |= std::uint64_t{1} << id;
            ++degree[edges[id].u], ++degree[edges[id].v];
        }
        for (const auto& [vertex, d] : degree) {
            if (vertex != 1) {
                EXPECT_EQ(d % 2, 0) << "vertex " << vertex;
            }
        }
        rows.push_back(mask);
    }
    std::size_t rank = 0;
    for (int bit = 0; bit < 64; ++bit) {
        auto it = std::find_if(rows.begin() + static_cast<std::ptrdiff_t>(rank), rows.end(),
                               [&](std::uint64_t r) { return r >> bit & 1; });
        if (it == rows.end()) continue;
        std::swap(*it, rows[rank]);
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (i != rank && (rows[i] >> bit & 1)) rows[i] ^= rows[rank];
        ++rank;
    }
    EXPECT_EQ(rank, cycles.size());
}

void CheckGraph(const std::vector<Edge>& edges) {
    CycleFinder finder;
    for (std::uint32_t id = 0; id < edges.size(); ++id) finder.Add(edges[id].u, edges[id].v, id);
    const int d = BruteForceDimension(edges);
    EXPECT_EQ(finder.Cycles(), static_cast<std::uint64_t>(d));
    const auto cycles = finder.Build();
    EXPECT_EQ(cycles.size(), static_cast<std::size_t>(d));
    CheckCycles(edges, cycles);
}

TEST(SiqsCycles, HandMadeGraphs) {
    struct Case {
        const char* what;
        std::vector<Edge> edges;
    };
    const Case cases[] = {
        {"no edges", {}},
        {"two partials with the same large prime", {{1, 11}, {1, 11}}},
        {"a path closes nothing", {{1, 11}, {11, 13}, {13, 17}}},
        {"triangle through 1", {{1, 11}, {11, 13}, {1, 13}}},
        {"triangle of double partials", {{11, 13}, {13, 17}, {11, 17}}},
        {"a square cofactor is a loop", {{19, 19}}},
        {"two components, one cycle each", {{1, 11}, {1, 11}, {23, 29}, {29, 31}, {23, 31}}},
        {"a star and its chords", {{1, 11}, {1, 13}, {1, 17}, {1, 19}, {11, 13}, {17, 19}, {13, 17}}},
        {"repeated double partial", {{11, 13}, {11, 13}, {11, 13}}},
        {"a long cycle", {{11, 13}, {13, 17}, {17, 19}, {19, 23}, {23, 29}, {29, 31}, {31, 11}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CheckGraph(c.edges);
    }
}

TEST(SiqsCycles, SmallRandomGraphsAgainstBruteForce) {
    const std::uint64_t seed = SeedFromEnv();
    SCOPED_TRACE("VEXOLAN_SEED=" + std::to_string(seed));
    std::mt19937_64 rng(seed);
    const std::uint32_t vertices[] = {1, 3, 5, 7, 11, 13, 17, 19};
    for (int trial = 0; trial < 60; ++trial) {
        std::vector<Edge> edges(1 + rng() % 14);
        const std::size_t spread = 2 + rng() % 7;
        for (Edge& e : edges) {
            e.u = vertices[rng() % spread];
            e.v = rng() % 3 == 0 ? 1 : vertices[rng() % spread];
        }
        SCOPED_TRACE("trial " + std::to_string(trial));
        CheckGraph(edges);
    }
}

// ---------------------------------------------------------------------------
// Relations and their text.
// ---------------------------------------------------------------------------

// The base of the hand-made relations: index 0 the sign, then 2, 3 and the
// multiplier's 5 out of order before 7, as the sieve builds it.
const std::vector<std::uint32_t> kBase = {1, 2, 3, 5, 7, 11, 13};
const Nat kN = Nat(1000003);  // prime, so square roots can be searched for

// A y with y^2 = product (mod kN), found by search (the product a square mod kN).
std::optional<Nat> RootOf(std::uint64_t product) {
    const std::uint64_t n = kN.Low64(), target = product % n;
    for (std::uint64_t y = 1; y < n; ++y)
        if (y * y % n == target) return Nat(y);
    return std::nullopt;
}

Relation Make(std::vector<std::uint32_t> factors, std::vector<std::uint32_t> large, bool partial) {
    Relation r;
    r.factors = std::move(factors);
    r.large = std::move(large);
    r.partial = partial;
    std::uint64_t product = 1;
    bool negative = false;
    for (std::uint32_t i : r.factors) {
        if (i == 0) negative = !negative;
        else product = product * kBase[i] % kN.Low64();
    }
    for (std::uint32_t l : r.large) {
        product = product * l % kN.Low64();
        if (!partial) product = product * l % kN.Low64();
    }
    if (negative) product = (kN.Low64() - product) % kN.Low64();
    r.y = RootOf(product).value_or(Nat(0));
    return r;
}

TEST(SiqsRelations, HoldsAndCombine) {
    // Partials whose products are squares mod kN: pick those with a root.
    std::vector<Relation> partials;
    for (std::uint32_t large : {101u, 103u, 107u}) {
        for (std::vector<std::uint32_t> f : {std::vector<std::uint32_t>{1, 2}, {3}, {0, 4}, {5, 6}, {1}, {2, 3, 4}}) {
            Relation r = Make(f, {large}, true);
            if (r.y.IsZero()) continue;
            partials.push_back(r);
            break;
        }
    }
    ASSERT_EQ(partials.size(), 3u);
    for (const Relation& r : partials) EXPECT_TRUE(modern::siqs::Holds(r, kN, kBase));
    Relation wrong = partials[0];
    wrong.y = wrong.y + Nat(1);
    EXPECT_FALSE(modern::siqs::Holds(wrong, kN, kBase));

    // 101 alone twice is a cycle; 101 with 103 is not.
    const auto pair = modern::siqs::Combine({&partials[0], &partials[0]}, kN);
    ASSERT_TRUE(pair.has_value());
    EXPECT_FALSE(pair->partial);
    EXPECT_EQ(pair->large, std::vector<std::uint32_t>{101});
    EXPECT_TRUE(modern::siqs::Holds(*pair, kN, kBase));
    EXPECT_FALSE(modern::siqs::Combine({&partials[0], &partials[1]}, kN).has_value());

    // A double partial 101*103 closes the triangle 1-101, 101-103, 103-1.
    Relation twice;
    for (std::vector<std::uint32_t> f : {std::vector<std::uint32_t>{1}, {2}, {3}, {0}, {4}, {1, 2}, {0, 5}, {6}}) {
        twice = Make(f, {101, 103}, true);
        if (!twice.y.IsZero()) break;
    }
    ASSERT_FALSE(twice.y.IsZero());
    const auto triangle = modern::siqs::Combine({&partials[0], &twice, &partials[1]}, kN);
    ASSERT_TRUE(triangle.has_value());
    EXPECT_EQ(triangle->large, (std::vector<std::uint32_t>{101, 103}));
    EXPECT_TRUE(modern::siqs::Holds(*triangle, kN, kBase));
}

TEST(SiqsRelations, TextRoundTripAndLineChecks) {
    std::vector<Relation> rels;
    for (std::vector<std::uint32_t> f : {std::vector<std::uint32_t>{1, 1}, {0, 1, 2, 3}, {3, 4}, {0, 0, 6}, {2, 5, 6}}) {
        Relation full = Make(f, {}, false), partial = Make(f, {211}, true);
        if (!full.y.IsZero()) rels.push_back(full);
        if (!partial.y.IsZero()) rels.push_back(partial);
    }
    ASSERT_GE(rels.size(), 3u);
    const modern::siqs::FileHeader header{kN, 5, 9, static_cast<std::uint32_t>(kBase.size())};
    std::ostringstream text;
    modern::siqs::WriteHeader(text, header);
    for (std::uint64_t item = 0; item < 3; ++item) {
        modern::siqs::WriteItemStart(text, item, Nat(1000 + item));
        for (const Relation& r : rels) modern::siqs::WriteRelation(text, r, kBase);
        modern::siqs::WriteItemEnd(text, item);
    }
    modern::siqs::WriteItemStart(text, 3, Nat(1003));   // cut off: no end line
    modern::siqs::WriteRelation(text, rels[0], kBase);

    {
        std::istringstream in(text.str());
        const auto read = modern::siqs::ReadRelations(in, header, kBase);
        ASSERT_TRUE(read.header_matches);
        ASSERT_EQ(read.items.size(), 3u);
        EXPECT_EQ(read.rejected, 0u);
        EXPECT_EQ(read.items[1].a, Nat(1001));
        EXPECT_EQ(read.items[0].full.size() + read.items[0].partial.size(), rels.size());
        for (const auto& r : read.items[2].partial) EXPECT_TRUE(modern::siqs::Holds(r, kN, kBase));
        // The multiplier's 5 sits out of order in the base and still reads back.
        const auto again = modern::siqs::ParseRelation("F 10 2 2 5 5", kBase);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->factors, (std::vector<std::uint32_t>{1, 1, 3, 3}));
    }
    {
        // One relation's y changed: that line alone is dropped.
        std::string tampered = text.str();
        const std::size_t at = tampered.find("\nF ") + 3;
        tampered.insert(at, "9");
        std::istringstream in(tampered);
        const auto read = modern::siqs::ReadRelations(in, header, kBase);
        EXPECT_EQ(read.items.size(), 3u);
        EXPECT_EQ(read.rejected, 1u);
    }
    {
        // Another seed in the header: nothing is taken.
        modern::siqs::FileHeader other = header;
        other.seed = 10;
        std::istringstream in(text.str());
        const auto read = modern::siqs::ReadRelations(in, other, kBase);
        EXPECT_FALSE(read.header_matches);
        EXPECT_TRUE(read.items.empty());
    }
    for (const char* bad : {"F", "X 5 2", "F 12 4", "P 12 2 L", "P 12 2 L 3 5 7", "F 12 2 L 3 L 5", "F -3 2"})
        EXPECT_FALSE(modern::siqs::ParseRelation(bad, kBase).has_value()) << bad;
}

}  // namespace
