// The product in digit pairs on the 52-bit multiply-adds; the account of the
// method and its bounds is in pairmul.h.
#include "arith/kernels/pairmul.h"

#include "arith/kernels/simd.h"
#include "platform/madd52.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kernels {
namespace {

inline int RoundUpToBlock(int n) { return (n + kPairBlock - 1) / kPairBlock * kPairBlock; }

// The rows of Q that reach the block of columns k0 .. k0+63: column k takes
// P[k - r] Q[r], which is not a padding zero only for k - p < r <= k.
inline int FirstRow(int k0, int p) { return k0 - p + 1 > 0 ? k0 - p + 1 : 0; }
inline int EndRow(int k0, int q) { return k0 + kPairBlock < q ? k0 + kPairBlock : q; }

// c / 10^14 and c mod 10^14 for a column c = lo + 2^52 hi (lo < 2^64, hi <
// 2^54, so c < 2^107), without a 128-by-64-bit division: the columns are
// independent, and a hardware division per column was most of a short
// product's time.
//
// The quotient is first estimated in doubles, e = hi (2^52 / 10^14) + lo /
// 10^14: each of the few roundings is relative 2^-53 of a value below
// 2^61, so e is within 2^10 of c / 10^14 and its truncation q0 leaves
// r = c - q0 10^14 with |r| < 2^10 10^14 < 2^57. That r is therefore exact
// when formed modulo 2^64 and read as a signed number. A second estimate of
// r / 10^14 in doubles (r converts with an error below 2^4), rounded down,
// is then off by at most one, which one comparison either way settles.
inline std::uint64_t SplitColumn(std::uint64_t lo, std::uint64_t hi, std::uint64_t& remainder) {
    constexpr double kTwo52OverPairBase = 4503599627370496.0 / 1e14;
    constexpr double kInversePairBase = 1e-14;
    constexpr std::int64_t P = static_cast<std::int64_t>(kPairBase);
    // Signed conversions only (an unsigned one is a branch on the top bit):
    // hi < 2^54, and lo without its low 11 bits, which count for less than
    // 2^-35 in the quotient.
    constexpr double kTwo11OverPairBase = 2048.0 / 1e14;
    const double estimate = static_cast<double>(static_cast<std::int64_t>(hi)) * kTwo52OverPairBase +
                            static_cast<double>(static_cast<std::int64_t>(lo >> 11)) * kTwo11OverPairBase;
    std::uint64_t quotient = static_cast<std::uint64_t>(static_cast<std::int64_t>(estimate));
    std::int64_t r = static_cast<std::int64_t>(lo + (hi << 52) - quotient * kPairBase);
    // floor(r / 10^14) by truncation of a positive value: r / 10^14 > -2^11.
    // A column of a short product (hi < 2^45, quotient below 2^51) has e
    // within one of the quotient already, and r within (-10^14, 2 10^14).
    std::int64_t step = 0;
    if (hi >= std::uint64_t{1} << 45) {
        step = static_cast<std::int64_t>(static_cast<double>(r) * kInversePairBase + 2048.0) - 2048;
        r -= step * P;
    }
    // r is now within one 10^14 of [0, 10^14).
    const std::int64_t below = r < 0, above = r >= P;
    step += above - below;
    r += (below - above) * P;
    remainder = static_cast<std::uint64_t>(r);
    return quotient + static_cast<std::uint64_t>(step);
}

}  // namespace

std::size_t PairProductScratch(int na, int nb) {
    const int p = PairCount(na), q = PairCount(nb);
    return static_cast<std::size_t>(p + 2 * kPairPad) + static_cast<std::size_t>(q) +
           2 * static_cast<std::size_t>(RoundUpToBlock(p + q));
}

void PackPairs(const Digit* d, int n, std::uint64_t* out) {
    int i = 0;
    for (; 2 * i + 1 < n; ++i) out[i] = d[2 * i] + std::uint64_t{kBase} * d[2 * i + 1];
    if (2 * i < n) out[i] = d[2 * i];
}

#if defined(__x86_64__)
// PackPairs sixteen digits to a register: each 64-bit lane holds a digit
// pair as two 32-bit halves, d[2i] below and d[2i+1] above.
__attribute__((target("avx512f"))) void PackPairsAvx512(const Digit* d, int n, std::uint64_t* out) {
    const __m512i decimal = _mm512_set1_epi64(kBase);
    const __m512i lowHalf = _mm512_set1_epi64(0xffffffffu);
    for (int i = 0; 2 * i < n; i += 8) {
        const int left = n - 2 * i;
        const __mmask16 digits = left >= 16 ? __mmask16(0xffff) : __mmask16((1u << left) - 1);
        const int pairs = left >= 16 ? 8 : (left + 1) / 2;
        const __mmask8 store = __mmask8((1u << pairs) - 1);
        const __m512i x = _mm512_maskz_loadu_epi32(digits, d + 2 * i);
        const __m512i upper = _mm512_maskz_srli_epi64(0xff, x, 32);
        const __m512i pair = _mm512_add_epi64(_mm512_and_si512(x, lowHalf), _mm512_maskz_mul_epu32(0xff, upper, decimal));
        _mm512_mask_storeu_epi64(out + i, store, pair);
    }
}
#else
void PackPairsAvx512(const Digit* d, int n, std::uint64_t* out) { PackPairs(d, n, out); }
#endif

namespace {

// The emulated block loop for blocks of `Block` columns (a multiple of 8).
template <int Block>
void EmulatedBlocks(std::uint64_t* lo, std::uint64_t* hi, const std::uint64_t* P, int p, const std::uint64_t* Q,
                    int q) {
    constexpr int kRegisters = Block / 8;
    const int cols = p + q;
    for (int k0 = 0; k0 < cols; k0 += Block) {
        platform::Lanes8 low[kRegisters] = {}, high[kRegisters] = {};
        const int rFirst = k0 - p + 1 > 0 ? k0 - p + 1 : 0;
        const int rEnd = k0 + Block < q ? k0 + Block : q;
        for (int r = rFirst; r < rEnd; ++r) {
            platform::Lanes8 multiplier;
            for (auto& lane : multiplier.lane) lane = Q[r];
            const std::uint64_t* row = P + (k0 - r);
            for (int b = 0; b < kRegisters; ++b) {
                platform::Lanes8 pairs;
                for (int l = 0; l < 8; ++l) pairs.lane[l] = row[8 * b + l];
                low[b] = platform::Madd52Lo(low[b], pairs, multiplier);
                high[b] = platform::Madd52Hi(high[b], pairs, multiplier);
            }
        }
        for (int b = 0; b < kRegisters; ++b)
            for (int l = 0; l < 8; ++l) {
                lo[k0 + 8 * b + l] = low[b].lane[l];
                hi[k0 + 8 * b + l] = high[b].lane[l];
            }
    }
}

}  // namespace

void PairColumnsEmulated(std::uint64_t* lo, std::uint64_t* hi, const std::uint64_t* P, int p,
                         const std::uint64_t* Q, int q) {
    EmulatedBlocks<kPairBlock>(lo, hi, P, p, Q, q);
}

void PairColumnsNarrowEmulated(std::uint64_t* lo, std::uint64_t* hi, const std::uint64_t* P, int p,
                               const std::uint64_t* Q, int q) {
    EmulatedBlocks<kPairNarrowBlock>(lo, hi, P, p, Q, q);
}

#if defined(__x86_64__)
__attribute__((target("avx512f,avx512ifma"))) void
PairColumnsIfma512(std::uint64_t* lo, std::uint64_t* hi, const std::uint64_t* P, int p, const std::uint64_t* Q,
                   int q) {
    const int cols = p + q;
    for (int k0 = 0; k0 < cols; k0 += kPairBlock) {
        __m512i l0 = _mm512_setzero_si512(), l1 = l0, l2 = l0, l3 = l0, l4 = l0, l5 = l0, l6 = l0, l7 = l0;
        __m512i h0 = l0, h1 = l0, h2 = l0, h3 = l0, h4 = l0, h5 = l0, h6 = l0, h7 = l0;
        const int rEnd = EndRow(k0, q);
        for (int r = FirstRow(k0, p); r < rEnd; ++r) {
            const __m512i m = _mm512_set1_epi64(static_cast<long long>(Q[r]));
            const std::uint64_t* row = P + (k0 - r);
            __m512i x = _mm512_loadu_si512(row);
            l0 = _mm512_madd52lo_epu64(l0, x, m);
            h0 = _mm512_madd52hi_epu64(h0, x, m);
            x = _mm512_loadu_si512(row + 8);
            l1 = _mm512_madd52lo_epu64(l1, x, m);
            h1 = _mm512_madd52hi_epu64(h1, x, m);
            x = _mm512_loadu_si512(row + 16);
            l2 = _mm512_madd52lo_epu64(l2, x, m);
            h2 = _mm512_madd52hi_epu64(h2, x, m);
            x = _mm512_loadu_si512(row + 24);
            l3 = _mm512_madd52lo_epu64(l3, x, m);
            h3 = _mm512_madd52hi_epu64(h3, x, m);
            x = _mm512_loadu_si512(row + 32);
            l4 = _mm512_madd52lo_epu64(l4, x, m);
            h4 = _mm512_madd52hi_epu64(h4, x, m);
            x = _mm512_loadu_si512(row + 40);
            l5 = _mm512_madd52lo_epu64(l5, x, m);
            h5 = _mm512_madd52hi_epu64(h5, x, m);
            x = _mm512_loadu_si512(row + 48);
            l6 = _mm512_madd52lo_epu64(l6, x, m);
            h6 = _mm512_madd52hi_epu64(h6, x, m);
            x = _mm512_loadu_si512(row + 56);
            l7 = _mm512_madd52lo_epu64(l7, x, m);
            h7 = _mm512_madd52hi_epu64(h7, x, m);
        }
        std::uint64_t* L = lo + k0;
        std::uint64_t* H = hi + k0;
        _mm512_storeu_si512(L, l0);
        _mm512_storeu_si512(L + 8, l1);
        _mm512_storeu_si512(L + 16, l2);
        _mm512_storeu_si512(L + 24, l3);
        _mm512_storeu_si512(L + 32, l4);
        _mm512_storeu_si512(L + 40, l5);
        _mm512_storeu_si512(L + 48, l6);
        _mm512_storeu_si512(L + 56, l7);
        _mm512_storeu_si512(H, h0);
        _mm512_storeu_si512(H + 8, h1);
        _mm512_storeu_si512(H + 16, h2);
        _mm512_storeu_si512(H + 24, h3);
        _mm512_storeu_si512(H + 32, h4);
        _mm512_storeu_si512(H + 40, h5);
        _mm512_storeu_si512(H + 48, h6);
        _mm512_storeu_si512(H + 56, h7);
    }
}

__attribute__((target("avx512f,avx512ifma"))) void
PairColumnsNarrowIfma512(std::uint64_t* lo, std::uint64_t* hi, const std::uint64_t* P, int p,
                         const std::uint64_t* Q, int q) {
    const int cols = p + q;
    for (int k0 = 0; k0 < cols; k0 += kPairNarrowBlock) {
        __m512i l0 = _mm512_setzero_si512(), l1 = l0, h0 = l0, h1 = l0;
        const int rFirst = k0 - p + 1 > 0 ? k0 - p + 1 : 0;
        const int rEnd = k0 + kPairNarrowBlock < q ? k0 + kPairNarrowBlock : q;
        for (int r = rFirst; r < rEnd; ++r) {
            const __m512i m = _mm512_set1_epi64(static_cast<long long>(Q[r]));
            const std::uint64_t* row = P + (k0 - r);
            const __m512i x0 = _mm512_loadu_si512(row), x1 = _mm512_loadu_si512(row + 8);
            l0 = _mm512_madd52lo_epu64(l0, x0, m);
            h0 = _mm512_madd52hi_epu64(h0, x0, m);
            l1 = _mm512_madd52lo_epu64(l1, x1, m);
            h1 = _mm512_madd52hi_epu64(h1, x1, m);
        }
        _mm512_storeu_si512(lo + k0, l0);
        _mm512_storeu_si512(lo + k0 + 8, l1);
        _mm512_storeu_si512(hi + k0, h0);
        _mm512_storeu_si512(hi + k0 + 8, h1);
    }
}
#else
void PairColumnsIfma512(std::uint64_t* lo, std::uint64_t* hi, const std::uint64_t* P, int p, const std::uint64_t* Q,
                        int q) {
    PairColumnsEmulated(lo, hi, P, p, Q, q);
}
void PairColumnsNarrowIfma512(std::uint64_t* lo, std::uint64_t* hi, const std::uint64_t* P, int p,
                              const std::uint64_t* Q, int q) {
    PairColumnsNarrowEmulated(lo, hi, P, p, Q, q);
}
#endif

namespace {

// x div d and x mod d for 0 <= x < 2^62 and quotients below 2^40 (the
// estimate x / d in doubles is then off by less than one either way).
inline std::uint64_t SplitSmall(std::uint64_t x, std::uint64_t d, double inverse, std::uint64_t& remainder) {
    std::int64_t q = static_cast<std::int64_t>(static_cast<double>(static_cast<std::int64_t>(x)) * inverse);
    std::int64_t r = static_cast<std::int64_t>(x) - q * static_cast<std::int64_t>(d);
    const std::int64_t below = r < 0, above = r >= static_cast<std::int64_t>(d);
    q += above - below;
    r += (below - above) * static_cast<std::int64_t>(d);
    remainder = static_cast<std::uint64_t>(r);
    return static_cast<std::uint64_t>(q);
}

}  // namespace

void ResolvePairColumnsPlain(const std::uint64_t* lo, const std::uint64_t* hi, int cols, Digit* out, int digits) {
    std::uint64_t carry = 0, a1Prev = 0, a2Prev = 0, a2Prev2 = 0;
    for (int k = 0; k < cols && 2 * k < digits; ++k) {
        std::uint64_t a0, a1;
        const std::uint64_t above = SplitColumn(lo[k], hi[k], a0);
        const std::uint64_t a2 = SplitSmall(above, kPairBase, 1e-14, a1);
        const std::uint64_t s = a0 + a1Prev + a2Prev2;
        std::uint64_t carryOut = (s >= kPairBase) + (s >= 2 * kPairBase);
        std::uint64_t pair = s - carryOut * kPairBase + carry;
        if (pair >= kPairBase) [[unlikely]] {
            pair -= kPairBase;
            ++carryOut;
        }
        carry = carryOut;
        a2Prev2 = a2Prev;
        a2Prev = a2;
        a1Prev = a1;
        std::uint64_t lower;
        const std::uint64_t upper = SplitSmall(pair, kBase, 1e-7, lower);
        out[2 * k] = static_cast<Digit>(lower);
        if (2 * k + 1 < digits) out[2 * k + 1] = static_cast<Digit>(upper);
    }
}

#if defined(__x86_64__)
namespace {

#define VEXOLAN_RESOLVE_TARGET __attribute__((target("avx512f,avx512dq")))

// Every lane: the shifts and the lane alignments are written in their
// zero-masked forms with all lanes kept (GCC 12 warns of the unmasked
// forms' undefined source register).
constexpr __mmask8 kAll = 0xff;

// The lanes' x div d and x mod d as SplitSmall, for the same ranges.
VEXOLAN_RESOLVE_TARGET inline __m512i SplitSmallLanes(__m512i x, __m512i d, __m512d inverse, __m512i& remainder) {
    __m512i q = _mm512_cvttpd_epi64(_mm512_mul_pd(_mm512_cvtepi64_pd(x), inverse));
    __m512i r = _mm512_sub_epi64(x, _mm512_mullo_epi64(q, d));
    const __mmask8 below = _mm512_cmplt_epi64_mask(r, _mm512_setzero_si512());
    const __mmask8 above = _mm512_cmpge_epi64_mask(r, d);
    const __m512i one = _mm512_set1_epi64(1);
    q = _mm512_mask_sub_epi64(_mm512_mask_add_epi64(q, above, q, one), below, q, one);
    r = _mm512_mask_add_epi64(_mm512_mask_sub_epi64(r, above, r, d), below, r, d);
    remainder = r;
    return q;
}

}  // namespace

// Eight columns per step, each lane as one step of ResolvePairColumnsPlain:
// the lanes' neighbours below (a1 of the column below, a2 of the one two
// below, the carry from below) come by shifting the lanes up one or two
// places, the lowest taking the last lanes of the step before. Where some
// pair of a step reaches 10^14 (a carry runs further than one column), that
// step's carries are settled one column after another.
VEXOLAN_RESOLVE_TARGET void ResolvePairColumnsAvx512(const std::uint64_t* lo, const std::uint64_t* hi, int cols,
                                                     Digit* out, int digits) {
    const __m512i P = _mm512_set1_epi64(static_cast<long long>(kPairBase));
    const __m512i P2 = _mm512_set1_epi64(static_cast<long long>(2 * kPairBase));
    const __m512i decimal = _mm512_set1_epi64(kBase);
    const __m512i one = _mm512_set1_epi64(1), bias = _mm512_set1_epi64(2048);
    const __m512d twoTo52OverP = _mm512_set1_pd(4503599627370496.0 / 1e14);
    const __m512d twoTo11OverP = _mm512_set1_pd(2048.0 / 1e14);
    const __m512d inverseP = _mm512_set1_pd(1e-14), inverseDecimal = _mm512_set1_pd(1e-7);
    const __m512d biasD = _mm512_set1_pd(2048.0);
    const __m512i shortColumn = _mm512_set1_epi64(std::int64_t{1} << 45);
    __m512i a1Prev = _mm512_setzero_si512(), a2Prev = a1Prev, carryPrev = a1Prev;
    for (int k0 = 0; k0 < cols && 2 * k0 < digits; k0 += 8) {
        const int left = cols - k0;
        const __mmask8 present = left >= 8 ? __mmask8(0xff) : __mmask8((1u << left) - 1);
        const __m512i l = _mm512_maskz_loadu_epi64(present, lo + k0);
        const __m512i h = _mm512_maskz_loadu_epi64(present, hi + k0);
        // SplitColumn in lanes.
        const __m512d estimate = _mm512_fmadd_pd(_mm512_cvtepi64_pd(h), twoTo52OverP,
                                                 _mm512_mul_pd(_mm512_cvtepi64_pd(_mm512_maskz_srli_epi64(kAll, l, 11)), twoTo11OverP));
        __m512i above = _mm512_cvttpd_epi64(estimate);
        __m512i r = _mm512_sub_epi64(_mm512_add_epi64(l, _mm512_maskz_slli_epi64(kAll, h, 52)), _mm512_mullo_epi64(above, P));
        // Columns of short products (hi < 2^45: the quotient below 2^51)
        // leave the first estimate within one of the quotient; only longer
        // ones need the second.
        __m512i step = _mm512_setzero_si512();
        if (_mm512_cmpge_epu64_mask(h, shortColumn) != 0) {
            step = _mm512_sub_epi64(_mm512_cvttpd_epi64(_mm512_fmadd_pd(_mm512_cvtepi64_pd(r), inverseP, biasD)), bias);
            r = _mm512_sub_epi64(r, _mm512_mullo_epi64(step, P));
        }
        {
            const __mmask8 below = _mm512_cmplt_epi64_mask(r, _mm512_setzero_si512());
            const __mmask8 over = _mm512_cmpge_epi64_mask(r, P);
            step = _mm512_mask_sub_epi64(_mm512_mask_add_epi64(step, over, step, one), below, step, one);
            r = _mm512_mask_add_epi64(_mm512_mask_sub_epi64(r, over, r, P), below, r, P);
        }
        above = _mm512_add_epi64(above, step);
        const __m512i a0 = r;
        __m512i a1;
        const __m512i a2 = SplitSmallLanes(above, P, inverseP, a1);
        // s = a0[k] + a1[k-1] + a2[k-2] < 2 10^14 + 2^14, c0 = s div 10^14.
        __m512i s = _mm512_add_epi64(a0, _mm512_add_epi64(_mm512_maskz_alignr_epi64(kAll, a1, a1Prev, 7),
                                                          _mm512_maskz_alignr_epi64(kAll, a2, a2Prev, 6)));
        const __mmask8 once = _mm512_cmpge_epi64_mask(s, P), twice = _mm512_cmpge_epi64_mask(s, P2);
        __m512i c0 = _mm512_mask_add_epi64(_mm512_maskz_mov_epi64(once, one), twice, _mm512_maskz_mov_epi64(once, one), one);
        const __m512i rest = _mm512_sub_epi64(s, _mm512_mullo_epi64(c0, P));
        __m512i pair = _mm512_add_epi64(rest, _mm512_maskz_alignr_epi64(kAll, c0, carryPrev, 7));
        if (_mm512_cmpge_epi64_mask(pair, P) != 0) [[unlikely]] {
            // The carries of this step one column after another.
            alignas(64) std::uint64_t sums[8], pairs[8];
            _mm512_store_si512(sums, s);
            alignas(64) std::uint64_t carries[8];
            _mm512_store_si512(carries, carryPrev);
            std::uint64_t carry = carries[7];
            for (int lane = 0; lane < 8; ++lane) {
                const std::uint64_t t = sums[lane] + carry;
                carry = (t >= kPairBase) + (t >= 2 * kPairBase) + (t >= 3 * kPairBase);
                pairs[lane] = t - carry * kPairBase;
                carries[lane] = carry;
            }
            pair = _mm512_load_si512(pairs);
            c0 = _mm512_load_si512(carries);
        }
        carryPrev = c0;
        a1Prev = a1;
        a2Prev = a2;
        // The pair's two digits, the upper one in the upper half of the lane.
        __m512i lower;
        const __m512i upper = SplitSmallLanes(pair, decimal, inverseDecimal, lower);
        const __m512i both = _mm512_or_si512(lower, _mm512_maskz_slli_epi64(kAll, upper, 32));
        const int digitsLeft = digits - 2 * k0;
        const __mmask16 store = digitsLeft >= 16 ? __mmask16(0xffff) : __mmask16((1u << digitsLeft) - 1);
        _mm512_mask_storeu_epi32(out + 2 * k0, store, both);
    }
}
#undef VEXOLAN_RESOLVE_TARGET
#else
void ResolvePairColumnsAvx512(const std::uint64_t* lo, const std::uint64_t* hi, int cols, Digit* out, int digits) {
    ResolvePairColumnsPlain(lo, hi, cols, out, digits);
}
#endif

void ResolvePairColumns(const std::uint64_t* lo, const std::uint64_t* hi, int cols, Digit* out, int digits) {
    if (ShapeInUse() == KernelShape::Ifma512)
        ResolvePairColumnsAvx512(lo, hi, cols, out, digits);
    else
        ResolvePairColumnsPlain(lo, hi, cols, out, digits);
}

void PairProduct(Digit* out, const Digit* a, int na, const Digit* b, int nb, std::uint64_t* scratch) {
    PairProductLow(out, a, na, b, nb, na + nb, scratch);
}

void PairProductLow(Digit* out, const Digit* a, int na, const Digit* b, int nb, int wanted, std::uint64_t* scratch) {
    // The longer factor is P, whose padded copy every row reads.
    const bool aLonger = na >= nb;
    const Digit* longer = aLonger ? a : b;
    const Digit* shorter = aLonger ? b : a;
    const int nLonger = aLonger ? na : nb, nShorter = aLonger ? nb : na;
    const int p = PairCount(nLonger), q = PairCount(nShorter);
    const int cols = p + q;
    std::uint64_t* P = scratch + kPairPad;
    std::uint64_t* Q = P + p + kPairPad;
    std::uint64_t* lo = Q + q;
    std::uint64_t* hi = lo + RoundUpToBlock(cols);
    // Short products in narrow blocks, which read only kPairNarrowBlock
    // padding positions on either side.
    const bool narrow = cols <= kPairNarrowUpTo;
    const int pad = narrow ? kPairNarrowBlock : kPairPad;
    const bool instructions = ShapeInUse() == KernelShape::Ifma512;
    for (int i = -pad; i < 0; ++i) P[i] = 0;
    if (instructions) {
        PackPairsAvx512(longer, nLonger, P);
        PackPairsAvx512(shorter, nShorter, Q);
    } else {
        PackPairs(longer, nLonger, P);
        PackPairs(shorter, nShorter, Q);
    }
    for (int i = p; i < p + pad; ++i) P[i] = 0;
    if (narrow && instructions)
        PairColumnsNarrowIfma512(lo, hi, P, p, Q, q);
    else if (narrow)
        PairColumnsNarrowEmulated(lo, hi, P, p, Q, q);
    else if (instructions)
        PairColumnsIfma512(lo, hi, P, p, Q, q);
    else
        PairColumnsEmulated(lo, hi, P, p, Q, q);
    ResolvePairColumns(lo, hi, cols, out, wanted);
}

}  // namespace kernels
