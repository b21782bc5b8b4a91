// Schoolbook rows, four at a time in 64-bit integers (the Plain and Avx2
// shapes), eight at a time in exact doubles (the FMA shapes, kernels/fma.h)
// or in 64-bit lanes on the 52-bit multiply-adds (the IFMA shapes).
//
// Four rows j..j+3 of the product add into the columns j + k the sum
//   P[k] Q[j] + P[k-1] Q[j+1] + P[k-2] Q[j+2] + P[k-3] Q[j+3],
// so each column sum is loaded and stored once per four rows. P is widened to
// 64 bits and padded with three zeros on either side, so every column takes
// the same four terms and the loop has no special ends; with AVX2 it runs four
// columns per step with 32 x 32 -> 64-bit lane multiplies.
//
// Resolving the carries splits each column sum a = a2 B^2 + a1 B + a0 with
// B = 10^7 (a2 < 17,000 since a < 1.7 * 10^18). Digit k is then
// a0[k] + a1[k-1] + a2[k-2] + c, below 3B + 3, and the carry c into the next
// digit is 0..3: the divisions of different columns are independent and only a
// short add-and-compare chain runs from digit to digit.
#include "arith/kernels/mul.h"

#include "arith/kernels/fma.h"
#include "arith/kernels/simd.h"
#include "platform/madd52.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kernels {
namespace {

constexpr std::uint64_t B = kBase;

// Four rows j..j+3 over the columns j + k, k < kEnd; P is zero-padded, so
// every column takes the same four terms.
// The operands are below 2^32: saying so (the casts to 32 bits) lets the
// compiler use its 32 x 32 -> 64-bit lane multiplies.
inline std::uint64_t Wide(std::uint64_t x, std::uint64_t y) {
    return std::uint64_t{static_cast<std::uint32_t>(x)} * static_cast<std::uint32_t>(y);
}

__attribute__((always_inline)) inline void
FourRows(std::uint64_t* __restrict a, const std::uint64_t* __restrict P, int kEnd,
         std::uint64_t q0, std::uint64_t q1, std::uint64_t q2, std::uint64_t q3) {
    for (int k = 0; k < kEnd; ++k)
        a[k] += Wide(P[k], q0) + Wide(P[k - 1], q1) + Wide(P[k - 2], q2) + Wide(P[k - 3], q3);
}

void FourRowsBaseline(std::uint64_t* a, const std::uint64_t* P, int kEnd, std::uint64_t q0,
                      std::uint64_t q1, std::uint64_t q2, std::uint64_t q3) {
    FourRows(a, P, kEnd, q0, q1, q2, q3);
}

#if defined(__x86_64__)
// The same with 32 x 32 -> 64-bit lane multiplies (the digits and the
// multipliers are below 2^32, so the low halves of the lanes are the values).
__attribute__((target("avx2"))) void
FourRowsAvx2(std::uint64_t* a, const std::uint64_t* P, int kEnd, std::uint64_t q0,
             std::uint64_t q1, std::uint64_t q2, std::uint64_t q3) {
    const __m256i m0 = _mm256_set1_epi64x(static_cast<long long>(q0));
    const __m256i m1 = _mm256_set1_epi64x(static_cast<long long>(q1));
    const __m256i m2 = _mm256_set1_epi64x(static_cast<long long>(q2));
    const __m256i m3 = _mm256_set1_epi64x(static_cast<long long>(q3));
    int k = 0;
    for (; k + 4 <= kEnd; k += 4) {
        const __m256i p0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P + k));
        const __m256i p1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P + k - 1));
        const __m256i p2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P + k - 2));
        const __m256i p3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(P + k - 3));
        const __m256i s01 = _mm256_add_epi64(_mm256_mul_epu32(p0, m0), _mm256_mul_epu32(p1, m1));
        const __m256i s23 = _mm256_add_epi64(_mm256_mul_epu32(p2, m2), _mm256_mul_epu32(p3, m3));
        __m256i* target = reinterpret_cast<__m256i*>(a + k);
        const __m256i old = _mm256_loadu_si256(target);
        _mm256_storeu_si256(target, _mm256_add_epi64(old, _mm256_add_epi64(s01, s23)));
    }
    for (; k < kEnd; ++k) a[k] += P[k] * q0 + P[k - 1] * q1 + P[k - 2] * q2 + P[k - 3] * q3;
}
#endif

}  // namespace

void WidenPadded(const Digit* digits, int p, std::uint64_t* out) {
    out[-3] = out[-2] = out[-1] = 0;
    for (int i = 0; i < p; ++i) out[i] = digits[i];
    out[p] = out[p + 1] = out[p + 2] = 0;
}

void MulAddRows(std::uint64_t* acc, int cols, const std::uint64_t* P, int p, const Digit* Q,
                int rowBegin, int rowEnd) {
#if defined(__x86_64__)
    const bool simd = SimdInUse();
#else
    const bool simd = false;
#endif
    for (int j = rowBegin; j < rowEnd && j < cols; j += 4) {
        // Rows past rowEnd take multiplier 0; the padding covers their reads.
        const std::uint64_t q0 = Q[j];
        const std::uint64_t q1 = j + 1 < rowEnd ? Q[j + 1] : 0;
        const std::uint64_t q2 = j + 2 < rowEnd ? Q[j + 2] : 0;
        const std::uint64_t q3 = j + 3 < rowEnd ? Q[j + 3] : 0;
        const int kEnd = (p + 3 < cols - j) ? p + 3 : cols - j;
#if defined(__x86_64__)
        if (simd) {
            FourRowsAvx2(acc + j, P, kEnd, q0, q1, q2, q3);
            continue;
        }
#endif
        FourRowsBaseline(acc + j, P, kEnd, q0, q1, q2, q3);
    }
}

void WidenPaddedDoubles(const Digit* digits, int p, double* out) {
    for (int i = -7; i < 0; ++i) out[i] = 0.0;
    for (int i = 0; i < p; ++i) out[i] = digits[i];
    for (int i = p; i < p + 7; ++i) out[i] = 0.0;
}

void MulAddRowsFma(std::uint64_t* acc, int cols, const double* P, int p, const Digit* Q,
                   int rowBegin, int rowEnd) {
    for (int j = rowBegin; j < rowEnd && j < cols; j += 8) {
        // Rows past rowEnd take multiplier 0; the padding covers their reads.
        double multipliers[8];
        for (int r = 0; r < 8; ++r) multipliers[r] = j + r < rowEnd ? Q[j + r] : 0.0;
        const int kEnd = (p + 7 < cols - j) ? p + 7 : cols - j;
        // The column sums stay below 1.7 * 10^18 < 2^63: the same bits as
        // signed integers.
        FmaEightRows(reinterpret_cast<std::int64_t*>(acc + j), kEnd, P, multipliers);
    }
}

void WidenPaddedLanes(const Digit* digits, int p, std::int64_t* out) {
    for (int i = -kLanePadBefore; i < 0; ++i) out[i] = 0;
    for (int i = 0; i < p; ++i) out[i] = digits[i];
    for (int i = p; i < p + kLanePadAfter; ++i) out[i] = 0;
}

namespace {

constexpr int kLaneRows = 64;      // rows per sweep over the columns
constexpr int kLaneBlock = 64;     // columns in registers: eight of eight lanes

// The columns a sweep of the rows j0 .. j0+rows-1 touches end before
// j0 + rows - 1 + p; a block may run up to 63 columns past it (into zeros of
// the padding, or past cols into the columns beyond).
inline int SweepEnd(int j0, int rows, int p, int cols) {
    const int end = j0 + rows - 1 + p;
    return end < cols ? end : cols;
}

}  // namespace

void MulAddRowsIfmaEmulated(std::uint64_t* acc, int cols, const std::int64_t* P, int p, const Digit* Q,
                            int rowBegin, int rowEnd) {
    for (int j0 = rowBegin; j0 < rowEnd && j0 < cols; j0 += kLaneRows) {
        const int rows = rowEnd - j0 < kLaneRows ? rowEnd - j0 : kLaneRows;
        const int end = SweepEnd(j0, rows, p, cols);
        for (int k0 = j0; k0 < end; k0 += kLaneBlock) {
            platform::Lanes8 sums[8];
            for (int b = 0; b < 8; ++b)
                for (int l = 0; l < 8; ++l) sums[b].lane[l] = acc[k0 + 8 * b + l];
            for (int r = 0; r < rows; ++r) {
                platform::Lanes8 multiplier;
                for (auto& lane : multiplier.lane) lane = Q[j0 + r];
                const std::int64_t* row = P + (k0 - j0 - r);
                for (int b = 0; b < 8; ++b) {
                    platform::Lanes8 digits;
                    for (int l = 0; l < 8; ++l) digits.lane[l] = static_cast<std::uint64_t>(row[8 * b + l]);
                    sums[b] = platform::Madd52Lo(sums[b], digits, multiplier);
                }
            }
            for (int b = 0; b < 8; ++b)
                for (int l = 0; l < 8; ++l) acc[k0 + 8 * b + l] = sums[b].lane[l];
        }
    }
}

#if defined(__x86_64__)
__attribute__((target("avx512f,avx512ifma"))) void
MulAddRowsIfma512(std::uint64_t* acc, int cols, const std::int64_t* P, int p, const Digit* Q, int rowBegin,
                  int rowEnd) {
    for (int j0 = rowBegin; j0 < rowEnd && j0 < cols; j0 += kLaneRows) {
        const int rows = rowEnd - j0 < kLaneRows ? rowEnd - j0 : kLaneRows;
        const int end = SweepEnd(j0, rows, p, cols);
        for (int k0 = j0; k0 < end; k0 += kLaneBlock) {
            std::uint64_t* a = acc + k0;
            __m512i s0 = _mm512_loadu_si512(a), s1 = _mm512_loadu_si512(a + 8);
            __m512i s2 = _mm512_loadu_si512(a + 16), s3 = _mm512_loadu_si512(a + 24);
            __m512i s4 = _mm512_loadu_si512(a + 32), s5 = _mm512_loadu_si512(a + 40);
            __m512i s6 = _mm512_loadu_si512(a + 48), s7 = _mm512_loadu_si512(a + 56);
            for (int r = 0; r < rows; ++r) {
                const __m512i m = _mm512_set1_epi64(Q[j0 + r]);
                const std::int64_t* row = P + (k0 - j0 - r);
                s0 = _mm512_madd52lo_epu64(s0, _mm512_loadu_si512(row), m);
                s1 = _mm512_madd52lo_epu64(s1, _mm512_loadu_si512(row + 8), m);
                s2 = _mm512_madd52lo_epu64(s2, _mm512_loadu_si512(row + 16), m);
                s3 = _mm512_madd52lo_epu64(s3, _mm512_loadu_si512(row + 24), m);
                s4 = _mm512_madd52lo_epu64(s4, _mm512_loadu_si512(row + 32), m);
                s5 = _mm512_madd52lo_epu64(s5, _mm512_loadu_si512(row + 40), m);
                s6 = _mm512_madd52lo_epu64(s6, _mm512_loadu_si512(row + 48), m);
                s7 = _mm512_madd52lo_epu64(s7, _mm512_loadu_si512(row + 56), m);
            }
            _mm512_storeu_si512(a, s0);
            _mm512_storeu_si512(a + 8, s1);
            _mm512_storeu_si512(a + 16, s2);
            _mm512_storeu_si512(a + 24, s3);
            _mm512_storeu_si512(a + 32, s4);
            _mm512_storeu_si512(a + 40, s5);
            _mm512_storeu_si512(a + 48, s6);
            _mm512_storeu_si512(a + 56, s7);
        }
    }
}
#else
void MulAddRowsIfma512(std::uint64_t* acc, int cols, const std::int64_t* P, int p, const Digit* Q,
                       int rowBegin, int rowEnd) {
    MulAddRowsIfmaEmulated(acc, cols, P, p, Q, rowBegin, rowEnd);
}
#endif

void MulAddRowsIfma(std::uint64_t* acc, int cols, const std::int64_t* P, int p, const Digit* Q,
                    int rowBegin, int rowEnd) {
    if (ShapeInUse() == KernelShape::Ifma512)
        MulAddRowsIfma512(acc, cols, P, p, Q, rowBegin, rowEnd);
    else
        MulAddRowsIfmaEmulated(acc, cols, P, p, Q, rowBegin, rowEnd);
}

std::uint64_t ResolveColumns(const std::uint64_t* acc, int cols, Digit* out) {
    std::uint64_t carry = 0;     // 0..3
    std::uint64_t a1Prev = 0;    // middle part of column k-1
    std::uint64_t a2Prev = 0;    // top part of column k-1
    std::uint64_t a2Prev2 = 0;   // top part of column k-2
    for (int k = 0; k < cols; ++k) {
        const std::uint64_t a = acc[k];
        const std::uint64_t hi = a / B;
        const std::uint64_t a0 = a - hi * B;
        const std::uint64_t a2 = hi / B;
        const std::uint64_t a1 = hi - a2 * B;
        std::uint64_t s = a0 + a1Prev + a2Prev2 + carry;
        carry = (s >= B) + (s >= 2 * B) + (s >= 3 * B);
        out[k] = static_cast<Digit>(s - carry * B);
        a2Prev2 = a2Prev;
        a2Prev = a2;
        a1Prev = a1;
    }
    // Above the top column: a1 of the top column and a2 of the two top columns.
    return carry + a1Prev + a2Prev2 + a2Prev * B;
}

}  // namespace kernels
