// Schoolbook rows, four at a time in 64-bit integers (the Plain and Avx2
// shapes) or eight at a time in exact doubles (the FMA shapes, kernels/fma.h).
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
