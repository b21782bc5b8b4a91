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

// t / 10^14 and t mod 10^14 for t = high 2^64 + low with high < 10^14.
inline std::uint64_t DividePairBase(std::uint64_t high, std::uint64_t low, std::uint64_t& remainder) {
#if defined(__x86_64__)
    std::uint64_t quotient;
    __asm__("divq %4" : "=a"(quotient), "=d"(remainder) : "a"(low), "d"(high), "rm"(kPairBase));
    return quotient;
#else
    const unsigned __int128 t = (static_cast<unsigned __int128>(high) << 64) | low;
    remainder = static_cast<std::uint64_t>(t % kPairBase);
    return static_cast<std::uint64_t>(t / kPairBase);
#endif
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

void ResolvePairColumns(const std::uint64_t* lo, const std::uint64_t* hi, int cols, Digit* out, int digits) {
    // Each column apart first, c = a0 + a1 10^14 + a2 10^28 (a2 < 2^14), so
    // that the divisions of different columns are independent; digit pair k
    // is then a0[k] + a1[k-1] + a2[k-2] + carry, below 3 10^14 + 3, and the
    // carry 0..3 is all that runs from column to column.
    std::uint64_t carry = 0, a1Prev = 0, a2Prev = 0, a2Prev2 = 0;
    for (int k = 0; k < cols && 2 * k < digits; ++k) {
        const std::uint64_t shiftedLow = hi[k] << 52;
        const std::uint64_t low = lo[k] + shiftedLow;
        const std::uint64_t high = (hi[k] >> 12) + (low < shiftedLow);
        std::uint64_t a0;
        const std::uint64_t above = DividePairBase(high, low, a0);
        const std::uint64_t a2 = above / kPairBase;
        const std::uint64_t a1 = above - a2 * kPairBase;
        const std::uint64_t s = a0 + a1Prev + a2Prev2 + carry;
        carry = (s >= kPairBase) + (s >= 2 * kPairBase) + (s >= 3 * kPairBase);
        const std::uint64_t pair = s - carry * kPairBase;
        a2Prev2 = a2Prev;
        a2Prev = a2;
        a1Prev = a1;
        const std::uint64_t upper = pair / kBase;
        out[2 * k] = static_cast<Digit>(pair - upper * kBase);
        if (2 * k + 1 < digits) out[2 * k + 1] = static_cast<Digit>(upper);
    }
}

void PairProduct(Digit* out, const Digit* a, int na, const Digit* b, int nb, std::uint64_t* scratch) {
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
    for (int i = -pad; i < 0; ++i) P[i] = 0;
    PackPairs(longer, nLonger, P);
    for (int i = p; i < p + pad; ++i) P[i] = 0;
    PackPairs(shorter, nShorter, Q);
    const bool instructions = ShapeInUse() == KernelShape::Ifma512;
    if (narrow && instructions)
        PairColumnsNarrowIfma512(lo, hi, P, p, Q, q);
    else if (narrow)
        PairColumnsNarrowEmulated(lo, hi, P, p, Q, q);
    else if (instructions)
        PairColumnsIfma512(lo, hi, P, p, Q, q);
    else
        PairColumnsEmulated(lo, hi, P, p, Q, q);
    ResolvePairColumns(lo, hi, cols, out, na + nb);
}

}  // namespace kernels
