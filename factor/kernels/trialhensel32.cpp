// Trial division of a number of any length by divisors below 2^32 through
// exact division (Hensel) in 32-bit limbs, four divisors per 256-bit
// register with the 32-by-32-bit products of AVX2 (vpmuludq), for the
// processors without IFMA.
//
// The scheme of the scalar residues (trialdiv.h) in base 2^32: N is cut into
// 32-bit limbs L_0 .. L_(m-1). For an odd divisor d < 2^32 with
// v = d^-1 mod 2^32, each limb from the bottom takes x = L_i - c (a borrow b
// when negative, x then read mod 2^32), q = x v mod 2^32 and
// h = floor(q d / 2^32), so that q d = x + h 2^32 with h < d, and
// c := h + b <= d. At the end N - (sum q_i 2^(32 i)) d = -c 2^(32 m), so d
// divides N exactly when c is 0 or d. The product instruction reads the low
// 32 bits of each 64-bit lane, so no operand needs a mask.
//
// The inverse: Newton's iteration v := v (2 - d v) mod 2^32 from
// v = 3d xor 2, right to five bits for odd d; three steps give 40 >= 32.
//
// Four registers (16 divisors) are in flight. A register with a divisor of
// 32 bits or more goes to the scalar residues in 64-bit limbs. The lane
// algorithm runs also in plain C++ (the instruction is a plain 32-by-32-bit
// product), so it is tested on every machine.
#include "factor/kernels/trialdiv.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace factor_kernels {

namespace {

// 32-bit limbs of the longest number the trial division sees (10,003
// digits in 521 64-bit limbs); longer numbers take the scalar path.
constexpr std::size_t kMaxLimbs32 = 1042;

std::size_t ToLimbs32(const std::uint64_t* limbs, int limbCount, std::uint32_t* out) {
    std::size_t m = 0;
    for (int i = 0; i < limbCount; ++i) {
        out[m++] = static_cast<std::uint32_t>(limbs[i]);
        out[m++] = static_cast<std::uint32_t>(limbs[i] >> 32);
    }
    return m;
}

bool Below32(std::uint64_t d) { return d < (std::uint64_t{1} << 32); }

bool AllBelow32(const std::uint64_t* divisors, std::size_t count) {
    std::uint64_t any = 0;
    for (std::size_t j = 0; j < count; ++j) any |= divisors[j];
    return Below32(any);
}

inline std::uint64_t Mul32(std::uint64_t a, std::uint64_t b) {   // vpmuludq on one lane
    return (a & 0xFFFFFFFFu) * (b & 0xFFFFFFFFu);
}

std::uint64_t ResiduePlain(const std::uint32_t* limbs32, std::size_t m, std::uint64_t d) {
    std::uint64_t v = (3 * d) ^ 2;
    for (int step = 0; step < 3; ++step) v = Mul32(v, 2 - Mul32(d, v));
    std::uint64_t c = 0;
    for (std::size_t i = 0; i < m; ++i) {
        const std::uint64_t x = limbs32[i] - c;
        const std::uint64_t q = Mul32(x, v);
        c = (Mul32(q, d) >> 32) + (x >> 63);
    }
    return c;
}

}  // namespace

std::size_t FirstDivisorHensel32Plain(const std::uint64_t* limbs, int limbCount, const std::uint64_t* divisors,
                                      std::size_t count) {
    std::uint32_t limbs32[kMaxLimbs32];
    if (static_cast<std::size_t>(limbCount) * 2 > kMaxLimbs32)
        return FirstDivisorLongScalar(limbs, limbCount, divisors, count);
    const std::size_t m = ToLimbs32(limbs, limbCount, limbs32);
    for (std::size_t j = 0; j < count; ++j) {
        const std::uint64_t d = divisors[j];
        if (!Below32(d)) {
            if (FirstDivisorLongScalar(limbs, limbCount, divisors + j, 1) == 0) return j;
            continue;
        }
        const std::uint64_t c = ResiduePlain(limbs32, m, d);
        if (c == 0 || c == d) return j;
    }
    return count;
}

#if defined(__x86_64__)
namespace {

// The residues of kVectors registers of four divisors; returns the mask of
// the lanes whose divisor divides N (bit 4k + lane).
template <std::size_t kVectors>
__attribute__((target("avx2"))) unsigned HitsAvx2(const std::uint32_t* limbs32, std::size_t m,
                                                  const std::uint64_t* divisors) {
    const __m256i two = _mm256_set1_epi64x(2), zero = _mm256_setzero_si256();
    __m256i d[kVectors], v[kVectors], c[kVectors];
    for (std::size_t k = 0; k < kVectors; ++k) {
        d[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(divisors + 4 * k));
        v[k] = _mm256_xor_si256(_mm256_add_epi64(d[k], _mm256_add_epi64(d[k], d[k])), two);
        c[k] = zero;
    }
    for (int step = 0; step < 3; ++step)
        for (std::size_t k = 0; k < kVectors; ++k)
            v[k] = _mm256_mul_epu32(v[k], _mm256_sub_epi64(two, _mm256_mul_epu32(d[k], v[k])));
    for (std::size_t i = 0; i < m; ++i) {
        const __m256i limb = _mm256_set1_epi64x(static_cast<long long>(limbs32[i]));
        for (std::size_t k = 0; k < kVectors; ++k) {
            const __m256i x = _mm256_sub_epi64(limb, c[k]);
            const __m256i q = _mm256_mul_epu32(x, v[k]);
            const __m256i h = _mm256_srli_epi64(_mm256_mul_epu32(q, d[k]), 32);
            c[k] = _mm256_add_epi64(h, _mm256_srli_epi64(x, 63));
        }
    }
    unsigned hits = 0;
    for (std::size_t k = 0; k < kVectors; ++k) {
        const __m256i hit = _mm256_or_si256(_mm256_cmpeq_epi64(c[k], zero), _mm256_cmpeq_epi64(c[k], d[k]));
        hits |= static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(hit))) << (4 * k);
    }
    return hits;
}

}  // namespace

std::size_t FirstDivisorHensel32Avx2(const std::uint64_t* limbs, int limbCount, const std::uint64_t* divisors,
                                     std::size_t count) {
    std::uint32_t limbs32[kMaxLimbs32];
    if (static_cast<std::size_t>(limbCount) * 2 > kMaxLimbs32)
        return FirstDivisorLongScalar(limbs, limbCount, divisors, count);
    const std::size_t m = ToLimbs32(limbs, limbCount, limbs32);
    std::size_t j = 0;
    for (; j + 16 <= count; j += 16) {
        if (!AllBelow32(divisors + j, 16)) {
            const std::size_t hit = FirstDivisorLongScalar(limbs, limbCount, divisors + j, 16);
            if (hit != 16) return j + hit;
            continue;
        }
        const unsigned hits = HitsAvx2<4>(limbs32, m, divisors + j);
        if (hits != 0) return j + static_cast<std::size_t>(__builtin_ctz(hits));
    }
    for (; j + 4 <= count; j += 4) {
        if (!AllBelow32(divisors + j, 4)) {
            const std::size_t hit = FirstDivisorLongScalar(limbs, limbCount, divisors + j, 4);
            if (hit != 4) return j + hit;
            continue;
        }
        const unsigned hits = HitsAvx2<1>(limbs32, m, divisors + j);
        if (hits != 0) return j + static_cast<std::size_t>(__builtin_ctz(hits));
    }
    return j + FirstDivisorLongScalar(limbs, limbCount, divisors + j, count - j);
}
#else
std::size_t FirstDivisorHensel32Avx2(const std::uint64_t* limbs, int limbCount, const std::uint64_t* divisors,
                                     std::size_t count) {
    return FirstDivisorHensel32Plain(limbs, limbCount, divisors, count);
}
#endif

}  // namespace factor_kernels
