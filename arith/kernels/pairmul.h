// The full product in digit pairs on the 52-bit multiply-adds (the IFMA
// shapes).
//
// Two base-10^7 digits make one digit of base 10^14 (a "pair"), below 2^47.
// A product of two pairs is below 10^28 < 2^94; vpmadd52luq adds its low 52
// bits to a lane and vpmadd52huq the bits above, so every column k of the
// product in pairs is kept as two sums, lo[k] and hi[k], with the value
//     c[k] = lo[k] + 2^52 hi[k].
// Half as many digits on either side is a quarter of the multiply-adds of the
// base-10^7 rows, which is what makes this the product of the IFMA shapes
// (the rows of kernels/mul.h remain for a shorter factor above kPairRowsMax
// pairs).
//
// Bounds. A column takes at most min(p, q) products, p and q the factors'
// lengths in pairs; with min(p, q) <= kPairRowsMax = 4000, lo[k] < 4000 * 2^52
// < 2^64 and hi[k] < 4000 * 2^42 < 2^54, so c[k] < 2^107. The carries are
// resolved once at the end: every column is split apart into base 10^14,
// c[k] = a0 + a1 10^14 + a2 10^28, by estimates in doubles settled exactly
// in 64-bit integers (no division), so that the columns do not wait for one
// another; digit pair k is then a0[k] + a1[k-1] + a2[k-2] + carry, and the
// carry from below only changes the carry out when that sum lies within 3
// of a multiple of 10^14 (almost never; a branch the processor predicts,
// or under Ifma512, where eight columns share a register, a step settled
// column by column).
//
// The columns run in blocks of 64, sixteen registers (eight lanes of lo and
// eight of hi) that every row of the shorter factor touching the block adds
// into; each column is stored once. P is padded with kPairPad zeros on either
// side, so every row reads whole registers with no special ends.
//
// Overlap: PairProduct reads both factors into its scratch before it writes
// anything, so out may be a, b or both; scratch is an array of its own.
#pragma once
#include <cstddef>
#include <cstdint>

#include "arith/kernels/digit.h"

namespace kernels {

constexpr std::uint64_t kPairBase = std::uint64_t{kBase} * kBase;   // 10^14
constexpr int kPairPad = 64;
constexpr int kPairBlock = 64;
constexpr int kPairRowsMax = 4000;

inline int PairCount(int digits) { return (digits + 1) / 2; }

// Whether PairProduct takes factors of na and nb digits (the shorter at most
// kPairRowsMax pairs).
inline bool PairProductFits(int na, int nb) { return PairCount(na < nb ? na : nb) <= kPairRowsMax; }

// The scratch PairProduct needs, in 64-bit words.
std::size_t PairProductScratch(int na, int nb);

// out[0..na+nb) := a[0..na) * b[0..nb), na, nb >= 1, PairProductFits(na, nb).
// The IFMA instructions under Ifma512, their emulation under any other shape.
void PairProduct(Digit* out, const Digit* a, int na, const Digit* b, int nb, std::uint64_t* scratch);
// The low digits alone: out[0..wanted) := a * b mod B^wanted, 1 <= wanted <=
// na + nb (the columns above are formed but not resolved).
void PairProductLow(Digit* out, const Digit* a, int na, const Digit* b, int nb, int wanted, std::uint64_t* scratch);

// out[i] := d[2i] + d[2i+1] 10^7 for i < PairCount(n) (a missing top digit is 0).
void PackPairs(const Digit* d, int n, std::uint64_t* out);
// The same sixteen digits at a time in AVX-512 registers (Ifma512).
void PackPairsAvx512(const Digit* d, int n, std::uint64_t* out);

// The column sums of P (p pairs, kPairPad zeros on either side) times Q (q
// pairs, q <= kPairRowsMax): lo[k], hi[k] for k < cols rounded up to 64, where
// cols = p + q; the columns at and above p + q - 1 come out zero.
void PairColumnsIfma512(std::uint64_t* lo, std::uint64_t* hi, const std::uint64_t* P, int p,
                        const std::uint64_t* Q, int q);
void PairColumnsEmulated(std::uint64_t* lo, std::uint64_t* hi, const std::uint64_t* P, int p,
                         const std::uint64_t* Q, int q);
// The same in blocks of 16 columns (four registers), for products of at most
// kPairNarrowUpTo columns; P then needs only kPairNarrowBlock zeros on either
// side.
constexpr int kPairNarrowBlock = 16;
constexpr int kPairNarrowUpTo = 32;
void PairColumnsNarrowIfma512(std::uint64_t* lo, std::uint64_t* hi, const std::uint64_t* P, int p,
                              const std::uint64_t* Q, int q);
void PairColumnsNarrowEmulated(std::uint64_t* lo, std::uint64_t* hi, const std::uint64_t* P, int p,
                               const std::uint64_t* Q, int q);

// out[0..digits) := the base-10^7 digits of sum c[k] 10^(14 k), k < cols,
// c[k] = lo[k] + 2^52 hi[k]; digits <= 2 cols, and the value must fit them.
// Ifma512 runs eight columns to an AVX-512 register, any other shape the
// same steps one column at a time (ResolvePairColumnsPlain).
void ResolvePairColumns(const std::uint64_t* lo, const std::uint64_t* hi, int cols, Digit* out, int digits);
void ResolvePairColumnsPlain(const std::uint64_t* lo, const std::uint64_t* hi, int cols, Digit* out, int digits);
void ResolvePairColumnsAvx512(const std::uint64_t* lo, const std::uint64_t* hi, int cols, Digit* out, int digits);

}  // namespace kernels
