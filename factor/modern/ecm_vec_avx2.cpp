// The eight-lane residues on AVX2 with fused multiply-adds: the lane
// algorithm of ecm_vec_fma_lanes.h (products and squares) and of
// ecm_vec_lanes.h (sums and differences) on 256-bit registers, four curves
// per register, each value of eight lanes in two registers (lanes 0-3 and
// 4-7).
//
// AVX2 has no 64-bit arithmetic shift: the signed carry is the logical
// shift of x XOR s, XORed with s again, s being the lane's sign spread over
// all its bits (a comparison with zero). The whole of the lane code is
// compiled here for AVX2 and FMA (a target region, so the build needs no
// special flags), the standard headers before the region; only ecm_vec.cpp
// calls in, after asking the processor.
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "factor/modern/ecm_vec.h"

#if defined(__x86_64__)
#define VEXOLAN_LANES_AVX2 1
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

#include "factor/modern/ecm_vec_fma_lanes.h"
#include "factor/modern/ecm_vec_lanes.h"

namespace modern {
namespace {

using W = lanes::Word;

struct Avx2Lanes {
    struct T {
        __m256i v[2];
    };
    struct D {
        __m256d v[2];
    };
    static T Load(const W* p) {
        return T{{_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4))}};
    }
    static void Store(W* p, const T& x) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x.v[0]);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + 4), x.v[1]);
    }
    static T Zero() { return T{{_mm256_setzero_si256(), _mm256_setzero_si256()}}; }
    static T Broadcast(unsigned long long x) {
        const __m256i v = _mm256_set1_epi64x(static_cast<long long>(x));
        return T{{v, v}};
    }
    // (No lambdas here: clang's target region covers functions, and a
    // lambda's body compiled without AVX2 could not inline the intrinsics.)
    static T Add(const T& a, const T& b) { return T{{_mm256_add_epi64(a.v[0], b.v[0]), _mm256_add_epi64(a.v[1], b.v[1])}}; }
    static T Sub(const T& a, const T& b) { return T{{_mm256_sub_epi64(a.v[0], b.v[0]), _mm256_sub_epi64(a.v[1], b.v[1])}}; }
    static T Or(const T& a, const T& b) { return T{{_mm256_or_si256(a.v[0], b.v[0]), _mm256_or_si256(a.v[1], b.v[1])}}; }
    static T Shr52(const T& a) { return T{{_mm256_srli_epi64(a.v[0], 52), _mm256_srli_epi64(a.v[1], 52)}}; }
    static T Shr32(const T& a) { return T{{_mm256_srli_epi64(a.v[0], 32), _mm256_srli_epi64(a.v[1], 32)}}; }
    static T Shl32(const T& a) { return T{{_mm256_slli_epi64(a.v[0], 32), _mm256_slli_epi64(a.v[1], 32)}}; }
    static T Mul32(const T& a, const T& b) { return T{{_mm256_mul_epu32(a.v[0], b.v[0]), _mm256_mul_epu32(a.v[1], b.v[1])}}; }
    static __m256i Sra52(__m256i x) {
        const __m256i sign = _mm256_cmpgt_epi64(_mm256_setzero_si256(), x);
        return _mm256_xor_si256(_mm256_srli_epi64(_mm256_xor_si256(x, sign), 52), sign);
    }
    static T Sra52(const T& a) { return T{{Sra52(a.v[0]), Sra52(a.v[1])}}; }
    static T And52(const T& a) {
        const __m256i mask = _mm256_set1_epi64x(static_cast<long long>(fma_lanes::kMask52));
        return T{{_mm256_and_si256(a.v[0], mask), _mm256_and_si256(a.v[1], mask)}};
    }
    static T IfNegative(const T& sign, const T& yes, const T& no) {
        T r;
        for (int h = 0; h < 2; ++h)
            r.v[h] = _mm256_castpd_si256(_mm256_blendv_pd(_mm256_castsi256_pd(no.v[h]), _mm256_castsi256_pd(yes.v[h]),
                                                          _mm256_castsi256_pd(sign.v[h])));
        return r;
    }

    static D BroadcastD(double x) {
        const __m256d v = _mm256_set1_pd(x);
        return D{{v, v}};
    }
    static D Fma(const D& a, const D& b, const D& c) {
        return D{{_mm256_fmadd_pd(a.v[0], b.v[0], c.v[0]), _mm256_fmadd_pd(a.v[1], b.v[1], c.v[1])}};
    }
    static D Fms(const D& a, const D& b, const D& c) {
        return D{{_mm256_fmsub_pd(a.v[0], b.v[0], c.v[0]), _mm256_fmsub_pd(a.v[1], b.v[1], c.v[1])}};
    }
    static D AddD(const D& a, const D& b) { return D{{_mm256_add_pd(a.v[0], b.v[0]), _mm256_add_pd(a.v[1], b.v[1])}}; }
    static D SubD(const D& a, const D& b) { return D{{_mm256_sub_pd(a.v[0], b.v[0]), _mm256_sub_pd(a.v[1], b.v[1])}}; }
    static T Bits(const D& a) { return T{{_mm256_castpd_si256(a.v[0]), _mm256_castpd_si256(a.v[1])}}; }
    static D FromBits(const T& a) { return D{{_mm256_castsi256_pd(a.v[0]), _mm256_castsi256_pd(a.v[1])}}; }
};

// The two halves run at once, so that their chains (from one column's
// Montgomery factor to the next) overlap; one half after the other was
// slower at 7 and 13 limbs on Zen 5 (measured with the row-by-row form).
template <int L>
void Avx2Mul(std::uint64_t* r, const std::uint64_t* a, const std::uint64_t* b, const std::uint64_t* n,
             std::uint64_t inverse) {
    fma_lanes::MontMul<Avx2Lanes, L>(reinterpret_cast<W*>(r), reinterpret_cast<const W*>(a),
                                     reinterpret_cast<const W*>(b), reinterpret_cast<const W*>(n), inverse);
}
template <int L>
void Avx2Sqr(std::uint64_t* r, const std::uint64_t* a, const std::uint64_t* n, std::uint64_t inverse) {
    fma_lanes::MontSqr<Avx2Lanes, L>(reinterpret_cast<W*>(r), reinterpret_cast<const W*>(a),
                                     reinterpret_cast<const W*>(n), inverse);
}

template <int L>
void Avx2Add(std::uint64_t* r, const std::uint64_t* a, const std::uint64_t* b, const std::uint64_t* two_n) {
    lanes::ModAdd<Avx2Lanes, L>(reinterpret_cast<W*>(r), reinterpret_cast<const W*>(a),
                                reinterpret_cast<const W*>(b), reinterpret_cast<const W*>(two_n));
}
template <int L>
void Avx2Sub(std::uint64_t* r, const std::uint64_t* a, const std::uint64_t* b, const std::uint64_t* two_n) {
    lanes::ModSub<Avx2Lanes, L>(reinterpret_cast<W*>(r), reinterpret_cast<const W*>(a),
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

#if defined(VEXOLAN_LANES_AVX2)
template <std::size_t... I>
std::array<LaneKernels, sizeof...(I)> Avx2Table(std::index_sequence<I...>) {
    return {LaneKernels{&Avx2Mul<int(I) + 1>, &Avx2Sqr<int(I) + 1>, &Avx2Add<int(I) + 1>, &Avx2Sub<int(I) + 1>}...};
}
const std::array<LaneKernels, kMaxLaneLimbs> kAvx2 = Avx2Table(std::make_index_sequence<kMaxLaneLimbs>());
#endif

}  // namespace

const LaneKernels* Avx2LaneKernels(int limbs) {
#if defined(VEXOLAN_LANES_AVX2)
    if (limbs >= 1 && limbs <= kMaxLaneLimbs) return &kAvx2[static_cast<std::size_t>(limbs - 1)];
#else
    (void)limbs;
#endif
    return nullptr;
}

}  // namespace modern
