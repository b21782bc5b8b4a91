// Digit kernels of addition and subtraction in base 10,000,000.
//
// Baseline. A digit sum a + b + c is below 2 * 10,000,000, so it fits a
// 32-bit word; it carries exactly when it reaches the base, and the digit is
// the sum less the base then. A difference a - b - c is formed with the base
// added in advance, (a + base) - b - c, which is never negative; it borrowed
// exactly when that stays below the base. Both steps are branch-free.
//
// AVX2, eight digits at a time. The lane sums s = a + b are formed without
// the carry; a lane generates a carry when s >= base and passes an incoming
// carry on when s = base - 1. With G and P the eight-bit masks of those lanes
// and c the carry into the block, the carries into the lanes are the bits of
//     ((G | P) + G + c) xor (G | P) xor G,
// the same rule by which a binary adder's carries run through the bits of
// its two operands G | P and G, whose ninth bit is the carry out of the block.
// Each lane then adds its carry and takes off the base when it reaches it.
// Subtraction is the same with d = a - b: a lane generates a borrow when
// d < 0 and passes one on when d = 0. The chain from block to block is a few
// scalar operations on the masks.
#include "arith/kernels/addsub.h"

#include <immintrin.h>

#include "arith/kernels/simd.h"

namespace kernels {
namespace {

constexpr int kSimdFrom = 16;  // below this many digits the set-up does not pay

Digit AddScalar(Digit* r, const Digit* a, const Digit* b, int n, Digit carry) {
    for (int i = 0; i < n; ++i) {
        const Digit sum = a[i] + b[i] + carry;
        carry = sum >= kBase ? 1u : 0u;
        r[i] = sum - (carry ? kBase : 0u);
    }
    return carry;
}

Digit SubScalar(Digit* r, const Digit* a, const Digit* b, int n, Digit borrow) {
    for (int i = 0; i < n; ++i) {
        const Digit biased = a[i] + kBase - b[i] - borrow;
        borrow = biased < kBase ? 1u : 0u;
        r[i] = biased - (borrow ? 0u : kBase);
    }
    return borrow;
}

// The carries into the eight lanes, from the generate and propagate masks and
// the carry into the block; `out` receives the carry out of the block.
inline unsigned LaneCarries(unsigned generate, unsigned propagate, Digit in, Digit& out) {
    const unsigned either = generate | propagate;
    const unsigned total = either + generate + in;
    out = (total >> 8) & 1u;
    return (total ^ either ^ generate) & 0xFFu;
}

__attribute__((target("avx2"))) inline __m256i LaneBits(unsigned bits) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_and_si256(_mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(bits)), lanes), _mm256_set1_epi32(1));
}

__attribute__((target("avx2"))) Digit AddAvx2(Digit* r, const Digit* a, const Digit* b, int n, Digit carry) {
    const __m256i base = _mm256_set1_epi32(static_cast<int>(kBase));
    const __m256i maxDigit = _mm256_set1_epi32(static_cast<int>(kBase - 1));
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i sum = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)),
                                             _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i)));
        const auto generate = static_cast<unsigned>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(sum, maxDigit))));
        const auto propagate = static_cast<unsigned>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(sum, maxDigit))));
        const unsigned into = LaneCarries(generate, propagate, carry, carry);
        const __m256i value = _mm256_add_epi32(sum, LaneBits(into));
        // value < 2 * base: the smaller of value and value - base (which wraps
        // round when value < base) is the digit.
        const __m256i digit = _mm256_min_epu32(value, _mm256_sub_epi32(value, base));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r + i), digit);
    }
    return AddScalar(r + i, a + i, b + i, n - i, carry);
}

__attribute__((target("avx2"))) Digit SubAvx2(Digit* r, const Digit* a, const Digit* b, int n, Digit borrow) {
    const __m256i base = _mm256_set1_epi32(static_cast<int>(kBase));
    const __m256i zero = _mm256_setzero_si256();
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i difference = _mm256_sub_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i)),
                                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i)));
        const auto generate = static_cast<unsigned>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(zero, difference))));
        const auto propagate = static_cast<unsigned>(
            _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(difference, zero))));
        const unsigned into = LaneCarries(generate, propagate, borrow, borrow);
        const __m256i value = _mm256_sub_epi32(difference, LaneBits(into));
        // value > -base: add the base back where it is negative.
        const __m256i digit = _mm256_add_epi32(value, _mm256_and_si256(_mm256_srai_epi32(value, 31), base));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r + i), digit);
    }
    return SubScalar(r + i, a + i, b + i, n - i, borrow);
}

}  // namespace

Digit AddN(Digit* r, const Digit* a, const Digit* b, int n, Digit carry) {
    if (n >= kSimdFrom && SimdInUse()) return AddAvx2(r, a, b, n, carry);
    return AddScalar(r, a, b, n, carry);
}

Digit SubN(Digit* r, const Digit* a, const Digit* b, int n, Digit borrow) {
    if (n >= kSimdFrom && SimdInUse()) return SubAvx2(r, a, b, n, borrow);
    return SubScalar(r, a, b, n, borrow);
}

Digit IncrementN(Digit* x, int n) {
    for (int i = 0; i < n; ++i) {
        if (x[i] != kBase - 1) {
            ++x[i];
            return 0;
        }
        x[i] = 0;
    }
    return 1;
}

Digit DecrementN(Digit* x, int n) {
    for (int i = 0; i < n; ++i) {
        if (x[i] != 0) {
            --x[i];
            return 0;
        }
        x[i] = kBase - 1;
    }
    return 1;
}

}  // namespace kernels
