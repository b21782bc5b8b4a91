// One-digit division and multiplication, and the lazy window of the long
// division and the square root (see div.h).
//
// CollapseTop. Let low = sum_{k<t} w[k] B^k (B = 10^7). The carry from below is
// c = floor(low / B^t). For t >= 3, low / B^(t-2) = w[t-1] B + w[t-2] + tail
// with |tail| <= bound / (B - 1), since every lower position is below `bound`
// in magnitude. So with num = w[t-1] B + w[t-2] = c0 B^2 + r (0 <= r < B^2),
// c = c0 whenever r - tail cannot leave [0, B^2), that is when
// tailBound <= r < B^2 - tailBound; otherwise (a few times in 10^4) the low
// positions are folded exactly. Then w[t-1] and w[t-2] keep the digits d1, d0,
// A = sum_{k>=t} w[k] B^(k-t) + c, and A is written back into w[t..top) as
// digits.
#include "arith/kernels/div.h"

#include "arith/kernels/simd.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kernels {
namespace {

constexpr std::int64_t B = kBase;



long addBacks = 0;
long exactFolds = 0;
long takeOffs = 0;

// The operands are below 2^32: saying so (the casts to 32 bits) lets the
// compiler use its 32 x 32 -> 64-bit lane multiplies here too.
inline std::uint64_t Wide(std::uint64_t x, std::uint32_t y) {
    return std::uint64_t{static_cast<std::uint32_t>(x)} * y;
}

void SubtractBaseline(std::int64_t* __restrict w, const std::uint64_t* __restrict v, int n,
                      std::uint32_t q) {
    for (int i = 0; i < n; ++i) w[i] -= static_cast<std::int64_t>(Wide(v[i], q));
}

void SubtractTwoBaseline(std::int64_t* __restrict w, const std::uint64_t* __restrict v1,
                         const std::uint64_t* __restrict v2, int n, std::uint32_t q1,
                         std::uint32_t q2) {
    for (int i = 0; i < n; ++i) w[i] -= static_cast<std::int64_t>(Wide(v1[i], q1) + Wide(v2[i], q2));
}

#if defined(__x86_64__)
// 32 x 32 -> 64-bit lane multiplies: the operands are below 2^32.
__attribute__((target("avx2"))) void
SubtractAvx2(std::int64_t* w, const std::uint64_t* v, int n, std::uint32_t q) {
    const __m256i m = _mm256_set1_epi64x(q);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i));
        __m256i* target = reinterpret_cast<__m256i*>(w + i);
        _mm256_storeu_si256(target, _mm256_sub_epi64(_mm256_loadu_si256(target), _mm256_mul_epu32(d, m)));
    }
    for (; i < n; ++i) w[i] -= static_cast<std::int64_t>(v[i] * q);
}

__attribute__((target("avx2"))) void
SubtractTwoAvx2(std::int64_t* w, const std::uint64_t* v1, const std::uint64_t* v2, int n,
                std::uint32_t q1, std::uint32_t q2) {
    const __m256i m1 = _mm256_set1_epi64x(q1), m2 = _mm256_set1_epi64x(q2);
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m256i d1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v1 + i));
        const __m256i d2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v2 + i));
        const __m256i both = _mm256_add_epi64(_mm256_mul_epu32(d1, m1), _mm256_mul_epu32(d2, m2));
        __m256i* target = reinterpret_cast<__m256i*>(w + i);
        _mm256_storeu_si256(target, _mm256_sub_epi64(_mm256_loadu_si256(target), both));
    }
    for (; i < n; ++i) w[i] -= static_cast<std::int64_t>(v1[i] * q1 + v2[i] * q2);
}
#endif

}  // namespace

// The one-digit divisions use a reciprocal instead of a hardware division:
// with m = floor((2^64 - 1) / d), d m > 2^64 - 1 - d, so t / d - t m / 2^64 =
// t (2^64 - d m) / (d 2^64) <= t / 2^64 < 1 because t < d B < 2^56: the high
// half of t * m is floor(t / d) or one less, and one comparison puts it right.
namespace {
inline std::uint64_t Reciprocal(std::uint32_t d) { return ~std::uint64_t{0} / d; }
inline std::uint64_t QuotientByReciprocal(std::uint64_t t, std::uint64_t d, std::uint64_t m,
                                          std::uint64_t& rem) {
    std::uint64_t q = static_cast<std::uint64_t>((static_cast<unsigned __int128>(t) * m) >> 64);
    std::uint64_t r = t - q * d;
    if (r >= d) {
        ++q;
        r -= d;
    }
    rem = r;
    return q;
}
}  // namespace

std::uint32_t DivideByDigit(Digit* digits, int len, std::uint32_t d) {
    if ((d & (d - 1)) == 0) {
        // A power of two (the halvings of the powers and of the root): shifts.
        const int shift = __builtin_ctz(d);
        const std::uint64_t mask = d - 1;
        std::uint64_t rem = 0;
        for (int i = len - 1; i >= 0; --i) {
            const std::uint64_t t = rem * B + digits[i];
            digits[i] = static_cast<Digit>(t >> shift);
            rem = t & mask;
        }
        return static_cast<std::uint32_t>(rem);
    }
    const std::uint64_t m = Reciprocal(d);
    std::uint64_t rem = 0;
    for (int i = len - 1; i >= 0; --i)
        digits[i] = static_cast<Digit>(QuotientByReciprocal(rem * B + digits[i], d, m, rem));
    return static_cast<std::uint32_t>(rem);
}

std::uint32_t RemainderByDigit(const Digit* digits, int len, std::uint32_t d) {
    const std::uint64_t m = Reciprocal(d);
    std::uint64_t rem = 0;
    for (int i = len - 1; i >= 0; --i) QuotientByReciprocal(rem * B + digits[i], d, m, rem);
    return static_cast<std::uint32_t>(rem);
}

std::uint32_t MulByDigit(const Digit* src, int len, std::uint32_t f, Digit* out) {
    // Each product t = hi B + lo splits on its own; digit i is then
    // lo_i + hi_{i-1} + c < 2B, so only a one-bit carry c runs along.
    std::uint64_t hiBelow = 0, carry = 0;
    for (int i = 0; i < len; ++i) {
        const std::uint64_t t = static_cast<std::uint64_t>(src[i]) * f;
        const std::uint64_t hi = t / B;
        const std::uint64_t s = (t - hi * B) + hiBelow + carry;
        carry = s >= static_cast<std::uint64_t>(B);
        out[i] = static_cast<Digit>(s - carry * B);
        hiBelow = hi;
    }
    return static_cast<std::uint32_t>(hiBelow + carry);
}

void SubtractMultiple(std::int64_t* w, const std::uint64_t* v, int n, std::uint32_t q) {
#if defined(__x86_64__)
    if (SimdInUse()) {
        SubtractAvx2(w, v, n, q);
        return;
    }
#endif
    SubtractBaseline(w, v, n, q);
}

void SubtractTwoMultiples(std::int64_t* w, const std::uint64_t* v1, const std::uint64_t* v2,
                          int n, std::uint32_t q1, std::uint32_t q2) {
#if defined(__x86_64__)
    if (SimdInUse()) {
        SubtractTwoAvx2(w, v1, v2, n, q1, q2);
        return;
    }
#endif
    SubtractTwoBaseline(w, v1, v2, n, q1, q2);
}

void AddDigits(std::int64_t* w, const std::uint64_t* v, int n) {
    for (int i = 0; i < n; ++i) w[i] += static_cast<std::int64_t>(v[i]);
}

std::int64_t NormalizeWindow(std::int64_t* w, int n) {
#if defined(__x86_64__)
    if (ShapeInUse() == KernelShape::Ifma512) return NormalizeWindowAvx512(w, n);
#endif
    return NormalizeWindowPlain(w, n);
}

#if defined(__x86_64__)
namespace {

#define VEXOLAN_FOLD_TARGET __attribute__((target("avx512f,avx512dq")))
constexpr __mmask8 kAll = 0xff;   // the zero-masked forms with every lane (GCC 12 warns of the plain ones)

// FloorSplit in lanes, for |x| < 2^62: the quotient estimated in doubles
// (off by far less than one), rounded down by truncating it shifted to
// positive values, and settled by one comparison either way.
VEXOLAN_FOLD_TARGET inline __m512i FloorSplitLanes(__m512i x, __m512i& above) {
    const __m512i base = _mm512_set1_epi64(B), one = _mm512_set1_epi64(1);
    const __m512i shift = _mm512_set1_epi64(std::int64_t{1} << 40);
    const __m512d shiftD = _mm512_set1_pd(1099511627776.0), inverse = _mm512_set1_pd(1e-7);
    __m512i q = _mm512_sub_epi64(_mm512_cvttpd_epi64(_mm512_fmadd_pd(_mm512_cvtepi64_pd(x), inverse, shiftD)), shift);
    __m512i r = _mm512_sub_epi64(x, _mm512_mullo_epi64(q, base));
    const __mmask8 below = _mm512_cmplt_epi64_mask(r, _mm512_setzero_si512());
    const __mmask8 over = _mm512_cmpge_epi64_mask(r, base);
    q = _mm512_mask_sub_epi64(_mm512_mask_add_epi64(q, over, q, one), below, q, one);
    r = _mm512_mask_add_epi64(_mm512_mask_sub_epi64(r, over, r, base), below, r, base);
    above = q;
    return r;
}

}  // namespace

// NormalizeWindowPlain eight positions to a register: each lane one step of
// it, the neighbours below (a1 of the position below, a2 of the one two
// below, the carry) by shifting the lanes up, the lowest taking the last
// lanes of the step before; a step where some digit leaves [0, B) settles
// its carries position by position.
VEXOLAN_FOLD_TARGET std::int64_t NormalizeWindowAvx512(std::int64_t* w, int n) {
    const __m512i base = _mm512_set1_epi64(B), twoBase = _mm512_set1_epi64(2 * B);
    const __m512i one = _mm512_set1_epi64(1), zero = _mm512_setzero_si512();
    __m512i a1Prev = zero, a2Prev = zero, carryPrev = zero;
    for (int k0 = 0; k0 < n; k0 += 8) {
        const int left = n - k0;
        const __mmask8 present = left >= 8 ? __mmask8(0xff) : __mmask8((1u << left) - 1);
        const __m512i x = _mm512_maskz_loadu_epi64(present, w + k0);
        __m512i above, a2;
        const __m512i a0 = FloorSplitLanes(x, above);
        const __m512i a1 = FloorSplitLanes(above, a2);
        const __m512i s = _mm512_add_epi64(a0, _mm512_add_epi64(_mm512_maskz_alignr_epi64(kAll, a1, a1Prev, 7),
                                                               _mm512_maskz_alignr_epi64(kAll, a2, a2Prev, 6)));
        // c0 = floor(s / B) in -1..2.
        __m512i c0 = _mm512_maskz_mov_epi64(_mm512_cmpge_epi64_mask(s, base), one);
        c0 = _mm512_mask_add_epi64(c0, _mm512_cmpge_epi64_mask(s, twoBase), c0, one);
        c0 = _mm512_mask_sub_epi64(c0, _mm512_cmplt_epi64_mask(s, zero), c0, one);
        __m512i digit = _mm512_add_epi64(_mm512_sub_epi64(s, _mm512_mullo_epi64(c0, base)),
                                         _mm512_maskz_alignr_epi64(kAll, c0, carryPrev, 7));
        if ((_mm512_cmplt_epi64_mask(digit, zero) | _mm512_cmpge_epi64_mask(digit, base)) != 0) [[unlikely]] {
            alignas(64) std::int64_t sums[8], carries[8], digits[8];
            _mm512_store_si512(sums, s);
            _mm512_store_si512(carries, carryPrev);
            std::int64_t carry = carries[7];
            for (int lane = 0; lane < 8; ++lane) {
                std::int64_t low, high;
                FloorSplit(sums[lane] + carry, low, high);
                digits[lane] = low;
                carries[lane] = carry = high;
            }
            digit = _mm512_load_si512(digits);
            c0 = _mm512_load_si512(carries);
        }
        _mm512_mask_storeu_epi64(w + k0, present, digit);
        if (left <= 8) {
            // Above the top position: its a1 and the a2 of the two top
            // positions, the lanes of positions n - 1 and n - 2 (the latter
            // perhaps the last lane of the step before).
            alignas(64) std::int64_t c[8], a1s[8], a2s[16];
            _mm512_store_si512(c, c0);
            _mm512_store_si512(a1s, a1);
            _mm512_store_si512(a2s, a2Prev);
            _mm512_store_si512(a2s + 8, a2);
            const int top = left - 1;
            return c[top] + a1s[top] + a2s[8 + top - 1] + a2s[8 + top] * B;
        }
        carryPrev = c0;
        a1Prev = a1;
        a2Prev = a2;
    }
    return 0;
}
#undef VEXOLAN_FOLD_TARGET
#endif

std::int64_t NormalizeWindowPlain(std::int64_t* w, int n) {
    // Each position apart first, w = a0 + a1 B + a2 B^2 with a0, a1 digits
    // and |a2| < 34,001 (|w| < 3.4 10^18), so that the positions do not wait
    // for one another; digit k is then s + carry, s = a0[k] + a1[k-1] +
    // a2[k-2], and with s = c0 B + r (0 <= r < B, c0 in -1..2) the carry out
    // is c0 but when r + carry leaves [0, B), which needs r within 2 of its
    // ends: a branch the processor predicts.
    std::int64_t carry = 0, a1Prev = 0, a2Prev = 0, a2Prev2 = 0;
    for (int k = 0; k < n; ++k) {
        std::int64_t a0, above, a1, a2;
        FloorSplit(w[k], a0, above);
        FloorSplit(above, a1, a2);
        const std::int64_t s = a0 + a1Prev + a2Prev2;
        std::int64_t carryOut = (s >= B) + (s >= 2 * B) - (s < 0);
        std::int64_t digit = s - carryOut * B + carry;
        if (digit < 0 || digit >= B) [[unlikely]] {
            const std::int64_t more = digit < 0 ? -1 : 1;
            digit -= more * B;
            carryOut += more;
        }
        w[k] = digit;
        carry = carryOut;
        a2Prev2 = a2Prev;
        a2Prev = a2;
        a1Prev = a1;
    }
    // Above the top position: its a1 and the a2 of the two top positions.
    return carry + a1Prev + a2Prev2 + a2Prev * B;
}

std::int64_t WindowBound(int steps) {
    return (static_cast<std::int64_t>(steps) + 2) * B * B;
}

namespace {

// Folds w[t..top) upward with the carry from below: digits, the top position
// taking what is above.
void FoldUp(std::int64_t* w, int t, int top, std::int64_t carry) {
    for (int k = t; k < top - 1; ++k) {
        std::int64_t digit, above;
        FloorSplit(w[k] + carry, digit, above);
        w[k] = digit;
        carry = above;
    }
    if (top > t) w[top - 1] += carry;
}

}  // namespace

bool FoldTopFast(std::int64_t* w, int t, int top, std::int64_t bound) {
    if (t < 3) return false;
    // Folding w[t-2] and w[t-1] with floor carries gives floor(num / B^2) and
    // the remainder r = d1 B + d0 in digits, all in 64 bits.
    const std::int64_t tailBound = bound / (B - 1) + 2;
    std::int64_t d0, c0, d1, c1;
    FloorSplit(w[t - 2], d0, c0);
    FloorSplit(w[t - 1] + c0, d1, c1);
    const std::int64_t r = d1 * B + d0;
    if (r < tailBound || r >= B * B - tailBound) return false;
    w[t - 2] = d0;   // w[t-1] B + w[t-2] = c1 B^2 + d1 B + d0: c1 moves up
    w[t - 1] = d1;
    FoldUp(w, t, top, c1);
    return true;
}

void FoldTopExact(std::int64_t* w, int t, int top) {
    ++exactFolds;
    const std::int64_t carry = t > 0 ? NormalizeWindow(w, t) : 0;
    FoldUp(w, t, top, carry);
}

__int128 TopValue(const std::int64_t* w, int t, int top) {
    __int128 A = 0;
    for (int k = top - 1; k >= t; --k) A = A * B + w[k];
    return A;
}

__int128 CollapseTop(std::int64_t* w, int t, int top, std::int64_t bound) {
    if (!FoldTopFast(w, t, top, bound)) FoldTopExact(w, t, top);
    return TopValue(w, t, top);
}

long AddBackCount() { return addBacks; }
void CountAddBack() { ++addBacks; }
long ExactFoldCount() { return exactFolds; }
long TakeOffCount() { return takeOffs; }
void CountTakeOff() { ++takeOffs; }

}  // namespace kernels
