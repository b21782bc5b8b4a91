// Trial-division kernels: scalar variants and their AVX2 twins (see the
// header for the arithmetic). The AVX2 code is compiled for that target only
// through function attributes and is called only after the run-time check.
#include "factor/kernels/trialdiv.h"

#include <cstdlib>
#include <cstring>

#include "factor/modern/convert.h"
#include "platform/cpu.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VEXOLAN_X86 1
#endif

namespace factor_kernels {

namespace {

// A wish, kept apart from what the CPU can do: Avx2InUse and the dispatchers combine it with
// Avx2Usable, so setting it true on a processor without AVX2 or FMA still leads to the scalar
// code.
bool wantAvx2 = !platform::SimdSwitchedOff();

// ---- long numbers by divisors above 10^7 (see the header) ----

// d^-1 mod 2^64 for odd d: 3d xor 2 is right to 5 bits, and each Newton step
// doubles the bits.
inline std::uint64_t InverseMod64(std::uint64_t d) {
    // For d = 3 this gives 9 xor 2 = 11, and 3 * 11 = 33 is 1 mod 32, the five correct bits. The
    // four steps below raise that to 10, 20, 40 and 80 bits; three would stop at 40, short of the
    // 64 needed. An even d has no inverse, so divisors must be odd.
    std::uint64_t v = (3 * d) ^ 2;
    v *= 2 - d * v;
    v *= 2 - d * v;
    v *= 2 - d * v;
    v *= 2 - d * v;
    return v;
}

inline std::uint64_t High(std::uint64_t a, std::uint64_t b) {
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(a) * b) >> 64);
}

// The Hensel residue c of the header, for kLanes divisors at once.
template <std::size_t kLanes>
inline void HenselResidues(const std::uint64_t* limbs, int limbCount, const std::uint64_t* d,
                           std::uint64_t* c) {
    // The inverses depend on the divisors alone, so they are formed once here and reused for each
    // limb.
    std::uint64_t v[kLanes];
    for (std::size_t k = 0; k < kLanes; ++k) {
        v[k] = InverseMod64(d[k]);
        c[k] = 0;
    }
    // Runs from the lowest limb up, since c is the borrow that the limbs already cleared hand to
    // the next one. With no limbs c stays 0.
    for (int i = 0; i < limbCount; ++i) {
        const std::uint64_t limb = limbs[i];
        for (std::size_t k = 0; k < kLanes; ++k) {
            // Taken before the subtraction, which wraps modulo 2^64 when c exceeds the limb and so
            // loses this fact.
            const std::uint64_t borrow = limb < c[k];
            const std::uint64_t x = limb - c[k];
            // The product x * v[k] wraps on purpose: it is the exact quotient modulo 2^64. The
            // high word is at most d - 1, so c stays at most d after the borrow and cannot
            // overflow. For N = 10 and d = 7 the quotient q satisfies 7q = 10 + 2 * 2^64, so c =
            // 2, neither 0 nor 7: no divisor.
            c[k] = High(x * v[k], d[k]) + borrow;
        }
    }
}

// The 128-bit product cannot overflow for 64-bit factors, and the result, being below m, fits 64
// bits again. m must not be 0.
std::uint64_t MulMod(std::uint64_t a, std::uint64_t b, std::uint64_t m) {
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(a) * b % m);
}

constexpr double kBaseD = kBase;

}  // namespace

// Both features are required because the vector functions are compiled for avx2 and fma together.
bool Avx2Usable() { return platform::HasAvx2() && platform::HasFma(); }

bool Avx2InUse() { return wantAvx2 && Avx2Usable(); }

// Returns the previous setting so that a caller can put it back afterwards.
bool UseAvx2(bool wanted) {
    const bool old = wantAvx2;
    wantAvx2 = wanted;
    return old;
}

// With n = 20480, d = 4096 gives q = 5 and r = 0, a hit; d = 4099 gives q = 4 and r = 4084, no
// hit. An n of 0 makes r = 0 for the first divisor, so the result is then 0 unless count is 0.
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

// Works through the divisors in blocks of eight lanes, going over the digits once per block. For
// digits {5, 2}, which is 20000005, and d = 7: t = 2 leaves r = 2, then t = 20000005 gives q =
// 2857143 and r = 4.
void RemaindersByDigitScalar(const Digit* digits, int len, const double* divisors,
                             std::size_t count, double* remainders) {
    constexpr std::size_t kLanes = 8;
    std::size_t j = 0;
    for (; j < count; j += kLanes) {
        const std::size_t lanes = count - j < kLanes ? count - j : kLanes;
        double d[kLanes], inv[kLanes], r[kLanes];
        for (std::size_t k = 0; k < kLanes; ++k) {
            // Lanes past the end of the list get 3.0, so the fixed-width loops neither read beyond
            // divisors nor divide by an undefined value.
            d[k] = k < lanes ? divisors[j + k] : 3.0;
            inv[k] = 1.0 / d[k];
            r[k] = 0.0;
        }
        for (int i = len - 1; i >= 0; --i) {
            const double digit = static_cast<double>(digits[i]);
            for (std::size_t k = 0; k < kLanes; ++k) {
                const double t = r[k] * kBaseD + digit;
                // Since r is at most d and d at least 2, the quotient stays near 1.5 * 10^7 at
                // most, well inside 32 bits. The cast truncates toward zero, as the estimate
                // requires.
                const double q = static_cast<double>(static_cast<std::int32_t>(t * inv[k]));
                r[k] = t - q * d[k];  // in 0 .. d: the remainder, or d for 0
            }
        }
        // Only the real lanes are written, so remainders needs just count entries. The subtraction
        // settles the case of d standing for 0: for N = 49 and d = 49, 49 * (1 / 49) comes out
        // just below 1 in doubles, so q = 0 and r = 49, which becomes 0 here.
        for (std::size_t k = 0; k < lanes; ++k) remainders[j + k] = r[k] >= d[k] ? r[k] - d[k] : r[k];
    }
}

// The caller provides the room, LimbsFor(len) entries; for 8 digits that is 8 * 24 / 64 + 2 = 5.
int ToLimbs64(const Digit* digits, int len, std::uint64_t* limbs) {
    return static_cast<int>(modern::ClassicDigitsToLimbs(digits, len, limbs));
}

std::size_t FirstDivisorLongScalar(const std::uint64_t* limbs, int limbCount, const std::uint64_t* divisors,
                                   std::size_t count) {
    constexpr std::size_t kLanes = 4;
    std::size_t j = 0;
    // A group is computed as a whole and then scanned in rising lane order, so the index returned
    // is still that of the first divisor that divides.
    for (; j + kLanes <= count; j += kLanes) {
        std::uint64_t c[kLanes];
        HenselResidues<kLanes>(limbs, limbCount, divisors + j, c);
        for (std::size_t k = 0; k < kLanes; ++k)
            if (c[k] == 0 || c[k] == divisors[j + k]) return j + k;
    }
    // The last one to three divisors go through the same residue one at a time, as does a list
    // shorter than four.
    for (; j < count; ++j) {
        std::uint64_t c[1];
        HenselResidues<1>(limbs, limbCount, divisors + j, c);
        if (c[0] == 0 || c[0] == divisors[j]) return j;
    }
    return count;
}

// Turns the residue c into the true remainder. For N = 10, d = 7 and one limb: c = 2, 2^64 mod 7 =
// 2, so the result is (7 - 2) * 2 mod 7 = 3.
void RemaindersLongScalar(const std::uint64_t* limbs, int limbCount, const std::uint64_t* divisors,
                          std::size_t count, std::uint64_t* remainders) {
    for (std::size_t j = 0; j < count; ++j) {
        const std::uint64_t d = divisors[j];
        std::uint64_t c[1];
        HenselResidues<1>(limbs, limbCount, divisors + j, c);
        // N = -c 2^(64 k) (mod d)
        const std::uint64_t twoTo64 = static_cast<std::uint64_t>((static_cast<unsigned __int128>(1) << 64) % d);
        // Powers twoTo64 to limbCount by repeated squaring: for three limbs, binary 11, scale
        // takes base and then base squared, which makes the cube. MulMod keeps each factor below
        // d.
        std::uint64_t scale = 1 % d, base = twoTo64;
        for (unsigned e = static_cast<unsigned>(limbCount); e != 0; e >>= 1) {
            if (e & 1) scale = MulMod(scale, base, d);
            base = MulMod(base, base, d);
        }
        // The bound on c is d itself, not d - 1, so it is reduced before being negated as d -
        // residue.
        const std::uint64_t residue = c[0] % d;
        remainders[j] = residue == 0 ? 0 : MulMod(d - residue, scale, d);
    }
}

namespace {

// Reads at most the two lowest limbs, so N must be below 2^128, and needs at least one limb.
unsigned __int128 Value128(const std::uint64_t* limbs, int limbCount) {
    unsigned __int128 n = limbs[0];
    if (limbCount > 1) n |= static_cast<unsigned __int128>(limbs[1]) << 64;
    return n;
}

// N = Nh + Nl with Nh the nearest double (see the header).
void Split128(unsigned __int128 n, double& high, double& low) {
    // For n = 2^53 + 3 the nearest double is 2^53 + 4, above n. The difference then wraps to the
    // top of the unsigned range, and reading its low 64 bits as signed gives low = -1. Without the
    // signed step a high that was rounded up would yield a huge low.
    high = static_cast<double>(n);
    const unsigned __int128 back = static_cast<unsigned __int128>(high);
    low = static_cast<double>(static_cast<std::int64_t>(static_cast<std::uint64_t>(n - back)));
}

}  // namespace

bool Short128Fits(const std::uint64_t* limbs, int limbCount, std::uint64_t smallest, std::uint64_t largest) {
    // These tests come first because the rest relies on them: Value128 would drop a third limb,
    // and the last line divides by smallest.
    if (limbCount > 2 || largest >= (std::uint64_t(1) << 50) || smallest == 0) return false;
    const unsigned __int128 n = Value128(limbs, limbCount);
    if ((n >> 100) != 0) return false;
    // The smallest divisor gives the largest quotient, so one division covers the whole run. With
    // N = 2^80, smallest = 2^31 gives 2^49 and passes, while 2^30 gives 2^50 and does not.
    return n / smallest < (static_cast<unsigned __int128>(1) << 50);
}

// Does not check its range; the caller must have established what Short128Fits tests.
std::size_t FirstDivisor128Scalar(unsigned __int128 n, const std::uint64_t* divisors, std::size_t count) {
    double high = 0, low = 0;
    Split128(n, high, low);
    // The low 64 bits of N are enough, since the true r is smaller than 2d in magnitude, below
    // 2^51, and so is determined modulo 2^64.
    const std::uint64_t nLow = static_cast<std::uint64_t>(n);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t d = divisors[i];
        const std::uint64_t q = static_cast<std::uint64_t>(high / static_cast<double>(d));
        const std::uint64_t r = nLow - q * d;  // modulo 2^64: exact for the true r
        // 0 - d is -d wrapped to 64 bits, the value of r when q came out one too high for a
        // multiple of d.
        if (r == 0 || r == d || r == 0 - d) return i;
    }
    return count;
}

#ifdef VEXOLAN_X86

// Four integers below 2^52 as doubles: d is (2^52 + d) - 2^52, and the bit
// pattern of 2^52 + d is that of 2^52 with d in the low mantissa bits.
__attribute__((target("avx2,fma"))) inline __m256d LoadBelow2To52(const std::uint64_t* at) {
    // AVX2 has no instruction that converts 64-bit integers to doubles, hence the detour through
    // the bit pattern. An input of 2^52 or more would run into the exponent bits.
    const __m256i magicBits = _mm256_set1_epi64x(0x4330000000000000ll);
    const __m256i bits = _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), magicBits);
    // For d = 5 the pattern 0x4330000000000005 reads as 4503599627370501.0, and the subtraction
    // leaves exactly 5.0.
    return _mm256_sub_pd(_mm256_castsi256_pd(bits), _mm256_set1_pd(4503599627370496.0));
}

__attribute__((target("avx2,fma"))) std::size_t FirstDivisor128Avx2(unsigned __int128 n,
                                                                     const std::uint64_t* divisors,
                                                                     std::size_t count) {
    double high = 0, low = 0;
    Split128(n, high, low);
    const __m256d nh = _mm256_set1_pd(high);
    const __m256d nl = _mm256_set1_pd(low);
    const __m256d zero = _mm256_setzero_pd();
    std::size_t i = 0;
    // Two vectors per pass, eight divisors; a list shorter than eight goes wholly to the scalar
    // call at the end.
    for (; i + 8 <= count; i += 8) {
        const __m256d d0 = LoadBelow2To52(divisors + i);
        const __m256d d1 = LoadBelow2To52(divisors + i + 4);
        const __m256d q0 = _mm256_round_pd(_mm256_div_pd(nh, d0), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m256d q1 = _mm256_round_pd(_mm256_div_pd(nh, d1), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        // Nl must come in after the fused step: added to Nh beforehand it would be rounded away,
        // as Nh is already the double nearest to the sum.
        const __m256d r0 = _mm256_add_pd(_mm256_fnmadd_pd(q0, d0, nh), nl);
        const __m256d r1 = _mm256_add_pd(_mm256_fnmadd_pd(q1, d1, nh), nl);
        // |r| is 0 or d exactly when d divides
        const __m256d a0 = _mm256_andnot_pd(_mm256_set1_pd(-0.0), r0);
        // -0.0 has only the sign bit set, so andnot clears the sign and lets one comparison catch
        // both d and -d.
        const __m256d a1 = _mm256_andnot_pd(_mm256_set1_pd(-0.0), r1);
        const __m256d hit0 = _mm256_or_pd(_mm256_cmp_pd(a0, zero, _CMP_EQ_OQ), _mm256_cmp_pd(a0, d0, _CMP_EQ_OQ));
        const __m256d hit1 = _mm256_or_pd(_mm256_cmp_pd(a1, zero, _CMP_EQ_OQ), _mm256_cmp_pd(a1, d1, _CMP_EQ_OQ));
        // Bit i of the mask belongs to divisor i of the block, so the lowest set bit is the first
        // hit: lanes 2 and 5 give binary 100100 and index 2.
        const int mask = _mm256_movemask_pd(hit0) | (_mm256_movemask_pd(hit1) << 4);
        // The test for a nonzero mask also guards __builtin_ctz, whose result is undefined for 0.
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
    // The scalar call returns an index relative to i, or count - i when nothing divides, so the
    // sum is a position in the full list or count.
    return i + FirstDivisor128Scalar(n, divisors + i, count - i);
}

namespace {

constexpr std::uint64_t kAvx2DivisorBound = std::uint64_t(1) << 50;

// The remainders of the digits by 4 * kVectors divisors below 2^50 (see the
// header), left in r as doubles.
template <std::size_t kVectors>
__attribute__((target("avx2,fma"))) inline void HornerFma(const Digit* digits, int len, const std::uint64_t* divisors,
                                                          __m256d* r) {
    const __m256d base = _mm256_set1_pd(kBaseD);
    const __m256d zero = _mm256_setzero_pd();
    __m256d d[kVectors], inv[kVectors];
    for (std::size_t k = 0; k < kVectors; ++k) {
        alignas(32) double lanes[4];
        // Lane i of vector k belongs to divisors[4 * k + i]; the callers rely on this order to map
        // lanes back to indices.
        for (std::size_t i = 0; i < 4; ++i) lanes[i] = static_cast<double>(divisors[4 * k + i]);
        d[k] = _mm256_load_pd(lanes);
        inv[k] = _mm256_div_pd(_mm256_set1_pd(1.0), d[k]);
        r[k] = zero;
    }
    for (int i = len - 1; i >= 0; --i) {
        const __m256d digit = _mm256_set1_pd(static_cast<double>(digits[i]));
        for (std::size_t k = 0; k < kVectors; ++k) {
            // h alone may have lost low bits of r * 10^7; the next line recovers them as l, so
            // nothing is lost over a long number.
            const __m256d h = _mm256_mul_pd(r[k], base);
            const __m256d l = _mm256_fmsub_pd(r[k], base, h);  // r * 10^7 - h, exact
            const __m256d q = _mm256_round_pd(_mm256_mul_pd(_mm256_add_pd(h, digit), inv[k]),
                                              _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
            // The large parts cancel first in one fused step, and the small digit and l are added
            // afterwards, which keeps the intermediate values exact.
            __m256d t = _mm256_fnmadd_pd(q, d[k], h);
            t = _mm256_add_pd(_mm256_add_pd(t, digit), l);  // in [-2d, 3d)
            // Each masked step adds or subtracts d only in the lanes that need it. From -2d two
            // additions reach 0; from just under 3d two subtractions end just under d. So r is
            // fully reduced to 0 <= r < d after each digit, and a multiple of d ends at exactly 0,
            // never at d.
            t = _mm256_add_pd(t, _mm256_and_pd(_mm256_cmp_pd(t, zero, _CMP_LT_OQ), d[k]));
            t = _mm256_add_pd(t, _mm256_and_pd(_mm256_cmp_pd(t, zero, _CMP_LT_OQ), d[k]));
            t = _mm256_sub_pd(t, _mm256_and_pd(_mm256_cmp_pd(t, d[k], _CMP_GE_OQ), d[k]));
            r[k] = _mm256_sub_pd(t, _mm256_and_pd(_mm256_cmp_pd(t, d[k], _CMP_GE_OQ), d[k]));
        }
    }
}

// Looks at each divisor and so assumes no order; an empty list passes.
bool AllBelowAvx2Bound(const std::uint64_t* divisors, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        if (divisors[i] >= kAvx2DivisorBound) return false;
    return true;
}

}  // namespace

// Needs N in both forms, describing the same value: the digits feed the vector scheme, the limbs
// the scalar fallback and the tail. A single divisor of 2^50 or more sends the complete list to
// the scalar variant.
__attribute__((target("avx2,fma"))) std::size_t FirstDivisorLongAvx2(const Digit* digits, int len,
                                                                      const std::uint64_t* limbs, int limbCount,
                                                                      const std::uint64_t* divisors,
                                                                      std::size_t count) {
    if (!AllBelowAvx2Bound(divisors, count)) return FirstDivisorLongScalar(limbs, limbCount, divisors, count);
    constexpr std::size_t kVectors = 4;  // 16 divisors in flight
    constexpr std::size_t kGroup = 4 * kVectors;
    const __m256d zero = _mm256_setzero_pd();
    std::size_t j = 0;
    for (; j + kGroup <= count; j += kGroup) {
        __m256d r[kVectors];
        HornerFma<kVectors>(digits, len, divisors + j, r);
        // Vector k fills bits 4k to 4k + 3, so a hit in lane 1 of vector 2 sets bit 9 and yields j
        // + 9. Comparing with 0 alone suffices because HornerFma leaves reduced remainders.
        int mask = 0;
        for (std::size_t k = 0; k < kVectors; ++k)
            mask |= _mm256_movemask_pd(_mm256_cmp_pd(r[k], zero, _CMP_EQ_OQ)) << (4 * k);
        if (mask != 0) return j + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
    return j + FirstDivisorLongScalar(limbs, limbCount, divisors + j, count - j);
}

__attribute__((target("avx2,fma"))) void RemaindersLongAvx2(const Digit* digits, int len,
                                                            const std::uint64_t* limbs, int limbCount,
                                                            const std::uint64_t* divisors, std::size_t count,
                                                            std::uint64_t* remainders) {
    std::size_t j = 0;
    for (; j + 4 <= count; j += 4) {
        // The bound is decided for each group of four here, so one large divisor costs only its
        // own group the vector path.
        if (!AllBelowAvx2Bound(divisors + j, 4)) {
            RemaindersLongScalar(limbs, limbCount, divisors + j, 4, remainders + j);
            continue;
        }
        __m256d r[1];
        HornerFma<1>(digits, len, divisors + j, r);
        alignas(32) double lanes[4];
        _mm256_store_pd(lanes, r[0]);
        // The lanes hold whole numbers from 0 to below d, so the conversion to integers is exact.
        for (std::size_t k = 0; k < 4; ++k) remainders[j + k] = static_cast<std::uint64_t>(lanes[k]);
    }
    if (j < count) RemaindersLongScalar(limbs, limbCount, divisors + j, count - j, remainders + j);
}

__attribute__((target("avx2,fma"))) std::size_t FirstDivisor64Avx2(std::uint64_t n,
                                                                    const double* divisors,
                                                                    std::size_t count) {
    // nd, possibly rounded, serves only to estimate the quotient. The remainder uses nh and nl,
    // the upper and lower 32 bits of n, each of which a double holds exactly: n = 2^32 + 5 splits
    // into 4294967296 and 5.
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
        // No absolute value is taken, unlike in FirstDivisor128Avx2: for a multiple of d the
        // remainder here can be 0 or d, but not -d.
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
    // Each group of 48 goes through the digits once, with its divisors, reciprocals and running
    // remainders held in local arrays.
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
            // As in the scalar variant, r may still be d in place of 0; the mask subtracts d in
            // just those lanes. Loads and stores are unaligned, so the caller's arrays need no
            // special alignment.
            const __m256d over = _mm256_cmp_pd(r[k], d[k], _CMP_GE_OQ);
            _mm256_storeu_pd(remainders + j + 4 * k, _mm256_sub_pd(r[k], _mm256_and_pd(over, d[k])));
        }
    }
    // Up to 47 divisors are left for the scalar variant, which pads its own last block.
    if (j < count) RemaindersByDigitScalar(digits, len, divisors + j, count - j, remainders + j);
}

#else

// On other processors the Avx2 names still exist and forward to the scalar variants, so the
// dispatchers below compile unchanged and give the same results.
std::size_t FirstDivisor128Avx2(unsigned __int128 n, const std::uint64_t* divisors, std::size_t count) {
    return FirstDivisor128Scalar(n, divisors, count);
}

// The digits go unnamed because the scalar variant works from the limbs alone.
std::size_t FirstDivisorLongAvx2(const Digit*, int, const std::uint64_t* limbs, int limbCount,
                                 const std::uint64_t* divisors, std::size_t count) {
    return FirstDivisorLongScalar(limbs, limbCount, divisors, count);
}
void RemaindersLongAvx2(const Digit*, int, const std::uint64_t* limbs, int limbCount, const std::uint64_t* divisors,
                        std::size_t count, std::uint64_t* remainders) {
    RemaindersLongScalar(limbs, limbCount, divisors, count, remainders);
}

std::size_t FirstDivisor64Avx2(std::uint64_t n, const double* divisors, std::size_t count) {
    return FirstDivisor64Scalar(n, divisors, count);
}
void RemaindersByDigitAvx2(const Digit* digits, int len, const double* divisors, std::size_t count,
                           double* remainders) {
    RemaindersByDigitScalar(digits, len, divisors, count, remainders);
}

#endif

std::size_t FirstDivisor64(std::uint64_t n, const double* divisors, std::size_t count) {
    // Asked again on each call, so a change through UseAvx2 takes effect with the next one.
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

std::size_t FirstDivisor128(const std::uint64_t* limbs, int limbCount, const std::uint64_t* divisors,
                            std::size_t count) {
    // No digits are passed, so the path serving Short128 must work from the limbs. HornerAvx2 with
    // len 0 would leave its remainders at 0 and report a hit at once. The caller must have checked
    // Short128Fits.
    return FirstDivisorByPath(ChosenTrialPath(TrialCase::Short128), nullptr, 0, limbs, limbCount, divisors, count);
}

std::size_t FirstDivisorLong(const Digit* digits, int len, const std::uint64_t* limbs, int limbCount,
                             const std::uint64_t* divisors, std::size_t count) {
    // Does not test for the short case itself; a caller whose numbers pass Short128Fits can use
    // FirstDivisor128 instead.
    const TrialCase which = limbCount <= 2 ? TrialCase::TwoLimbs : TrialCase::Long;
    return FirstDivisorByPath(ChosenTrialPath(which), digits, len, limbs, limbCount, divisors, count);
}

// Runs the given path without checking that it is usable or fits N. The paths that go through
// Value128 see only the two lowest limbs, so they are valid for at most two; HornerAvx2 is the one
// that reads digits.
std::size_t FirstDivisorByPath(TrialPath path, const Digit* digits, int len, const std::uint64_t* limbs,
                               int limbCount, const std::uint64_t* divisors, std::size_t count) {
    switch (path) {
        case TrialPath::Hensel: return FirstDivisorLongScalar(limbs, limbCount, divisors, count);
        case TrialPath::HornerAvx2: return FirstDivisorLongAvx2(digits, len, limbs, limbCount, divisors, count);
        case TrialPath::Short128Scalar: return FirstDivisor128Scalar(Value128(limbs, limbCount), divisors, count);
        case TrialPath::Short128Avx2: return FirstDivisor128Avx2(Value128(limbs, limbCount), divisors, count);
        case TrialPath::Short128Avx512: return FirstDivisor128Avx512(Value128(limbs, limbCount), divisors, count);
        case TrialPath::HardwareDivide: return FirstDivisorHardware(limbs, limbCount, divisors, count);
        case TrialPath::Plain128: return FirstDivisorPlain128(Value128(limbs, limbCount), divisors, count);
        case TrialPath::Hensel52Ifma: return FirstDivisorHensel52Ifma(limbs, limbCount, divisors, count);
        case TrialPath::Hensel52Emulated: return FirstDivisorHensel52Emulated(limbs, limbCount, divisors, count);
        case TrialPath::Hensel32Avx2: return FirstDivisorHensel32Avx2(limbs, limbCount, divisors, count);
        case TrialPath::Hensel32Plain: return FirstDivisorHensel32Plain(limbs, limbCount, divisors, count);
    }
    // Reached only for a value that is none of the enumerators; the Hensel variant is the fallback
    // since it takes any limb count and needs no vector unit.
    return FirstDivisorLongScalar(limbs, limbCount, divisors, count);
}

}  // namespace factor_kernels
