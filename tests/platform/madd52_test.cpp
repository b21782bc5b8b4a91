// The plain 52-bit multiply-adds against the hardware instruction, where the
// processor has it, and against the defining product everywhere: the lane
// algorithms of the IFMA kernels are tested through the plain functions, so
// these must be the instruction exactly.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "platform/cpu.h"
#include "platform/madd52.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

using platform::Lanes8;
using platform::Mask52;

struct Row {
    std::uint64_t a, b, c, lo, hi;
};

// Edges: the ignored top bits of b and c, the largest 52-bit operands, the
// accumulator wrapping modulo 2^64.
TEST(Madd52, DefiningCases) {
    const std::uint64_t top = ~Mask52;
    const Row rows[] = {
        {0, 0, 0, 0, 0},
        {5, 1, 1, 6, 5},
        {0, Mask52, Mask52, 1, Mask52 - 1},           // (2^52-1)^2 = 2^104 - 2^53 + 1
        {0, top | 3, top | 5, 15, 0},                 // the upper 12 bits are ignored
        {~std::uint64_t{0}, 2, 3, 5, ~std::uint64_t{0}},  // wraps modulo 2^64
        {0, std::uint64_t{1} << 51, 4, 0, 2},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(platform::Madd52Lo(row.a, row.b, row.c), row.lo) << row.b << " * " << row.c;
        EXPECT_EQ(platform::Madd52Hi(row.a, row.b, row.c), row.hi) << row.b << " * " << row.c;
    }
}

#if defined(__x86_64__)
__attribute__((target("avx512f,avx512ifma"))) void Hardware(const Lanes8& a, const Lanes8& b, const Lanes8& c,
                                                              Lanes8& lo, Lanes8& hi) {
    const __m512i va = _mm512_loadu_si512(a.lane), vb = _mm512_loadu_si512(b.lane), vc = _mm512_loadu_si512(c.lane);
    _mm512_storeu_si512(lo.lane, _mm512_madd52lo_epu64(va, vb, vc));
    _mm512_storeu_si512(hi.lane, _mm512_madd52hi_epu64(va, vb, vc));
}
#endif

TEST(Madd52, PlainLanesMatchTheInstruction) {
#if defined(__x86_64__)
    if (!platform::HasAvx512Ifma()) GTEST_SKIP() << "this processor has no AVX-512 IFMA; the plain lanes alone are tested";
    const unsigned seed = std::random_device{}();
    std::printf("seed %u\n", seed);
    std::mt19937_64 random(seed);
    for (int round = 0; round < 20000; ++round) {
        Lanes8 a, b, c;
        for (int i = 0; i < 8; ++i) {
            a.lane[i] = random();
            // Full words, and operands near 2^52 where the high half is largest.
            b.lane[i] = (round & 1) ? random() : (Mask52 - (random() & 0xff));
            c.lane[i] = (round & 2) ? random() : (Mask52 - (random() & 0xff));
        }
        Lanes8 lo, hi;
        Hardware(a, b, c, lo, hi);
        const Lanes8 plainLo = platform::Madd52Lo(a, b, c), plainHi = platform::Madd52Hi(a, b, c);
        for (int i = 0; i < 8; ++i) {
            ASSERT_EQ(plainLo.lane[i], lo.lane[i]) << "seed " << seed;
            ASSERT_EQ(plainHi.lane[i], hi.lane[i]) << "seed " << seed;
        }
    }
#else
    GTEST_SKIP() << "not an x86-64 build; the plain lanes alone are tested";
#endif
}

TEST(Cpu, NoSimdRule) {
    EXPECT_FALSE(platform::SimdSwitchedOffBy(nullptr));
    EXPECT_FALSE(platform::SimdSwitchedOffBy(""));
    EXPECT_FALSE(platform::SimdSwitchedOffBy("0"));
    EXPECT_TRUE(platform::SimdSwitchedOffBy("1"));
    EXPECT_TRUE(platform::SimdSwitchedOffBy("yes"));
    // AVX-512 IFMA is reported only with AVX-512 itself.
    if (platform::HasAvx512Ifma()) {
        EXPECT_TRUE(platform::HasAvx512());
    }
}

}  // namespace
