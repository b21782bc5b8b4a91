// The sieve's scan and root moves on three paths; the account is in
// siqs_kernels.h.
#include "factor/modern/siqs_kernels.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "platform/cpu.h"

namespace modern::siqs {
namespace {

// Writes the ascending positions of the bytes whose top bit is set and returns how many there are.
// The scan goes eight bytes at a time with no tail loop, so len must be a multiple of 8 here and
// of 64 on the vector paths, or the load reads past the end. Positions are stored in 16 bits,
// which limits len to 65536, and out needs room for len entries in the worst case.
std::size_t ScanPlain(const std::uint8_t* bytes, std::size_t len, std::uint16_t* out) {
    std::size_t found = 0;
    for (std::size_t w = 0; w < len; w += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes + w, 8);
        // One test rules out eight bytes at once. Only zero or non-zero matters, so the byte order
        // of the load makes no difference.
        if ((word & 0x8080808080808080ull) == 0) continue;
        for (std::size_t i = w; i < w + 8; ++i)
            if (bytes[i] & 0x80) out[found++] = static_cast<std::uint16_t>(i);
    }
    return found;
}

// Gathers the top bits of 64 bytes into one 64-bit mask, bit i standing for byte w + i, and then
// walks the set bits. The positions come out in the same order as from ScanPlain.
__attribute__((target("avx2"))) std::size_t ScanAvx2(const std::uint8_t* bytes, std::size_t len,
                                                     std::uint16_t* out) {
    std::size_t found = 0;
    for (std::size_t w = 0; w < len; w += 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + w));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + w + 32));
        // testz gives 1 when the AND is all zero, so a stretch with no top bit set in either half
        // is left before any mask is built.
        if (_mm256_testz_si256(_mm256_or_si256(a, b), _mm256_set1_epi8(static_cast<char>(0x80)))) continue;
        // movemask returns a signed int. Without the cast to 32 unsigned bits, a hit at byte 31
        // would sign-extend and set all the upper 32 bits, reporting false hits in the second
        // half.
        std::uint64_t mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(a)) |
                             static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(b))) << 32;
        // mask & (mask - 1) clears the lowest set bit, so positions rise and the loop runs once
        // per hit. The loop condition also keeps ctz from being called on zero, where it is
        // undefined.
        for (; mask; mask &= mask - 1) out[found++] = static_cast<std::uint16_t>(w + __builtin_ctzll(mask));
    }
    return found;
}

// The byte-to-mask move belongs to AVX-512BW, hence the second target. A zero mask ends the inner
// loop at once, so no separate early test is needed.
__attribute__((target("avx512f,avx512bw"))) std::size_t ScanAvx512(const std::uint8_t* bytes, std::size_t len,
                                                                   std::uint16_t* out) {
    std::size_t found = 0;
    for (std::size_t w = 0; w < len; w += 64) {
        const __m512i a = _mm512_loadu_si512(bytes + w);
        for (std::uint64_t mask = _mm512_movepi8_mask(a); mask; mask &= mask - 1)
            out[found++] = static_cast<std::uint16_t>(w + __builtin_ctzll(mask));
    }
    return found;
}

// The lane algorithm of the vector paths, one lane at a time (see below).
void MovePlain(std::uint32_t* r1, std::uint32_t* r2, const std::uint32_t* prime, const std::uint32_t* delta,
               std::size_t count, bool up) {
    // Needs r and d below p, and 2p within 32 bits. Up with p = 101, d = 20: r = 90 gives 110 and
    // 9, so 9; r = 10 gives 30 and a wrapped huge value, so 30. Down with the same p and d: r = 10
    // wraps to 4294967286, adding p wraps back to 91, and 91 is the smaller; r = 90 gives 70
    // against 171, so 70.
    if (up) {
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t p = prime[i], d = delta[i];
            const std::uint32_t a = r1[i] + d, b = r2[i] + d;
            r1[i] = std::min(a, a - p);
            r2[i] = std::min(b, b - p);
        }
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t p = prime[i], d = delta[i];
            const std::uint32_t a = r1[i] - d, b = r2[i] - d;
            r1[i] = std::min(a, a + p);
            r2[i] = std::min(b, b + p);
        }
    }
}

// One lane: up: t = r + d; t >= p ? t - p : t, i.e. min(t, t - p) in unsigned
// arithmetic (t - p wraps above t exactly when t < p). Down: t = r - d;
// min(t, t + p) likewise (t + p is the smaller when r < d wrapped t).
__attribute__((target("avx2"))) void MoveAvx2(std::uint32_t* r1, std::uint32_t* r2, const std::uint32_t* prime,
                                              const std::uint32_t* delta, std::size_t count, bool up) {
    // i outlives the loop because the tail call starts from it.
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prime + i));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(delta + i));
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + i));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r2 + i));
        if (up) {
            a = _mm256_add_epi32(a, d);
            b = _mm256_add_epi32(b, d);
            a = _mm256_min_epu32(a, _mm256_sub_epi32(a, p));
            b = _mm256_min_epu32(b, _mm256_sub_epi32(b, p));
        } else {
            a = _mm256_sub_epi32(a, d);
            b = _mm256_sub_epi32(b, d);
            a = _mm256_min_epu32(a, _mm256_add_epi32(a, p));
            b = _mm256_min_epu32(b, _mm256_add_epi32(b, p));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r1 + i), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(r2 + i), b);
    }
    // The last 0 to 7 lanes go through the plain path, which computes the same values, so count
    // need not be a multiple of 8.
    MovePlain(r1 + i, r2 + i, prime + i, delta + i, count - i, up);
}

__attribute__((target("avx512f"))) void MoveAvx512(std::uint32_t* r1, std::uint32_t* r2, const std::uint32_t* prime,
                                                   const std::uint32_t* delta, std::size_t count, bool up) {
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m512i p = _mm512_loadu_si512(prime + i);
        const __m512i d = _mm512_loadu_si512(delta + i);
        __m512i a = _mm512_loadu_si512(r1 + i);
        __m512i b = _mm512_loadu_si512(r2 + i);
        // The same lane algorithm through a compare mask (min_epu32 would
        // do as well; the mask form keeps GCC 12's headers quiet).
        if (up) {
            a = _mm512_add_epi32(a, d);
            b = _mm512_add_epi32(b, d);
            // Lanes whose mask bit is clear keep the first argument, the unreduced sum; the others
            // take a - p.
            a = _mm512_mask_sub_epi32(a, _mm512_cmpge_epu32_mask(a, p), a, p);
            b = _mm512_mask_sub_epi32(b, _mm512_cmpge_epu32_mask(b, p), b, p);
        } else {
            // The borrow masks must be taken before the subtraction overwrites a and b. r < d
            // marks exactly the lanes that wrap and need p added back; r = d gives 0 and stays.
            const __mmask16 wa = _mm512_cmplt_epu32_mask(a, d), wb = _mm512_cmplt_epu32_mask(b, d);
            a = _mm512_sub_epi32(a, d);
            b = _mm512_sub_epi32(b, d);
            a = _mm512_mask_add_epi32(a, wa, a, p);
            b = _mm512_mask_add_epi32(b, wb, b, p);
        }
        _mm512_storeu_si512(r1 + i, a);
        _mm512_storeu_si512(r2 + i, b);
    }
    MovePlain(r1 + i, r2 + i, prime + i, delta + i, count - i, up);
}

// The low bits of a bucket word hold the offset in the block and the bits above hold the prime's
// index, so an index must fit in the 32 - kBucketOffsetBits bits left.
constexpr std::uint32_t kOffsetMask = (1u << kBucketOffsetBits) - 1;
// Shared by the three bucket paths: each handles 16 primes' first roots, then the same primes'
// second roots. This keeps the order of the records identical whichever path runs; changing it in
// one path alone would break that.
constexpr std::size_t kChunk = 16;

// The lane algorithm, one lane at a time: the word is stored whether or not
// the root hit, and the end moves on only when it did (the next word then
// lands on the same place).
std::uint32_t* BucketPlain(std::uint32_t* r1, std::uint32_t* r2, const std::uint32_t* prime, std::size_t count,
                           std::uint32_t first_index, std::uint32_t hi, std::uint32_t* out) {
    // The last chunk may be short, which also lets the vector paths hand over their tails.
    for (std::size_t c = 0; c < count; c += kChunk) {
        const std::size_t n = std::min(kChunk, count - c);
        for (std::uint32_t* r : {r1, r2}) {
            for (std::size_t i = c; i < c + n; ++i) {
                const std::uint32_t x = r[i];
                // hit is 0 or 1, so it serves both as the step of out and, negated, as an
                // all-zeros or all-ones mask for the prime, with no branch to mispredict.
                const std::uint32_t hit = x < hi;
                *out = (first_index + static_cast<std::uint32_t>(i)) << kBucketOffsetBits | (x & kOffsetMask);
                out += hit;
                // A root moves once per call at most, so a prime must be no smaller than the step
                // of hi between calls, or a second hit in the block is missed. With hi = 65536, x
                // = 40000 and p = 50021, the hit is stored and the root becomes 90021, ready for
                // the call with hi = 98304.
                r[i] = x + (prime[i] & (0u - hit));
            }
        }
    }
    return out;
}

// For each 8-bit mask, the lanes with their bit set, in order, then the rest.
struct PackTable {
    // Mask 37 (bits 0, 2 and 5) gives 0, 2, 5, 1, 3, 4, 6, 7. Only the leading lanes matter to the
    // bucket code; the rest merely complete the eight indices.
    std::uint8_t lanes[256][8];
    constexpr PackTable() : lanes{} {
        for (int m = 0; m < 256; ++m) {
            int at = 0;
            for (int l = 0; l < 8; ++l)
                if (m >> l & 1) lanes[m][at++] = static_cast<std::uint8_t>(l);
            for (int l = 0; l < 8; ++l)
                if (!(m >> l & 1)) lanes[m][at++] = static_cast<std::uint8_t>(l);
        }
    }
};
// Being constexpr, the table is built at compile time and is ready before any static initialiser
// runs.
constexpr PackTable kPack;

// Packs the hits of eight lanes to the front with a table-driven permutation, since AVX2 has no
// compress instruction. Each store writes eight words even when nothing hit, so the buffer needs
// slack of a full vector beyond the last record.
__attribute__((target("avx2,popcnt"))) std::uint32_t* BucketAvx2(std::uint32_t* r1, std::uint32_t* r2,
                                                                  const std::uint32_t* prime, std::size_t count,
                                                                  std::uint32_t first_index, std::uint32_t hi,
                                                                  std::uint32_t* out) {
    // AVX2 has no unsigned 32-bit compare, hence the minimum with hi - 1. hi must be at least 1:
    // zero would wrap to the largest value and make every root a hit.
    const __m256i below = _mm256_set1_epi32(static_cast<int>(hi - 1));
    const __m256i offset_mask = _mm256_set1_epi32(static_cast<int>(kOffsetMask));
    constexpr int u = 1 << kBucketOffsetBits;
    const __m256i lane_tags = _mm256_setr_epi32(0, u, 2 * u, 3 * u, 4 * u, 5 * u, 6 * u, 7 * u);
    std::size_t c = 0;
    for (; c + kChunk <= count; c += kChunk) {
        for (std::uint32_t* r : {r1, r2}) {
            // Two vectors of eight make up one chunk of a root array before the other array is
            // taken, which keeps the order of the plain path.
            for (std::size_t h = c; h < c + kChunk; h += 8) {
                const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + h));
                const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(prime + h));
                // x < hi as min(x, hi - 1) == x, unsigned.
                const __m256i hit = _mm256_cmpeq_epi32(_mm256_min_epu32(x, below), x);
                const __m256i tag = _mm256_add_epi32(
                    _mm256_set1_epi32(static_cast<int>((first_index + static_cast<std::uint32_t>(h)) << kBucketOffsetBits)),
                    lane_tags);
                // The tag's low bits are zero, so the OR joins index and offset without a carry.
                const __m256i word = _mm256_or_si256(tag, _mm256_and_si256(x, offset_mask));
                const unsigned mask = static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(hit)));
                const __m256i order = _mm256_cvtepu8_epi32(
                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kPack.lanes[mask])));
                // The unwanted words land after the hits, and the next store overwrites them
                // because out advances only by the number of hits.
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_permutevar8x32_epi32(word, order));
                out += __builtin_popcount(mask);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(r + h),
                                    _mm256_add_epi32(x, _mm256_and_si256(p, hit)));
            }
        }
    }
    // first_index moves on by c because the plain path numbers its primes from the start of the
    // arrays it is given.
    return BucketPlain(r1 + c, r2 + c, prime + c, count - c, first_index + static_cast<std::uint32_t>(c), hi, out);
}

// Follows the AVX2 path with sixteen lanes, an unsigned compare straight to a mask, and a compress
// in place of the table. Each store writes sixteen words whatever the number of hits, so the slack
// needed after the last record is larger.
__attribute__((target("avx512f,popcnt"))) std::uint32_t* BucketAvx512(std::uint32_t* r1, std::uint32_t* r2,
                                                                      const std::uint32_t* prime, std::size_t count,
                                                                      std::uint32_t first_index, std::uint32_t hi,
                                                                      std::uint32_t* out) {
    const __m512i bound = _mm512_set1_epi32(static_cast<int>(hi));
    const __m512i offset_mask = _mm512_set1_epi32(static_cast<int>(kOffsetMask));
    // The lanes' index tags, i << kBucketOffsetBits, added to the chunk's (no
    // vector shift: GCC 12's header for it warns).
    constexpr int u = 1 << kBucketOffsetBits;
    const __m512i lane_tags =
        _mm512_setr_epi32(0, u, 2 * u, 3 * u, 4 * u, 5 * u, 6 * u, 7 * u, 8 * u, 9 * u, 10 * u, 11 * u, 12 * u, 13 * u,
                          14 * u, 15 * u);
    std::size_t c = 0;
    for (; c + kChunk <= count; c += kChunk) {
        // Both root arrays belong to the same primes, so the primes and the index tags are
        // prepared once per chunk.
        const __m512i p = _mm512_loadu_si512(prime + c);
        const __m512i tag = _mm512_add_epi32(
            _mm512_set1_epi32(static_cast<int>((first_index + static_cast<std::uint32_t>(c)) << kBucketOffsetBits)),
            lane_tags);
        for (std::uint32_t* r : {r1, r2}) {
            const __m512i x = _mm512_loadu_si512(r + c);
            const __mmask16 hit = _mm512_cmplt_epu32_mask(x, bound);
            const __m512i word = _mm512_or_si512(tag, _mm512_and_si512(x, offset_mask));
            // The compress into a register, then a plain store: the form
            // with a memory operand is slow on some processors.
            _mm512_storeu_si512(out, _mm512_maskz_compress_epi32(hit, word));
            out += __builtin_popcount(hit);
            _mm512_storeu_si512(r + c, _mm512_mask_add_epi32(x, hit, x, p));
        }
    }
    return BucketPlain(r1 + c, r2 + c, prime + c, count - c, first_index + static_cast<std::uint32_t>(c), hi, out);
}

// The lane algorithm: each word against every candidate.
std::size_t MatchPlain(const std::uint32_t* hits, std::size_t n, const std::uint16_t* offs, std::size_t count,
                       std::uint32_t* matched_hit, std::uint8_t* matched_candidate) {
    std::size_t found = 0;
    // Matches come out by hit first, then by candidate. If offs holds an offset twice, one hit
    // yields two matches, so the output arrays must allow for that.
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t offset = hits[k] & kOffsetMask;
        for (std::size_t c = 0; c < count; ++c)
            if (offset == offs[c]) {
                // The whole word is kept, not just the offset, so the prime's index can still be
                // read from it.
                matched_hit[found] = hits[k];
                matched_candidate[found++] = static_cast<std::uint8_t>(c);
            }
    }
    return found;
}

// The vector code is only a filter: it asks whether any of eight hits lies at a wanted offset, and
// MatchPlain then redoes such a group to name the pairs. This pays when matches are rare, and it
// leaves their order and format to one routine.
__attribute__((target("avx2"))) std::size_t MatchAvx2(const std::uint32_t* hits, std::size_t n,
                                                      const std::uint16_t* offs, std::size_t count,
                                                      std::uint32_t* matched_hit, std::uint8_t* matched_candidate) {
    // The array has a fixed size, so count must not exceed kMostMatched on the vector paths.
    __m256i wanted[kMostMatched];
    for (std::size_t c = 0; c < count; ++c) wanted[c] = _mm256_set1_epi32(offs[c]);
    const __m256i offset_mask = _mm256_set1_epi32(static_cast<int>(kOffsetMask));
    std::size_t found = 0, k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m256i offset =
            _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(hits + k)), offset_mask);
        __m256i any = _mm256_setzero_si256();
        for (std::size_t c = 0; c < count; ++c) any = _mm256_or_si256(any, _mm256_cmpeq_epi32(offset, wanted[c]));
        if (!_mm256_testz_si256(any, any))
            found += MatchPlain(hits + k, 8, offs, count, matched_hit + found, matched_candidate + found);
    }
    // The leftover hits, fewer than eight, are appended after the matches already found.
    return found + MatchPlain(hits + k, n - k, offs, count, matched_hit + found, matched_candidate + found);
}

// The same filter over sixteen hits at a time, with the comparisons gathered in a mask register
// instead of a vector.
__attribute__((target("avx512f"))) std::size_t MatchAvx512(const std::uint32_t* hits, std::size_t n,
                                                          const std::uint16_t* offs, std::size_t count,
                                                          std::uint32_t* matched_hit, std::uint8_t* matched_candidate) {
    __m512i wanted[kMostMatched];
    for (std::size_t c = 0; c < count; ++c) wanted[c] = _mm512_set1_epi32(offs[c]);
    const __m512i offset_mask = _mm512_set1_epi32(static_cast<int>(kOffsetMask));
    std::size_t found = 0, k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m512i offset = _mm512_and_si512(_mm512_loadu_si512(hits + k), offset_mask);
        __mmask16 any = 0;
        for (std::size_t c = 0; c < count; ++c) any |= _mm512_cmpeq_epi32_mask(offset, wanted[c]);
        if (any) found += MatchPlain(hits + k, 16, offs, count, matched_hit + found, matched_candidate + found);
    }
    return found + MatchPlain(hits + k, n - k, offs, count, matched_hit + found, matched_candidate + found);
}

}  // namespace

// Tells what the processor can run and pays no heed to the switch that turns SIMD off; only
// BestKernelPath looks at that.
bool KernelPathAvailable(KernelPath path) {
    switch (path) {
        case KernelPath::kPlain: return true;
        case KernelPath::kAvx2: return platform::HasAvx2();
        case KernelPath::kAvx512: return platform::HasAvx512();
    }
    // Reached only by a value that is none of the enumerators.
    return false;
}

KernelPath BestKernelPath() {
    // A local static is initialised once, even when several threads arrive together. The choice
    // then holds for the whole process, so flipping the switch after the first call changes
    // nothing.
    static const KernelPath best = [] {
        if (platform::SimdSwitchedOff()) return KernelPath::kPlain;
        if (platform::HasAvx512()) return KernelPath::kAvx512;
        if (platform::HasAvx2()) return KernelPath::kAvx2;
        return KernelPath::kPlain;
    }();
    return best;
}

// The path is not checked against the processor: passing one for which KernelPathAvailable is
// false can end in an illegal instruction. kPlain leaves the switch and reaches the call below it,
// as would an unknown value.
std::size_t ScanBytes(KernelPath path, const std::uint8_t* bytes, std::size_t len, std::uint16_t* out) {
    switch (path) {
        case KernelPath::kAvx512: return ScanAvx512(bytes, len, out);
        case KernelPath::kAvx2: return ScanAvx2(bytes, len, out);
        case KernelPath::kPlain: break;
    }
    return ScanPlain(bytes, len, out);
}

// Moves both roots of each prime in place by its delta, modulo the prime, up or down. Up and down
// with the same delta undo each other.
void MoveRoots(KernelPath path, std::uint32_t* r1, std::uint32_t* r2, const std::uint32_t* prime,
               const std::uint32_t* delta, std::size_t count, bool up) {
    switch (path) {
        case KernelPath::kAvx512: return MoveAvx512(r1, r2, prime, delta, count, up);
        case KernelPath::kAvx2: return MoveAvx2(r1, r2, prime, delta, count, up);
        case KernelPath::kPlain: break;
    }
    MovePlain(r1, r2, prime, delta, count, up);
}

}  // namespace modern::siqs

namespace modern::siqs {

// Appends a record for each root below hi, advances those roots by their prime, and returns the
// new end of the records; subtracting out from it gives their number. The roots are changed in
// place, so blocks must be taken in increasing order of hi.
std::uint32_t* BucketBlock(KernelPath path, std::uint32_t* r1, std::uint32_t* r2, const std::uint32_t* prime,
                           std::size_t count, std::uint32_t first_index, std::uint32_t hi, std::uint32_t* out) {
    switch (path) {
        case KernelPath::kAvx512: return BucketAvx512(r1, r2, prime, count, first_index, hi, out);
        case KernelPath::kAvx2: return BucketAvx2(r1, r2, prime, count, first_index, hi, out);
        case KernelPath::kPlain: break;
    }
    return BucketPlain(r1, r2, prime, count, first_index, hi, out);
}

}  // namespace modern::siqs

namespace modern::siqs {

// Finds the bucket records that fall on one of the candidate offsets and returns the number of
// pairs. Entry i of matched_hit belongs with entry i of matched_candidate, which is an index into
// offs and must fit in a byte.
std::size_t BucketMatches(KernelPath path, const std::uint32_t* hits, std::size_t n, const std::uint16_t* offs,
                          std::size_t count, std::uint32_t* matched_hit, std::uint8_t* matched_candidate) {
    switch (path) {
        case KernelPath::kAvx512: return MatchAvx512(hits, n, offs, count, matched_hit, matched_candidate);
        case KernelPath::kAvx2: return MatchAvx2(hits, n, offs, count, matched_hit, matched_candidate);
        case KernelPath::kPlain: break;
    }
    return MatchPlain(hits, n, offs, count, matched_hit, matched_candidate);
}

}  // namespace modern::siqs
