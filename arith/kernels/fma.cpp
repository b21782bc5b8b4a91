// Eight rows of digit products in exact doubles (see fma.h).
//
// Each step takes one vector of columns t..t+w-1 and the eight rows in two
// independent chains of four fused multiply-adds, rows 0..3 starting from the
// bias M and rows 4..7 from a plain product; their sum is M + s exactly. Every
// row reads the divisor-like operand D shifted by its row number, so the
// loads are unaligned and overlap, which the load ports absorb.
//
// The integer form for the IFMA shapes takes the same eight rows with
// vpmadd52luq in eight 64-bit lanes, two chains of four from zero; the sum
// of the chains is shifted left by 12 and back arithmetically, which reads
// its low 52 bits as a signed number (see fma.h for why that is the sum).
#include "arith/kernels/fma.h"

#include "arith/kernels/simd.h"
#include "platform/madd52.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kernels {
namespace {

// The extra half (2^51 above 2^52) is what makes room for negative sums. With a bias of 2^52
// alone, s = -1 would land below 2^52, where doubles lie 1/2 apart, and the bit patterns would
// differ by 2 instead of 1.
constexpr double kBias = 6755399441055744.0;   // 1.5 * 2^52

// One column in scalar form, reading D[t-7..t]. Multiply and add may round separately here, since
// the products and partial sums are exact integers anyway, so the result equals that of the fused
// forms. With D[t] = 3, c[0] = -2 and the other terms zero, low ends at M - 6, high at 0, and -6
// is returned.
inline std::int64_t ColumnSum(const double* D, const double* c, int t) {
    double low = kBias, high = 0.0;
    for (int r = 0; r < 4; ++r) low += D[t - r] * c[r];
    for (int r = 4; r < 8; ++r) high += D[t - r] * c[r];
    // low + high is a whole number below 2^53, so the cast to an integer drops no fraction.
    return static_cast<std::int64_t>(low + high) - static_cast<std::int64_t>(kBias);
}

// Finishes the columns from..count-1 that do not fill a vector, or does all of them when from is
// 0; from == count does nothing. Sums are added to what acc already holds, which lets the long
// division subtract by passing negated quotient digits.
void TailColumns(std::int64_t* acc, int from, int count, const double* D, const double* c) {
    for (int t = from; t < count; ++t) acc[t] += ColumnSum(D, c, t);
}

}  // namespace

void FmaEightRowsPlain(std::int64_t* acc, int count, const double* D, const double* c) {
    TailColumns(acc, 0, count, D, c);
}

#if defined(__x86_64__)
// The attribute lets this one function use AVX2 and FMA whatever the rest of the file is built
// for, so it may be called only on a processor that has both.
__attribute__((target("avx2,fma"))) void
FmaEightRows256(std::int64_t* acc, int count, const double* D, const double* c) {
    const __m256d bias = _mm256_set1_pd(kBias);
    // A cast of the same bits, not a conversion: AVX2 has no packed conversion from doubles to
    // 64-bit integers, so the sums are taken out by subtracting bit patterns.
    const __m256i biasBits = _mm256_castpd_si256(bias);
    const __m256d c0 = _mm256_set1_pd(c[0]), c1 = _mm256_set1_pd(c[1]);
    const __m256d c2 = _mm256_set1_pd(c[2]), c3 = _mm256_set1_pd(c[3]);
    const __m256d c4 = _mm256_set1_pd(c[4]), c5 = _mm256_set1_pd(c[5]);
    const __m256d c6 = _mm256_set1_pd(c[6]), c7 = _mm256_set1_pd(c[7]);
    int t = 0;
    // Only whole groups of four are taken, so nothing is stored past acc[count - 1]. For count =
    // 10 the loop covers columns 0..7 and leaves 8 and 9 to TailColumns.
    for (; t + 4 <= count; t += 4) {
        const double* d = D + t;
        // Lane i of the load at d - r holds D[t + i - r], the factor that row r gives to column t
        // + i. At t = 0 the lowest load, d - 7, starts at D[-7], so the seven entries below D must
        // be readable.
        __m256d low = _mm256_fmadd_pd(_mm256_loadu_pd(d), c0, bias);
        __m256d high = _mm256_mul_pd(_mm256_loadu_pd(d - 4), c4);
        low = _mm256_fmadd_pd(_mm256_loadu_pd(d - 1), c1, low);
        high = _mm256_fmadd_pd(_mm256_loadu_pd(d - 5), c5, high);
        low = _mm256_fmadd_pd(_mm256_loadu_pd(d - 2), c2, low);
        high = _mm256_fmadd_pd(_mm256_loadu_pd(d - 6), c6, high);
        low = _mm256_fmadd_pd(_mm256_loadu_pd(d - 3), c3, low);
        high = _mm256_fmadd_pd(_mm256_loadu_pd(d - 7), c7, high);
        // The bias sits in the low chain only, so it is taken off once, after the chains are
        // joined. Adding it to both would push the sum out of the range where bit patterns count
        // integers.
        const __m256i sum = _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(low, high)), biasBits);
        __m256i* target = reinterpret_cast<__m256i*>(acc + t);
        _mm256_storeu_si256(target, _mm256_add_epi64(_mm256_loadu_si256(target), sum));
    }
    TailColumns(acc, t, count, D, c);
}

// The same two chains on two columns at a time; at most one column is left for the tail.
__attribute__((target("avx2,fma"))) void
FmaEightRows128(std::int64_t* acc, int count, const double* D, const double* c) {
    const __m128d bias = _mm_set1_pd(kBias);
    const __m128i biasBits = _mm_castpd_si128(bias);
    const __m128d c0 = _mm_set1_pd(c[0]), c1 = _mm_set1_pd(c[1]);
    const __m128d c2 = _mm_set1_pd(c[2]), c3 = _mm_set1_pd(c[3]);
    const __m128d c4 = _mm_set1_pd(c[4]), c5 = _mm_set1_pd(c[5]);
    const __m128d c6 = _mm_set1_pd(c[6]), c7 = _mm_set1_pd(c[7]);
    int t = 0;
    for (; t + 2 <= count; t += 2) {
        const double* d = D + t;
        __m128d low = _mm_fmadd_pd(_mm_loadu_pd(d), c0, bias);
        __m128d high = _mm_mul_pd(_mm_loadu_pd(d - 4), c4);
        low = _mm_fmadd_pd(_mm_loadu_pd(d - 1), c1, low);
        high = _mm_fmadd_pd(_mm_loadu_pd(d - 5), c5, high);
        low = _mm_fmadd_pd(_mm_loadu_pd(d - 2), c2, low);
        high = _mm_fmadd_pd(_mm_loadu_pd(d - 6), c6, high);
        low = _mm_fmadd_pd(_mm_loadu_pd(d - 3), c3, low);
        high = _mm_fmadd_pd(_mm_loadu_pd(d - 7), c7, high);
        const __m128i sum = _mm_sub_epi64(_mm_castpd_si128(_mm_add_pd(low, high)), biasBits);
        __m128i* target = reinterpret_cast<__m128i*>(acc + t);
        _mm_storeu_si128(target, _mm_add_epi64(_mm_loadu_si128(target), sum));
    }
    TailColumns(acc, t, count, D, c);
}
#else
void FmaEightRows256(std::int64_t* acc, int count, const double* D, const double* c) {
    FmaEightRowsPlain(acc, count, D, c);
}
void FmaEightRows128(std::int64_t* acc, int count, const double* D, const double* c) {
    FmaEightRowsPlain(acc, count, D, c);
}
#endif

namespace {

// The low 52 bits of x as a signed number.
inline std::int64_t Signed52(std::uint64_t x) { return static_cast<std::int64_t>(x << 12) >> 12; }

// A negative x becomes x + 2^52, which has the same residue. For example -2 times 3 is formed as
// (2^52 - 2) * 3, whose low 52 bits are 2^52 - 6, and Signed52 reads that as -6.
std::uint64_t Low52(std::int64_t x) { return static_cast<std::uint64_t>(x) & platform::Mask52; }

void IfmaTailColumns(std::int64_t* acc, int from, int count, const std::int64_t* D, const std::int64_t* c) {
    for (int t = from; t < count; ++t) {
        // Each product adds a residue below 2^52, so low + high stays below 8 * 2^52 = 2^55.
        // Signed52 then drops the multiples of 2^52, which is right only while the true sum lies
        // below 2^51 in magnitude.
        std::uint64_t low = 0, high = 0;
        for (int r = 0; r < 4; ++r) low = platform::Madd52Lo(low, Low52(D[t - r]), Low52(c[r]));
        for (int r = 4; r < 8; ++r) high = platform::Madd52Lo(high, Low52(D[t - r]), Low52(c[r]));
        acc[t] += Signed52(low + high);
    }
}

}  // namespace

// Follows the instruction form lane by lane, eight columns to a step, but finishes the last count
// % 8 columns one at a time where that form uses masks.
void IfmaEightRowsEmulated(std::int64_t* acc, int count, const std::int64_t* D, const std::int64_t* c) {
    platform::Lanes8 multipliers[8];
    for (int r = 0; r < 8; ++r)
        for (auto& lane : multipliers[r].lane) lane = Low52(c[r]);
    // The values of D go in with their sign bits, unmasked, so a negative D[i] comes out right
    // only because Madd52Lo, like vpmadd52luq, takes the low 52 bits of each factor.
    auto load = [](const std::int64_t* p) {
        platform::Lanes8 x;
        for (int i = 0; i < 8; ++i) x.lane[i] = static_cast<std::uint64_t>(p[i]);
        return x;
    };
    int t = 0;
    for (; t + 8 <= count; t += 8) {
        const std::int64_t* d = D + t;
        // Both chains start from zero: integer lanes need no bias.
        platform::Lanes8 low{}, high{};
        for (int r = 0; r < 4; ++r) {
            low = platform::Madd52Lo(low, load(d - r), multipliers[r]);
            high = platform::Madd52Lo(high, load(d - 4 - r), multipliers[4 + r]);
        }
        for (int i = 0; i < 8; ++i) acc[t + i] += Signed52(low.lane[i] + high.lane[i]);
    }
    IfmaTailColumns(acc, t, count, D, c);
}

#if defined(__x86_64__)
__attribute__((target("avx512f,avx512ifma"))) void
IfmaEightRows512(std::int64_t* acc, int count, const std::int64_t* D, const std::int64_t* c) {
    const __m512i c0 = _mm512_set1_epi64(static_cast<long long>(Low52(c[0])));
    const __m512i c1 = _mm512_set1_epi64(static_cast<long long>(Low52(c[1])));
    const __m512i c2 = _mm512_set1_epi64(static_cast<long long>(Low52(c[2])));
    const __m512i c3 = _mm512_set1_epi64(static_cast<long long>(Low52(c[3])));
    const __m512i c4 = _mm512_set1_epi64(static_cast<long long>(Low52(c[4])));
    const __m512i c5 = _mm512_set1_epi64(static_cast<long long>(Low52(c[5])));
    const __m512i c6 = _mm512_set1_epi64(static_cast<long long>(Low52(c[6])));
    const __m512i c7 = _mm512_set1_epi64(static_cast<long long>(Low52(c[7])));
    int t = 0;
    for (; t + 8 <= count; t += 8) {
        const std::int64_t* d = D + t;
        // The loads of D need no masking, as the instruction ignores bits 52 to 63 of its factors.
        __m512i low = _mm512_madd52lo_epu64(_mm512_setzero_si512(), _mm512_loadu_si512(d), c0);
        __m512i high = _mm512_madd52lo_epu64(_mm512_setzero_si512(), _mm512_loadu_si512(d - 4), c4);
        low = _mm512_madd52lo_epu64(low, _mm512_loadu_si512(d - 1), c1);
        high = _mm512_madd52lo_epu64(high, _mm512_loadu_si512(d - 5), c5);
        low = _mm512_madd52lo_epu64(low, _mm512_loadu_si512(d - 2), c2);
        high = _mm512_madd52lo_epu64(high, _mm512_loadu_si512(d - 6), c6);
        low = _mm512_madd52lo_epu64(low, _mm512_loadu_si512(d - 3), c3);
        high = _mm512_madd52lo_epu64(high, _mm512_loadu_si512(d - 7), c7);
        // (The masked forms with every lane set are the plain shifts; GCC 12
        // warns about the plain ones' unset pass-through operand.)
        const __m512i sum = _mm512_maskz_srai_epi64(0xFF, _mm512_maskz_slli_epi64(0xFF, _mm512_add_epi64(low, high), 12), 12);
        _mm512_storeu_si512(acc + t, _mm512_add_epi64(_mm512_loadu_si512(acc + t), sum));
    }
    // Between one and seven columns are left here. For count = 11 the loop stops at t = 8, and the
    // mask (1 << 3) - 1 = 7 selects lanes 0 to 2.
    if (t < count) {
        // The last columns with the lanes past `count` masked off: the
        // masked loads read nothing beyond D[count - 1] or acc[count - 1].
        const __mmask8 lanes = static_cast<__mmask8>((1u << (count - t)) - 1);
        const std::int64_t* d = D + t;
        // One mask serves all eight rows, because lane i belongs to column t + i whatever the
        // row's shift. Lanes switched off load as zero and add nothing.
        __m512i low = _mm512_madd52lo_epu64(_mm512_setzero_si512(), _mm512_maskz_loadu_epi64(lanes, d), c0);
        __m512i high = _mm512_madd52lo_epu64(_mm512_setzero_si512(), _mm512_maskz_loadu_epi64(lanes, d - 4), c4);
        low = _mm512_madd52lo_epu64(low, _mm512_maskz_loadu_epi64(lanes, d - 1), c1);
        high = _mm512_madd52lo_epu64(high, _mm512_maskz_loadu_epi64(lanes, d - 5), c5);
        low = _mm512_madd52lo_epu64(low, _mm512_maskz_loadu_epi64(lanes, d - 2), c2);
        high = _mm512_madd52lo_epu64(high, _mm512_maskz_loadu_epi64(lanes, d - 6), c6);
        low = _mm512_madd52lo_epu64(low, _mm512_maskz_loadu_epi64(lanes, d - 3), c3);
        high = _mm512_madd52lo_epu64(high, _mm512_maskz_loadu_epi64(lanes, d - 7), c7);
        const __m512i sum = _mm512_maskz_srai_epi64(0xFF, _mm512_maskz_slli_epi64(0xFF, _mm512_add_epi64(low, high), 12), 12);
        // The masked store leaves acc[count] and what follows unwritten; in the long division
        // those are window positions outside the pass.
        _mm512_mask_storeu_epi64(acc + t, lanes, _mm512_add_epi64(_mm512_maskz_loadu_epi64(lanes, acc + t), sum));
    }
}
#else
void IfmaEightRows512(std::int64_t* acc, int count, const std::int64_t* D, const std::int64_t* c) {
    IfmaEightRowsEmulated(acc, count, D, c);
}
#endif

// Both branches add the same integers to acc, so the shape decides the speed and not the result.
// The instruction form is reached only under Ifma512, since other shapes do not promise its
// instructions.
void IfmaEightRows(std::int64_t* acc, int count, const std::int64_t* D, const std::int64_t* c) {
    if (ShapeInUse() == KernelShape::Ifma512)
        IfmaEightRows512(acc, count, D, c);
    else
        IfmaEightRowsEmulated(acc, count, D, c);
}

void FmaEightRows(std::int64_t* acc, int count, const double* D, const double* c) {
    switch (ShapeInUse()) {
        case KernelShape::Fma256: FmaEightRows256(acc, count, D, c); return;
        case KernelShape::Fma128: FmaEightRows128(acc, count, D, c); return;
        // Ifma512 also ends up here when it is given doubles; its own vector form takes 64-bit
        // integers through IfmaEightRows.
        default: FmaEightRowsPlain(acc, count, D, c); return;
    }
}

}  // namespace kernels
