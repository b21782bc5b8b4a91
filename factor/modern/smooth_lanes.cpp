// The lane kernel of smooth_lanes.h: four registers (32 divisors) in flight,
// so the chain of each limb's two dependent multiply-adds is hidden; a tail
// of fewer than eight divisors takes the emulated form.
#include "factor/modern/smooth_lanes.h"

#include "platform/madd52.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace modern {

namespace {

std::uint64_t ResidueEmulated(const std::uint64_t* limbs52, std::size_t m, std::uint64_t d) {
    using platform::Madd52Hi;
    using platform::Madd52Lo;
    std::uint64_t v = (3 * d) ^ 2;
    for (int step = 0; step < 4; ++step) v = Madd52Lo(0, v, 2 - Madd52Lo(0, d, v));
    std::uint64_t c = 0;
    for (std::size_t i = 0; i < m; ++i) {
        const std::uint64_t x = limbs52[i] - c;
        const std::uint64_t q = Madd52Lo(0, x, v);   // the instruction reads x mod 2^52
        c = Madd52Hi(x >> 63, q, d);
    }
    return c;
}

#if defined(__x86_64__)
template <std::size_t kVectors>
__attribute__((target("avx512f,avx512ifma"))) void ResiduesIfma(const std::uint64_t* limbs52, std::size_t m,
                                                                 const std::uint64_t* divisors,
                                                                 std::uint64_t* residues) {
    const __m512i zero = _mm512_setzero_si512(), two = _mm512_set1_epi64(2);
    __m512i d[kVectors], v[kVectors], c[kVectors];
    for (std::size_t k = 0; k < kVectors; ++k) {
        d[k] = _mm512_loadu_si512(divisors + 8 * k);
        v[k] = _mm512_xor_si512(_mm512_add_epi64(d[k], _mm512_add_epi64(d[k], d[k])), two);
        c[k] = zero;
    }
    // The instructions read the low 52 bits: 2 - d v needs no mask.
    for (int step = 0; step < 4; ++step)
        for (std::size_t k = 0; k < kVectors; ++k)
            v[k] = _mm512_madd52lo_epu64(zero, v[k], _mm512_sub_epi64(two, _mm512_madd52lo_epu64(zero, d[k], v[k])));
    for (std::size_t i = 0; i < m; ++i) {
        const __m512i limb = _mm512_set1_epi64(static_cast<long long>(limbs52[i]));
        for (std::size_t k = 0; k < kVectors; ++k) {
            const __m512i x = _mm512_sub_epi64(limb, c[k]);
            // (The masked shift with every lane set is the plain one, which GCC 12 warns about.)
            const __m512i borrow = _mm512_maskz_srli_epi64(0xFF, x, 63);
            const __m512i q = _mm512_madd52lo_epu64(zero, x, v[k]);
            c[k] = _mm512_madd52hi_epu64(borrow, q, d[k]);
        }
    }
    for (std::size_t k = 0; k < kVectors; ++k) _mm512_storeu_si512(residues + 8 * k, c[k]);
}
#endif

}  // namespace

void Hensel52Residues(const std::uint64_t* limbs52, std::size_t m, const std::uint64_t* divisors,
                      std::size_t count, std::uint64_t* residues, Lanes52 form) {
    std::size_t j = 0;
#if defined(__x86_64__)
    if (form == Lanes52::Ifma) {
        for (; j + 32 <= count; j += 32) ResiduesIfma<4>(limbs52, m, divisors + j, residues + j);
        for (; j + 8 <= count; j += 8) ResiduesIfma<1>(limbs52, m, divisors + j, residues + j);
    }
#endif
    for (; j < count; ++j) residues[j] = ResidueEmulated(limbs52, m, divisors[j]);
}

}  // namespace modern
