// The lane product of limbs52.h.
#include "factor/modern/limbs52.h"

#include <algorithm>
#include <cstring>

#include "platform/madd52.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace modern {

// Multiplies and squares long numbers by cutting them into 52-bit limbs, summing the product's
// columns in blocks of 32 without carries, and resolving the carries once at the end. Both entry
// points follow one path: cut the operands into stack buffers, lay zeros around a, let a column
// routine overwrite each block, then let Pack carry and regroup the columns into 64-bit limbs. The
// column routines exist in a portable and an AVX-512 form that must yield identical columns. They
// load past both ends of a without any bounds check, so the zeros must be in place before the
// first block runs.
std::size_t CutInto52(const Limb* a, std::size_t k, std::uint64_t* out) {
    // Rounds up, so the top limb may be partly filled: k = 2 gives (128 + 51) / 52 = 3 limbs, the
    // last holding only 24 bits.
    const std::size_t m = (64 * k + 51) / 52;
    for (std::size_t i = 0; i < m; ++i) {
        const std::size_t bit = 52 * i, word = bit / 64, shift = bit % 64;
        std::uint64_t value = a[word] >> shift;
        // A limb starting above bit 12 of its word has fewer than 52 bits left there and takes the
        // rest from the next word. For i = 1 the shift is 52: 12 bits come from a[0], the others
        // from a[1] << 12. The test also keeps the shift count below 64, and the top word has no
        // successor to read.
        if (shift > 12 && word + 1 < k) value |= a[word + 1] << (64 - shift);
        out[i] = value & platform::Mask52;
    }
    return m;
}

namespace {

using platform::Mask52;

// (521 * 64 + 51) / 52 = 642 limbs; the stack buffers below are sized by this, so a longer operand
// would overrun them.
constexpr std::size_t kMaxCut = (kMaxLanes52ProductLimbs * 64 + 51) / 52;
// Zeros before a and after it: a block of 32 columns reads a from 32 limbs
// below its first column (the high halves one more) to 31 above the last.
constexpr std::size_t kPadBefore = 40, kPadAfter = 40;

void Pack(Limb* r, std::size_t words, const std::uint64_t* columns, std::size_t columnCount);

// Columns [first, first + 32) of the product: for each j in [jLow, jHigh),
// the eight limbs of a at (column - j) times b_j, low halves, and at
// (column - 1 - j), high halves. `padded` points at a_0 inside its zeros.
void ColumnsEmulated(std::uint64_t* columns, const std::uint64_t* padded, const std::uint64_t* b, std::size_t first,
                     std::size_t jLow, std::size_t jHigh) {
    platform::Lanes8 acc[4] = {};
    for (std::size_t j = jLow; j < jHigh; ++j) {
        platform::Lanes8 bj;
        for (auto& lane : bj.lane) lane = b[j];
        for (std::size_t v = 0; v < 4; ++v) {
            // The offset is signed because j may exceed the column: with first = 0 and j = 31 it
            // is -31, which lands in the zeros before a_0.
            const std::uint64_t* at = padded + static_cast<std::ptrdiff_t>(first + 8 * v) - static_cast<std::ptrdiff_t>(j);
            platform::Lanes8 low, high;
            std::memcpy(low.lane, at, sizeof low.lane);
            std::memcpy(high.lane, at - 1, sizeof high.lane);
            acc[v] = platform::Madd52Lo(acc[v], low, bj);
            acc[v] = platform::Madd52Hi(acc[v], high, bj);
        }
    }
    for (std::size_t v = 0; v < 4; ++v) std::memcpy(columns + first + 8 * v, acc[v].lane, sizeof acc[v].lane);
}

// The lanes of the register at column `column` whose a-limb (column - j -
// shift) lies above j: those with column + t - shift > 2j.
unsigned AboveMask(std::size_t column, std::size_t j, std::size_t shift) {
    // Lane t qualifies when t > s. For column 8, j = 5, shift 0, s is 2 and the mask 0xF8: lanes 3
    // to 7 are columns 11 to 15, whose a-limbs are 6 to 10, all above 5. With shift 1 the limbs
    // sit one lower and the mask shrinks to 0xF0.
    const std::ptrdiff_t s = static_cast<std::ptrdiff_t>(2 * j + shift) - static_cast<std::ptrdiff_t>(column);
    if (s < 0) return 0xFF;
    if (s >= 7) return 0;
    return (0xFFu << (s + 1)) & 0xFFu;
}

// The square's columns [first, first + 32), cross products only, doubled.
void SquareColumnsEmulated(std::uint64_t* columns, const std::uint64_t* padded, std::size_t first, std::size_t jLow,
                           std::size_t jHigh) {
    platform::Lanes8 acc[4] = {};
    for (std::size_t j = jLow; j < jHigh; ++j) {
        platform::Lanes8 bj;
        for (auto& lane : bj.lane) lane = padded[j];
        for (std::size_t v = 0; v < 4; ++v) {
            const std::size_t column = first + 8 * v;
            const std::uint64_t* at = padded + static_cast<std::ptrdiff_t>(column) - static_cast<std::ptrdiff_t>(j);
            platform::Lanes8 low, high;
            std::memcpy(low.lane, at, sizeof low.lane);
            std::memcpy(high.lane, at - 1, sizeof high.lane);
            // The sum is formed for all eight lanes and then copied only where the mask allows,
            // which imitates the masked instruction; the high halves must start from the merged
            // result, not from withLow.
            const platform::Lanes8 withLow = platform::Madd52Lo(acc[v], low, bj);
            const unsigned lowMask = AboveMask(column, j, 0), highMask = AboveMask(column, j, 1);
            for (std::size_t t = 0; t < 8; ++t)
                if ((lowMask >> t) & 1) acc[v].lane[t] = withLow.lane[t];
            const platform::Lanes8 withHigh = platform::Madd52Hi(acc[v], high, bj);
            for (std::size_t t = 0; t < 8; ++t)
                if ((highMask >> t) & 1) acc[v].lane[t] = withHigh.lane[t];
        }
    }
    // Doubling accounts for a_j a_i as well as a_i a_j; the squares a_i^2 are left out here and
    // SqrLanes52 adds them afterwards.
    for (std::size_t v = 0; v < 4; ++v)
        for (std::size_t t = 0; t < 8; ++t) columns[first + 8 * v + t] = 2 * acc[v].lane[t];
}

#if defined(__x86_64__)
// The target attribute enables these instructions for this function alone, so it may be called
// only after the processor is known to have them.
__attribute__((target("avx512f,avx512ifma"))) void SquareColumnsIfma(std::uint64_t* columns,
                                                                     const std::uint64_t* padded, std::size_t first,
                                                                     std::size_t jLow, std::size_t jHigh) {
    __m512i low[4], high[4];
    for (std::size_t v = 0; v < 4; ++v) low[v] = high[v] = _mm512_setzero_si512();
    const std::uint64_t* base = padded + first;
    // Below the band every lane's a-limb lies above j (first - 1 > 2j): no masks.
    const std::size_t jFull = std::min(jHigh, std::max(jLow, first >= 2 ? (first - 2) / 2 + 1 : std::size_t{0}));
    // The tightest case is the high half in the first column, where limb first - 1 - j must exceed
    // j. For first = 32 this holds up to j = 15 (limb 16), so jFull is 16, clamped to the range
    // jLow to jHigh.
    for (std::size_t j = jLow; j < jFull; ++j) {
        const __m512i bj = _mm512_set1_epi64(static_cast<long long>(padded[j]));
        const std::uint64_t* at = base - j;
        for (std::size_t v = 0; v < 4; ++v) {
            low[v] = _mm512_madd52lo_epu64(low[v], _mm512_loadu_si512(at + 8 * v), bj);
            high[v] = _mm512_madd52hi_epu64(high[v], _mm512_loadu_si512(at + 8 * v - 1), bj);
        }
    }
    // From here some lanes would meet a limb at or below j, which would count a cross product
    // twice or include a square, so each register gets its own pair of masks.
    for (std::size_t j = jFull; j < jHigh; ++j) {
        const __m512i bj = _mm512_set1_epi64(static_cast<long long>(padded[j]));
        const std::uint64_t* at = base - j;
        for (std::size_t v = 0; v < 4; ++v) {
            const std::size_t column = first + 8 * v;
            const __mmask8 lowMask = static_cast<__mmask8>(AboveMask(column, j, 0));
            const __mmask8 highMask = static_cast<__mmask8>(AboveMask(column, j, 1));
            low[v] = _mm512_mask_madd52lo_epu64(low[v], lowMask, _mm512_loadu_si512(at + 8 * v), bj);
            high[v] = _mm512_mask_madd52hi_epu64(high[v], highMask, _mm512_loadu_si512(at + 8 * v - 1), bj);
        }
    }
    for (std::size_t v = 0; v < 4; ++v) {
        // Low and high sums are joined before doubling; the header's column bound covers the
        // doubled total, so neither addition wraps.
        const __m512i sum = _mm512_add_epi64(low[v], high[v]);
        _mm512_storeu_si512(columns + first + 8 * v, _mm512_add_epi64(sum, sum));
    }
}

// Must give the same columns as ColumnsEmulated; splitting the halves changes only the order of
// the additions, which are exact.
__attribute__((target("avx512f,avx512ifma"))) void ColumnsIfma(std::uint64_t* columns, const std::uint64_t* padded,
                                                               const std::uint64_t* b, std::size_t first,
                                                               std::size_t jLow, std::size_t jHigh) {
    // The low and the high halves in separate accumulators: eight chains.
    __m512i low[4], high[4];
    for (std::size_t v = 0; v < 4; ++v) low[v] = high[v] = _mm512_setzero_si512();
    const std::uint64_t* base = padded + first;
    for (std::size_t j = jLow; j < jHigh; ++j) {
        const __m512i bj = _mm512_set1_epi64(static_cast<long long>(b[j]));
        const std::uint64_t* at = base - j;
        for (std::size_t v = 0; v < 4; ++v) {
            low[v] = _mm512_madd52lo_epu64(low[v], _mm512_loadu_si512(at + 8 * v), bj);
            high[v] = _mm512_madd52hi_epu64(high[v], _mm512_loadu_si512(at + 8 * v - 1), bj);
        }
    }
    for (std::size_t v = 0; v < 4; ++v)
        _mm512_storeu_si512(columns + first + 8 * v, _mm512_add_epi64(low[v], high[v]));
}
#endif

}  // namespace

void MulLanes52(Limb* r, const Limb* a, std::size_t an, const Limb* b, std::size_t bn, Lanes52 form) {
    std::uint64_t paddedA[kPadBefore + kMaxCut + kPadAfter];
    std::uint64_t b52[kMaxCut];
    std::uint64_t* a52 = paddedA + kPadBefore;
    // The cut comes first because its length decides where the trailing zeros start. Only a needs
    // padding, since b is read one limb at a time.
    const std::size_t ma = CutInto52(a, an, a52);
    std::memset(paddedA, 0, kPadBefore * sizeof(std::uint64_t));
    std::memset(a52 + ma, 0, kPadAfter * sizeof(std::uint64_t));
    const std::size_t mb = CutInto52(b, bn, b52);
    // Columns 0 .. ma + mb - 1, in blocks of 32 (the last block's extra
    // columns are zero: they meet only the padding).
    const std::size_t columnCount = ma + mb;
    const std::size_t blocks = (columnCount + 31) / 32;
    // Whole blocks are written, so up to 31 columns past columnCount need room. Two 20-limb
    // operands give 25 + 25 = 50 columns, but two blocks fill 64.
    std::uint64_t columns[2 * kMaxCut + 32];
    for (std::size_t block = 0; block < blocks; ++block) {
        const std::size_t first = 32 * block;
        // b_j meets a limb in these columns when first - j - 1 <= ma - 1 and
        // first + 31 - j >= 0.
        const std::size_t jLow = first > ma ? first - ma : 0;
        // The bounds also keep every load inside the padding. With ma = mb = 25 and first = 32, j
        // runs from 7 to 24, and j = 7 reaches a_24, the last limb, through its high half.
        const std::size_t jHigh = std::min(mb, first + 32);
#if defined(__x86_64__)
        if (form == Lanes52::Ifma) {
            ColumnsIfma(columns, a52, b52, first, jLow, jHigh);
            continue;
        }
#endif
        ColumnsEmulated(columns, a52, b52, first, jLow, jHigh);
    }
    Pack(r, an + bn, columns, columnCount);
}

void SqrLanes52(Limb* r, const Limb* a, std::size_t n, Lanes52 form) {
    std::uint64_t paddedA[kPadBefore + kMaxCut + kPadAfter];
    std::uint64_t* a52 = paddedA + kPadBefore;
    const std::size_t m = CutInto52(a, n, a52);
    std::memset(paddedA, 0, kPadBefore * sizeof(std::uint64_t));
    std::memset(a52 + m, 0, kPadAfter * sizeof(std::uint64_t));
    const std::size_t columnCount = 2 * m;
    const std::size_t blocks = (columnCount + 31) / 32;
    std::uint64_t columns[2 * kMaxCut + 32];
    for (std::size_t block = 0; block < blocks; ++block) {
        const std::size_t first = 32 * block;
        // j below its partner: 2j < first + 31 for some lane.
        const std::size_t jLow = first > m ? first - m : 0;
        // For first = 32 the last useful j is 31: column 63 pairs it with limb 32, while j = 32
        // would find no higher partner in the block.
        const std::size_t jHigh = std::min(m, (first + 31) / 2 + 1);
        if (jLow >= jHigh) {
            std::memset(columns + first, 0, 32 * sizeof(std::uint64_t));
            continue;
        }
#if defined(__x86_64__)
        if (form == Lanes52::Ifma) {
            SquareColumnsIfma(columns, a52, first, jLow, jHigh);
            continue;
        }
#endif
        SquareColumnsEmulated(columns, a52, first, jLow, jHigh);
    }
    // This has to follow the doubling in the column routines, because each a_i^2 occurs once in
    // the product. The largest index, 2m - 1, is still inside columnCount.
    for (std::size_t i = 0; i < m; ++i) {
        const unsigned __int128 square = static_cast<unsigned __int128>(a52[i]) * a52[i];
        columns[2 * i] += static_cast<std::uint64_t>(square) & Mask52;
        columns[2 * i + 1] += static_cast<std::uint64_t>(square >> 52);
    }
    Pack(r, 2 * n, columns, columnCount);
}

namespace {

void Pack(Limb* r, std::size_t words, const std::uint64_t* columns, std::size_t columnCount) {
    // One carry pass to 52-bit limbs, then packed into 64-bit ones.
    std::uint64_t carry = 0;
    std::size_t outBits = 0, word = 0;
    std::uint64_t pending = 0;
    for (std::size_t k = 0; k < columnCount && word < words; ++k) {
        // The sum is taken in 128 bits because a column may nearly fill its 64 bits and the carry
        // could wrap it.
        const unsigned __int128 t = static_cast<unsigned __int128>(columns[k]) + carry;
        const std::uint64_t limb = static_cast<std::uint64_t>(t) & Mask52;
        carry = static_cast<std::uint64_t>(t >> 52);
        // Bits of limb that do not fit above outBits fall off here and are recovered below once
        // the word is stored.
        pending |= limb << outBits;
        outBits += 52;
        if (outBits >= 64) {
            r[word++] = pending;
            outBits -= 64;
            // Keeps the part of limb that did not fit. If outBits was 52, the stored word took 12
            // bits, outBits becomes 40, and limb >> 12 starts the next word.
            pending = outBits == 0 ? 0 : limb >> (52 - outBits);
        }
    }
    if (word < words) r[word++] = pending;
    while (word < words) r[word++] = 0;
}

}  // namespace

}  // namespace modern
