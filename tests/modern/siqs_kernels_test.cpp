// The sieve's vector kernels against the plain path: the scan for bytes with
// the top bit on blocks of every density, the root moves up and down on
// random primes, roots and shifts (including the edges r = 0, r = p - 1,
// d = 0), and one block's bucket filled from the primes above the block
// against a reference written from the definition (hits, their words and
// order, the roots moved on), with roots at the block's edges, parked roots
// and a count that leaves a tail; a bucket matched against 0 to 16
// candidates (offsets 0 and the block's last among them) against the
// definition. A path the processor lacks is skipped
// with a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "factor/modern/siqs_kernels.h"

namespace {

using modern::siqs::KernelPath;

// A value with no leading digits parses as 0 and so seeds 0; only an unset variable gives the
// default. Each test adds its own offset, 0 to 3, so that no two draw the same stream.
std::uint64_t SeedFromEnv() {
    const char* s = std::getenv("VEXOLAN_SEED");
    return s ? std::strtoull(s, nullptr, 10) : 3105;
}

class SiqsKernels : public ::testing::TestWithParam<KernelPath> {
protected:
    // A skip raised in SetUp keeps the test body from running, so the tests below call the kernels
    // on GetParam() without asking again whether the processor has the path.
    void SetUp() override {
        if (!modern::siqs::KernelPathAvailable(GetParam())) GTEST_SKIP() << "this processor lacks the path";
    }
};

TEST_P(SiqsKernels, ScanFindsExactlyTheBytesWithTheTopBit) {
    const std::uint64_t seed = SeedFromEnv();
    SCOPED_TRACE("VEXOLAN_SEED=" + std::to_string(seed));
    std::mt19937_64 rng(seed);
    // The two ends are exact: at 0 no byte is marked, and at 1000 every byte is, because rng() %
    // 1000 is always below 1000.
    for (int density : {0, 1, 20, 500, 1000}) {  // per mille of bytes set
        std::vector<std::uint8_t> block(32768);
        for (auto& b : block) {
            // The low seven bits stay random, so a scan that looked for nonzero bytes instead of
            // the top bit would report too many.
            b = static_cast<std::uint8_t>(rng() & 0x7F);
            if (static_cast<int>(rng() % 1000) < density) b |= 0x80;
        }
        // Sized for every byte being a hit, as at density 1000. The largest offset, 32767, fits
        // the 16-bit entries.
        std::vector<std::uint16_t> want(block.size()), got(block.size());
        const std::size_t nw = modern::siqs::ScanBytes(KernelPath::kPlain, block.data(), block.size(), want.data());
        const std::size_t ng = modern::siqs::ScanBytes(GetParam(), block.data(), block.size(), got.data());
        ASSERT_EQ(ng, nw) << "density " << density;
        want.resize(nw), got.resize(ng);
        EXPECT_EQ(got, want) << "density " << density;
        // On the plain instance the comparison above sets the path against itself; this looks at
        // the block directly.
        for (std::uint16_t o : got) EXPECT_TRUE(block[o] & 0x80);
    }
}

TEST_P(SiqsKernels, RootsMoveByTheShiftModP) {
    const std::uint64_t seed = SeedFromEnv() + 1;
    SCOPED_TRACE("VEXOLAN_SEED=" + std::to_string(seed));
    std::mt19937_64 rng(seed);
    // 1013 leaves 5 over whether the lanes go by 8 or by 16.
    const std::size_t count = 1000 + 13;  // a tail the vectors leave to the plain loop
    std::vector<std::uint32_t> prime(count), delta(count), r1(count), r2(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The moves need only r and d below p, so p need not really be prime. A third lie just
        // under 2^31, where r + d can reach 2p - 2 = 4294967292: it still fits 32 bits unsigned,
        // but not signed.
        prime[i] = i % 3 == 0 ? 2147483647u - static_cast<std::uint32_t>(rng() % 1000) : 3 + static_cast<std::uint32_t>(rng() % 4000000);
        const std::uint32_t p = prime[i];
        // 5 and 3 share no factor, so every case here meets both the large and the small moduli.
        // In case 1, moving up takes p - 1 to p - 2 and moving down takes 0 to 1; in case 2 a root
        // must stay put and not become r + p.
        switch (i % 5) {
            case 0: r1[i] = 0, r2[i] = p - 1, delta[i] = static_cast<std::uint32_t>(rng() % p); break;
            case 1: r1[i] = p - 1, r2[i] = 0, delta[i] = p - 1; break;
            case 2: r1[i] = static_cast<std::uint32_t>(rng() % p), r2[i] = r1[i], delta[i] = 0; break;
            default:
                r1[i] = static_cast<std::uint32_t>(rng() % p), r2[i] = static_cast<std::uint32_t>(rng() % p);
                delta[i] = static_cast<std::uint32_t>(rng() % p);
        }
    }
    for (bool up : {true, false}) {
        // MoveRoots works in place, so each direction starts from fresh copies.
        auto a1 = r1, a2 = r2;
        modern::siqs::MoveRoots(GetParam(), a1.data(), a2.data(), prime.data(), delta.data(), count, up);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t p = prime[i], d = delta[i];
            // Adding p before taking d away keeps the unsigned value from wrapping below zero, and
            // 64 bits hold the sum before it is reduced.
            const std::uint64_t w1 = up ? (r1[i] + d) % p : (r1[i] + p - d) % p;
            const std::uint64_t w2 = up ? (r2[i] + d) % p : (r2[i] + p - d) % p;
            ASSERT_EQ(a1[i], w1) << "lane " << i << (up ? " up" : " down");
            ASSERT_EQ(a2[i], w2) << "lane " << i << (up ? " up" : " down");
        }
    }
}

TEST_P(SiqsKernels, BucketBlockWritesEachHitOnceInChunkOrder) {
    const std::uint64_t seed = SeedFromEnv() + 2;
    SCOPED_TRACE("VEXOLAN_SEED=" + std::to_string(seed));
    std::mt19937_64 rng(seed);
    constexpr std::uint32_t kBlock = 1u << modern::siqs::kBucketOffsetBits;
    // No primes, less than a chunk of 16, exactly one chunk, two chunks and 5 over, and 63 chunks
    // and 1 over.
    for (std::size_t count : {0, 5, 16, 37, 1000 + 9}) {
        // Block 3 starts above zero, which shows that the stored offset counts from the block's
        // start and not from the sieve's.
        for (std::uint32_t block : {0u, 3u}) {
            const std::uint32_t lo = block * kBlock, hi = lo + kBlock;
            std::vector<std::uint32_t> prime(count), r1(count), r2(count);
            for (std::size_t i = 0; i < count; ++i) {
                // Every step is longer than the block, so a root at lo or later lands past hi
                // after one move and hits at most once. Every fourth step is barely longer and
                // lands close behind the edge.
                prime[i] = kBlock + 1 + static_cast<std::uint32_t>(rng() % (i % 4 == 0 ? 100 : 3000000));
                // Roots at or above lo: inside the block (its edges too), past
                // it, or parked far away.
                auto pick = [&](int kind) -> std::uint32_t {
                    // hi - 1 is the last position that hits and hi the first that doesn't. The
                    // parked value has its top bit set, so a signed comparison would wrongly put
                    // it below hi. Kinds 4 to 7 spread over three blocks.
                    switch (kind) {
                        case 0: return lo;
                        case 1: return hi - 1;
                        case 2: return hi;
                        case 3: return 0xF0000000u;
                        default: return lo + static_cast<std::uint32_t>(rng() % (3 * kBlock));
                    }
                };
                r1[i] = pick(static_cast<int>(rng() % 8));
                r2[i] = pick(static_cast<int>(rng() % 8));
            }
            const std::uint32_t first_index = 1000;
            std::vector<std::uint32_t> want;
            auto w1 = r1, w2 = r2;
            // The order is part of the contract: in each chunk of 16 the hits of the first roots
            // come before those of the second. If r1 hits at lanes 0 and 3 and r2 at lane 1, the
            // words come as 0, 3, 1.
            for (std::size_t c = 0; c < count; c += 16)
                for (std::vector<std::uint32_t>* r : {&w1, &w2})
                    for (std::size_t i = c; i < std::min(count, c + 16); ++i)
                        if ((*r)[i] < hi) {
                            // The prime's index sits above the offset bits: lane 2 with its root
                            // at lo + 5 gives 1002 shifted up, with 5 in the low bits.
                            want.push_back(static_cast<std::uint32_t>(first_index + i) << modern::siqs::kBucketOffsetBits |
                                           ((*r)[i] - lo));
                            (*r)[i] += prime[i];
                        }
            // With at most one hit per root, 2 * count words hold them all; 16 more are spare.
            std::vector<std::uint32_t> out(2 * count + 16, 0xDEADBEEF);
            auto g1 = r1, g2 = r2;
            std::uint32_t* end = modern::siqs::BucketBlock(GetParam(), g1.data(), g2.data(), prime.data(), count,
                                                           first_index, hi, out.data());
            SCOPED_TRACE("count " + std::to_string(count) + ", block " + std::to_string(block));
            ASSERT_EQ(static_cast<std::size_t>(end - out.data()), want.size());
            EXPECT_EQ(std::vector<std::uint32_t>(out.data(), end), want);
            // Roots that hit must have moved on by their prime, and the others must be unchanged.
            EXPECT_EQ(g1, w1);
            EXPECT_EQ(g2, w2);
        }
    }
}

TEST_P(SiqsKernels, BucketMatchesFindEveryHitOfTheCandidatesInOrder) {
    const std::uint64_t seed = SeedFromEnv() + 3;
    SCOPED_TRACE("VEXOLAN_SEED=" + std::to_string(seed));
    std::mt19937_64 rng(seed);
    constexpr std::uint32_t kBlock = 1u << modern::siqs::kBucketOffsetBits;
    for (std::size_t count = 0; count <= modern::siqs::kMostMatched; ++count) {
        for (std::size_t n : {0, 7, 16, 1000 + 5}) {
            std::vector<std::uint16_t> offs;
            while (offs.size() < count) {
                const auto o = static_cast<std::uint16_t>(offs.size() == 0   ? 0
                                                          : offs.size() == 1 ? kBlock - 1
                                                                             : rng() % kBlock);
                // Candidates are kept distinct, so a hit matches one at most and n output entries
                // are enough.
                if (std::find(offs.begin(), offs.end(), o) == offs.end()) offs.push_back(o);
            }
            std::vector<std::uint32_t> hits(n);
            for (auto& h : hits) {
                const std::uint32_t index = static_cast<std::uint32_t>(rng() % 100000);
                // A third of the hits fall on a candidate.
                const std::uint32_t offset = count > 0 && rng() % 3 == 0 ? offs[rng() % count] : rng() % kBlock;
                h = index << modern::siqs::kBucketOffsetBits | offset;
            }
            std::vector<std::uint32_t> want_hit;
            std::vector<std::uint8_t> want_candidate;
            // Matches come in the order of the hits, each with the candidate's position in offs,
            // not its offset.
            for (std::uint32_t h : hits)
                for (std::size_t c = 0; c < count; ++c)
                    if ((h & (kBlock - 1)) == offs[c]) want_hit.push_back(h), want_candidate.push_back(static_cast<std::uint8_t>(c));
            std::vector<std::uint32_t> got_hit(n);
            std::vector<std::uint8_t> got_candidate(n);
            const std::size_t got = modern::siqs::BucketMatches(GetParam(), hits.data(), n, offs.data(), count,
                                                                got_hit.data(), got_candidate.data());
            SCOPED_TRACE("candidates " + std::to_string(count) + ", hits " + std::to_string(n));
            ASSERT_EQ(got, want_hit.size());
            got_hit.resize(got), got_candidate.resize(got);
            EXPECT_EQ(got_hit, want_hit);
            EXPECT_EQ(got_candidate, want_candidate);
        }
    }
}

// The plain path is included because the last three tests check against the definition, not
// against another path.
INSTANTIATE_TEST_SUITE_P(Paths, SiqsKernels,
                         ::testing::Values(KernelPath::kPlain, KernelPath::kAvx2, KernelPath::kAvx512),
                         [](const ::testing::TestParamInfo<KernelPath>& info) {
                             // The names become part of the test names, which must be unique and
                             // alphanumeric. A further path needs its own case here, or it would
                             // share the name Plain.
                             switch (info.param) {
                                 case KernelPath::kAvx2: return std::string("Avx2");
                                 case KernelPath::kAvx512: return std::string("Avx512");
                                 default: return std::string("Plain");
                             }
                         });

}  // namespace
