// The two inner loops of the quadratic sieve that vectors speed up, each with
// a plain path, an AVX2 path and an AVX-512 path chosen once at run time
// (VEXOLAN_NO_SIMD keeps the plain one).
//
// Scanning: the sieve bytes start at a value chosen so that a position whose
// sum of logs reaches the threshold has its top bit set; the scan lists the
// offsets of those bytes. The vector paths test 32 or 64 bytes at once
// (the bytes' top bits gathered into a mask) and fall to the byte loop only
// where the mask is not zero.
//
// Moving the roots: from one polynomial B to the next in Gray-code order,
// every root r of every prime p moves by the same precomputed d mod p, up or
// down: r + d - (p if r + d >= p), or r - d + (p if r < d). The vector paths do
// 8 or 16 primes at a time with unsigned compares and blends (the lane
// algorithm is exactly the plain one).
//
// Filling one block's bucket with the primes above the block: each root r
// of such a prime hits the block [lo, hi) at most once, and the roots enter
// each block at or above lo, so r < hi says it all. A hit is written as the
// prime's base index above r's offset in the block, and the root moves on
// by p. The vector paths compare 16 (or twice 8) roots with hi at once and
// pack the hits' words together (a compress on AVX-512, a permutation from
// a table of the 256 masks on AVX2) with one store: no branch on a root.
// The words land in the same order on every path: in chunks of 16 primes,
// first the hits of the chunk's first roots, then those of its second roots.
//
// Matching a bucket against a block's few candidates: each hit's offset is
// compared with every candidate's (16 or 8 hits per register, one compare
// per candidate, the masks or'd); only a register with a match goes back to
// the plain loop to say which. With more than kMostMatched candidates the
// sieve marks the candidates' bytes and reads the mark of each hit instead.
#pragma once
#include <cstddef>
#include <cstdint>

namespace modern::siqs {

enum class KernelPath { kPlain, kAvx2, kAvx512 };

// The widest path this processor offers (kPlain under VEXOLAN_NO_SIMD).
KernelPath BestKernelPath();
// Whether a path can run here.
bool KernelPathAvailable(KernelPath path);

// Writes the offsets i < len with bytes[i] & 0x80 into out (room for len
// entries), in increasing order; returns how many. len is a multiple of 64.
std::size_t ScanBytes(KernelPath path, const std::uint8_t* bytes, std::size_t len, std::uint16_t* out);

// For i in [0, count): r1[i], r2[i] moved up by delta[i] mod prime[i] when
// up, down otherwise. Every r < prime, every delta < prime < 2^31.
void MoveRoots(KernelPath path, std::uint32_t* r1, std::uint32_t* r2, const std::uint32_t* prime,
               const std::uint32_t* delta, std::size_t count, bool up);

// Offsets in a block take this many bits of a bucket word.
constexpr unsigned kBucketOffsetBits = 15;

// For the count primes with base indices first_index, first_index + 1, ...:
// appends to out the hits of r1[i] and r2[i] below hi (in the order above),
// each (first_index + i) << kBucketOffsetBits | (r & (2^kBucketOffsetBits - 1)),
// and moves each root that hit on by prime[i]. Returns the new end; out needs
// room for the hits and 16 words more. Every root below hi is at least
// hi - 2^kBucketOffsetBits; every prime is above 2^kBucketOffsetBits, and a
// root plus its prime stays below 2^32.
std::uint32_t* BucketBlock(KernelPath path, std::uint32_t* r1, std::uint32_t* r2, const std::uint32_t* prime,
                           std::size_t count, std::uint32_t first_index, std::uint32_t hi, std::uint32_t* out);

// The most candidates BucketMatches takes.
constexpr std::size_t kMostMatched = 16;

// For each of the n bucket words hits[k], in order, whose offset (the low
// kBucketOffsetBits) equals offs[c] for some c < count (the offs distinct,
// count <= kMostMatched): writes the word to matched_hit and c to
// matched_candidate. Returns how many (at most n).
std::size_t BucketMatches(KernelPath path, const std::uint32_t* hits, std::size_t n, const std::uint16_t* offs,
                          std::size_t count, std::uint32_t* matched_hit, std::uint8_t* matched_candidate);

}  // namespace modern::siqs
