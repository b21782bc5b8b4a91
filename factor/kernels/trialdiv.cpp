// Trial-division kernels: scalar variants and their AVX2 twins (see the
// header for the arithmetic). The AVX2 code is compiled for that target only
// through function attributes and is called only after the run-time check.
#include "factor/kernels/trialdiv.h"

#include <cstring>

#include "platform/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VEXOLAN_X86 1
#endif

namespace factor_kernels {

namespace {

bool wantAvx2 = true;

constexpr double kBaseD = 10000000.0;

}  // namespace

bool Avx2Usable() { return platform::HasAvx2() && platform::HasFma(); }

bool UseAvx2(bool wanted) {
    const bool old = wantAvx2;
    wantAvx2 = wanted;
    return old;
}

std::size_t FirstDivisor64Scalar(std::uint64_t n, const double* divisors, std::size_t count) {
    const double nd = static_cast<double>(n);
    for (std::size_t i = 0; i < count; ++i) {
        const double dd = divisors[i];
        const std::uint64_t d = static_cast<std::uint64_t>(dd);
        const std::uint64_t q = static_cast<std::uint64_t>(nd / dd);
        const std::uint64_t r = n - q * d;  // modulo 2^64: exact for the true r
        if (r == 0 || r == d) return i;
    }
    return count;
}

void RemaindersByDigitScalar(const Digit* digits, int len, const double* divisors,
                             std::size_t count, double* remainders) {
    constexpr std::size_t kLanes = 8;
    std::size_t j = 0;
    for (; j < count; j += kLanes) {
        const std::size_t lanes = count - j < kLanes ? count - j : kLanes;
        double d[kLanes], inv[kLanes], r[kLanes];
        for (std::size_t k = 0; k < kLanes; ++k) {
            d[k] = k < lanes ? divisors[j + k] : 3.0;
            inv[k] = 1.0 / d[k];
            r[k] = 0.0;
        }
        for (int i = len - 1; i >= 0; --i) {
            const double digit = static_cast<double>(digits[i]);
            for (std::size_t k = 0; k < kLanes; ++k) {
                const double t = r[k] * kBaseD + digit;
                const double q = static_cast<double>(static_cast<std::int32_t>(t * inv[k]));
                r[k] = t - q * d[k];  // in 0 .. d: the remainder, or d for 0
            }
        }
        for (std::size_t k = 0; k < lanes; ++k) remainders[j + k] = r[k] >= d[k] ? r[k] - d[k] : r[k];
    }
}

#ifdef VEXOLAN_X86

__attribute__((target("avx2,fma"))) std::size_t FirstDivisor64Avx2(std::uint64_t n,
                                                                    const double* divisors,
                                                                    std::size_t count) {
    const __m256d nd = _mm256_set1_pd(static_cast<double>(n));
    const __m256d nh = _mm256_set1_pd(static_cast<double>(n & ~std::uint64_t(0xFFFFFFFF)));
    const __m256d nl = _mm256_set1_pd(static_cast<double>(n & std::uint64_t(0xFFFFFFFF)));
    const __m256d zero = _mm256_setzero_pd();
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256d d0 = _mm256_loadu_pd(divisors + i);
        const __m256d d1 = _mm256_loadu_pd(divisors + i + 4);
        const __m256d q0 = _mm256_round_pd(_mm256_div_pd(nd, d0), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m256d q1 = _mm256_round_pd(_mm256_div_pd(nd, d1), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        // nh - q*d is small and integral, so the fused step is exact.
        const __m256d r0 = _mm256_add_pd(_mm256_fnmadd_pd(q0, d0, nh), nl);
        const __m256d r1 = _mm256_add_pd(_mm256_fnmadd_pd(q1, d1, nh), nl);
        const __m256d hit0 = _mm256_or_pd(_mm256_cmp_pd(r0, zero, _CMP_EQ_OQ), _mm256_cmp_pd(r0, d0, _CMP_EQ_OQ));
        const __m256d hit1 = _mm256_or_pd(_mm256_cmp_pd(r1, zero, _CMP_EQ_OQ), _mm256_cmp_pd(r1, d1, _CMP_EQ_OQ));
        const int mask = _mm256_movemask_pd(hit0) | (_mm256_movemask_pd(hit1) << 4);
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
    return i + FirstDivisor64Scalar(n, divisors + i, count - i);
}

__attribute__((target("avx2,fma"))) void RemaindersByDigitAvx2(const Digit* digits, int len,
                                                               const double* divisors,
                                                               std::size_t count,
                                                               double* remainders) {
    constexpr std::size_t kVectors = 12;  // 48 divisors in flight hide the latency
    constexpr std::size_t kGroup = 4 * kVectors;
    const __m256d base = _mm256_set1_pd(kBaseD);
    std::size_t j = 0;
    for (; j + kGroup <= count; j += kGroup) {
        __m256d d[kVectors], inv[kVectors], r[kVectors];
        for (std::size_t k = 0; k < kVectors; ++k) {
            d[k] = _mm256_loadu_pd(divisors + j + 4 * k);
            inv[k] = _mm256_div_pd(_mm256_set1_pd(1.0), d[k]);
            r[k] = _mm256_setzero_pd();
        }
        for (int i = len - 1; i >= 0; --i) {
            const __m256d digit = _mm256_set1_pd(static_cast<double>(digits[i]));
            for (std::size_t k = 0; k < kVectors; ++k) {
                const __m256d t = _mm256_fmadd_pd(r[k], base, digit);  // exact: below 2^47
                const __m256d q = _mm256_round_pd(_mm256_mul_pd(t, inv[k]), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
                r[k] = _mm256_fnmadd_pd(q, d[k], t);  // in 0 .. d: the remainder, or d for 0
            }
        }
        for (std::size_t k = 0; k < kVectors; ++k) {
            const __m256d over = _mm256_cmp_pd(r[k], d[k], _CMP_GE_OQ);
            _mm256_storeu_pd(remainders + j + 4 * k, _mm256_sub_pd(r[k], _mm256_and_pd(over, d[k])));
        }
    }
    if (j < count) RemaindersByDigitScalar(digits, len, divisors + j, count - j, remainders + j);
}

#else

std::size_t FirstDivisor64Avx2(std::uint64_t n, const double* divisors, std::size_t count) {
    return FirstDivisor64Scalar(n, divisors, count);
}
void RemaindersByDigitAvx2(const Digit* digits, int len, const double* divisors, std::size_t count,
                           double* remainders) {
    RemaindersByDigitScalar(digits, len, divisors, count, remainders);
}

#endif

std::size_t FirstDivisor64(std::uint64_t n, const double* divisors, std::size_t count) {
    if (wantAvx2 && Avx2Usable()) return FirstDivisor64Avx2(n, divisors, count);
    return FirstDivisor64Scalar(n, divisors, count);
}

void RemaindersByDigit(const Digit* digits, int len, const double* divisors, std::size_t count,
                       double* remainders) {
    if (wantAvx2 && Avx2Usable()) {
        RemaindersByDigitAvx2(digits, len, divisors, count, remainders);
        return;
    }
    RemaindersByDigitScalar(digits, len, divisors, count, remainders);
}

}  // namespace factor_kernels
