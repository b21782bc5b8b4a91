// The eight-lane residues on AVX-512 IFMA: the lane operations of
// ecm_vec_lanes.h on 512-bit registers, one 64-bit lane per curve.
//
// The whole of the lane code is compiled here for AVX-512F with IFMA (a
// target region, so the build needs no special flags); nothing outside the
// region is, and only ecm_vec.cpp calls in, after asking the processor. The
// standard headers are included before the region so that none of their
// inline functions is compiled for the wider set.
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "factor/modern/ecm_vec.h"

#if defined(__x86_64__)
#define VEXOLAN_LANES_IFMA 1
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512ifma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512ifma")
#endif

#include "factor/modern/ecm_vec_lanes.h"

namespace modern {
namespace {

struct IfmaLanes {
    using T = __m512i;
    static T Load(const lanes::Word* p) { return _mm512_loadu_si512(p); }
    static void Store(lanes::Word* p, T v) { _mm512_storeu_si512(p, v); }
    static T Zero() { return _mm512_setzero_si512(); }
    static T Broadcast(unsigned long long x) { return _mm512_set1_epi64(static_cast<long long>(x)); }
    static T MaddLo(T a, T b, T c) { return _mm512_madd52lo_epu64(a, b, c); }
    static T MaddHi(T a, T b, T c) { return _mm512_madd52hi_epu64(a, b, c); }
    static T Add(T a, T b) { return _mm512_add_epi64(a, b); }
    static T Sub(T a, T b) { return _mm512_sub_epi64(a, b); }
    // The zero-masked forms of the shifts: the unmasked ones read an
    // undefined register, which GCC 12 reports as uninitialised.
    static T Shr52(T a) { return _mm512_maskz_srli_epi64(0xFF, a, 52); }
    static T Sra52(T a) { return _mm512_maskz_srai_epi64(0xFF, a, 52); }
    static T And52(T a) { return _mm512_and_si512(a, _mm512_set1_epi64((1LL << 52) - 1)); }
    static T IfNegative(T sign, T yes, T no) {
        const __mmask8 negative = _mm512_cmplt_epi64_mask(sign, _mm512_setzero_si512());
        return _mm512_mask_blend_epi64(negative, no, yes);
    }
};

using W = lanes::Word;

template <int L>
void IfmaMul(std::uint64_t* r, const std::uint64_t* a, const std::uint64_t* b, const std::uint64_t* n,
             std::uint64_t inverse) {
    lanes::MontMul<IfmaLanes, L>(reinterpret_cast<W*>(r), reinterpret_cast<const W*>(a),
                                 reinterpret_cast<const W*>(b), reinterpret_cast<const W*>(n), inverse);
}
template <int L>
void IfmaSqr(std::uint64_t* r, const std::uint64_t* a, const std::uint64_t* n, std::uint64_t inverse) {
    lanes::MontSqr<IfmaLanes, L>(reinterpret_cast<W*>(r), reinterpret_cast<const W*>(a), reinterpret_cast<const W*>(n),
                          inverse);
}
template <int L>
void IfmaAdd(std::uint64_t* r, const std::uint64_t* a, const std::uint64_t* b, const std::uint64_t* two_n) {
    lanes::ModAdd<IfmaLanes, L>(reinterpret_cast<W*>(r), reinterpret_cast<const W*>(a),
                                reinterpret_cast<const W*>(b), reinterpret_cast<const W*>(two_n));
}
template <int L>
void IfmaSub(std::uint64_t* r, const std::uint64_t* a, const std::uint64_t* b, const std::uint64_t* two_n) {
    lanes::ModSub<IfmaLanes, L>(reinterpret_cast<W*>(r), reinterpret_cast<const W*>(a),
                                reinterpret_cast<const W*>(b), reinterpret_cast<const W*>(two_n));
}

}  // namespace
}  // namespace modern

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

namespace modern {
namespace {

#if defined(VEXOLAN_LANES_IFMA)
template <std::size_t... I>
std::array<LaneKernels, sizeof...(I)> IfmaTable(std::index_sequence<I...>) {
    return {LaneKernels{&IfmaMul<int(I) + 1>, &IfmaSqr<int(I) + 1>, &IfmaAdd<int(I) + 1>, &IfmaSub<int(I) + 1>}...};
}
const std::array<LaneKernels, kMaxLaneLimbs> kIfma = IfmaTable(std::make_index_sequence<kMaxLaneLimbs>());
#endif

}  // namespace

const LaneKernels* IfmaLaneKernels(int limbs) {
#if defined(VEXOLAN_LANES_IFMA)
    if (limbs >= 1 && limbs <= kMaxLaneLimbs) return &kIfma[static_cast<std::size_t>(limbs - 1)];
#else
    (void)limbs;
#endif
    return nullptr;
}

}  // namespace modern
