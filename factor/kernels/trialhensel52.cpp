// Trial division of a number of any length by divisors below 2^52 through
// exact division (Hensel) in 52-bit limbs, eight divisors per 512-bit
// register with the 52-bit multiply-adds of AVX-512 IFMA.
//
// The scheme of the scalar residues (trialdiv.h) in base 2^52: N is cut into
// 52-bit limbs L_0 .. L_(m-1). For an odd divisor d < 2^52 with
// v = d^-1 mod 2^52, each limb from the bottom takes x = L_i - c (a borrow b
// when negative, x then taken mod 2^52), q = x v mod 2^52 (the low product,
// vpmadd52luq) and h = floor(q d / 2^52) (the high product, vpmadd52huq),
// so that q d = x + h 2^52 with h < d, and c := h + b <= d. At the end
//     N - (sum q_i 2^(52 i)) d = -c 2^(52 m),
// so d divides N exactly when c is 0 or d.
//
// The inverse comes from Newton's iteration v := v (2 - d v) mod 2^52, both
// products low halves, from v = 3d xor 2, which is right to five bits for
// odd d: four steps give 80 >= 52 bits.
//
// Four registers (32 divisors) are in flight, so the chain of each limb's
// two dependent multiply-adds is hidden. A register with a divisor of 52 bits
// or more goes to the scalar residues in 64-bit limbs. The lane algorithm
// runs also in plain C++ on the emulation of the instructions
// (platform/madd52.h), lane by lane, so it is tested on every machine.
#include <cstring>

#include "factor/kernels/trialdiv.h"
#include "factor/modern/limbs52.h"
#include "platform/madd52.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace factor_kernels {

namespace {

using platform::Mask52;

// Limbs of 52 bits for the longest number the trial division sees (10,003
// digits in 521 64-bit limbs), rounded up; longer numbers take the scalar path.
constexpr std::size_t kMaxLimbs52 = 704;

// out[0..m) := the 64-bit limbs cut into 52-bit limbs (the lane product's
// cut, limbs52.h); returns m.
std::size_t ToLimbs52(const std::uint64_t* limbs, int limbCount, std::uint64_t* out) {
    return modern::CutInto52(limbs, static_cast<std::size_t>(limbCount), out);
}

bool Below52(std::uint64_t d) { return d < (std::uint64_t{1} << 52); }

// The residue c of one divisor, on the emulated instructions.
std::uint64_t ResidueEmulated(const std::uint64_t* limbs52, std::size_t m, std::uint64_t d) {
    using platform::Madd52Hi;
    using platform::Madd52Lo;
    std::uint64_t v = (3 * d) ^ 2;
    for (int step = 0; step < 4; ++step) v = Madd52Lo(0, v, (2 - Madd52Lo(0, d, v)) & Mask52);
    std::uint64_t c = 0;
    for (std::size_t i = 0; i < m; ++i) {
        const std::uint64_t x = limbs52[i] - c;
        const std::uint64_t borrow = x >> 63;
        const std::uint64_t q = Madd52Lo(0, x & Mask52, v) & Mask52;
        c = Madd52Hi(0, q, d) + borrow;
    }
    return c;
}

}  // namespace

std::size_t FirstDivisorHensel52Emulated(const std::uint64_t* limbs, int limbCount, const std::uint64_t* divisors,
                                         std::size_t count) {
    std::uint64_t limbs52[kMaxLimbs52];
    if (static_cast<std::size_t>(limbCount) * 64 > kMaxLimbs52 * 52)
        return FirstDivisorLongScalar(limbs, limbCount, divisors, count);
    const std::size_t m = ToLimbs52(limbs, limbCount, limbs52);
    for (std::size_t j = 0; j < count; ++j) {
        const std::uint64_t d = divisors[j];
        if (!Below52(d)) {
            if (FirstDivisorLongScalar(limbs, limbCount, divisors + j, 1) == 0) return j;
            continue;
        }
        const std::uint64_t c = ResidueEmulated(limbs52, m, d);
        if (c == 0 || c == d) return j;
    }
    return count;
}

#if defined(__x86_64__)
namespace {

// The residues of kVectors registers of eight divisors; returns the mask of
// the lanes whose divisor divides N (bit 8k + lane).
template <std::size_t kVectors>
__attribute__((target("avx512f,avx512ifma"))) unsigned HitsIfma(const std::uint64_t* limbs52, std::size_t m,
                                                                 const std::uint64_t* divisors) {
    const __m512i two = _mm512_set1_epi64(2), zero = _mm512_setzero_si512();
    __m512i d[kVectors], v[kVectors], c[kVectors];
    for (std::size_t k = 0; k < kVectors; ++k) {
        d[k] = _mm512_loadu_si512(divisors + 8 * k);
        v[k] = _mm512_xor_si512(_mm512_add_epi64(d[k], _mm512_add_epi64(d[k], d[k])), two);
        c[k] = zero;
    }
    for (int step = 0; step < 4; ++step)
        for (std::size_t k = 0; k < kVectors; ++k) {
            const __m512i dv = _mm512_madd52lo_epu64(zero, d[k], v[k]);
            // The instructions read the low 52 bits: 2 - d v needs no mask.
            v[k] = _mm512_madd52lo_epu64(zero, v[k], _mm512_sub_epi64(two, dv));
        }
    for (std::size_t i = 0; i < m; ++i) {
        const __m512i limb = _mm512_set1_epi64(static_cast<long long>(limbs52[i]));
        for (std::size_t k = 0; k < kVectors; ++k) {
            const __m512i x = _mm512_sub_epi64(limb, c[k]);
            // (The masked shift with every lane set is the plain one, which GCC 12 warns about.)
            const __m512i borrow = _mm512_maskz_srli_epi64(0xFF, x, 63);
            // x mod 2^52 is what the instruction reads; q < 2^52 from a zero accumulator.
            const __m512i q = _mm512_madd52lo_epu64(zero, x, v[k]);
            c[k] = _mm512_madd52hi_epu64(borrow, q, d[k]);
        }
    }
    unsigned hits = 0;
    for (std::size_t k = 0; k < kVectors; ++k) {
        const unsigned lanes = _mm512_cmpeq_epi64_mask(c[k], zero) | _mm512_cmpeq_epi64_mask(c[k], d[k]);
        hits |= lanes << (8 * k);
    }
    return hits;
}

bool AllBelow52(const std::uint64_t* divisors, std::size_t count) {
    std::uint64_t any = 0;
    for (std::size_t j = 0; j < count; ++j) any |= divisors[j];
    return Below52(any);
}

}  // namespace

std::size_t FirstDivisorHensel52Ifma(const std::uint64_t* limbs, int limbCount, const std::uint64_t* divisors,
                                     std::size_t count) {
    std::uint64_t limbs52[kMaxLimbs52];
    if (static_cast<std::size_t>(limbCount) * 64 > kMaxLimbs52 * 52)
        return FirstDivisorLongScalar(limbs, limbCount, divisors, count);
    const std::size_t m = ToLimbs52(limbs, limbCount, limbs52);
    std::size_t j = 0;
    for (; j + 32 <= count; j += 32) {
        if (!AllBelow52(divisors + j, 32)) {
            const std::size_t hit = FirstDivisorLongScalar(limbs, limbCount, divisors + j, 32);
            if (hit != 32) return j + hit;
            continue;
        }
        const unsigned hits = HitsIfma<4>(limbs52, m, divisors + j);
        if (hits != 0) return j + static_cast<std::size_t>(__builtin_ctz(hits));
    }
    for (; j + 8 <= count; j += 8) {
        if (!AllBelow52(divisors + j, 8)) {
            const std::size_t hit = FirstDivisorLongScalar(limbs, limbCount, divisors + j, 8);
            if (hit != 8) return j + hit;
            continue;
        }
        const unsigned hits = HitsIfma<1>(limbs52, m, divisors + j);
        if (hits != 0) return j + static_cast<std::size_t>(__builtin_ctz(hits));
    }
    const std::size_t hit = FirstDivisorLongScalar(limbs, limbCount, divisors + j, count - j);
    return j + hit;
}
#else
std::size_t FirstDivisorHensel52Ifma(const std::uint64_t* limbs, int limbCount, const std::uint64_t* divisors,
                                     std::size_t count) {
    return FirstDivisorHensel52Emulated(limbs, limbCount, divisors, count);
}
#endif

}  // namespace factor_kernels
