// Plain products in 52-bit limbs, for the 52-bit integer multiply-adds
// (vpmadd52luq/vpmadd52huq, AVX-512 IFMA), eight product columns per
// 512-bit register.
//
// The operands are cut into 52-bit limbs a_i, b_j (the low 52 bits of each
// 64-bit lane). Column k of the product collects the low halves of the limb
// products with i + j = k and the high halves of those with i + j = k - 1:
//     c_k = sum lo52(a_i b_j) [i + j = k] + sum hi52(a_i b_j) [i + j = k - 1],
// each term below 2^52. The columns are summed without carries (product
// scanning): a register holds eight adjacent columns, and for each b_j one
// multiply-add with the eight limbs of a that meet b_j in those columns
// (loaded from a copy of a with zeros on both sides, so no edge needs a
// case) adds its low halves, another with the limbs one place lower its high
// halves. A column of an operand of m limbs gets at most 2m terms, below
// 2m 2^52 < 2^64 for m < 2^11 (the program's longest number has 642). One
// carry pass then brings the columns to 52-bit limbs, and they are packed
// back into 64-bit limbs. Four registers (32 columns) are formed side by
// side, so the two chains of multiply-adds of each column do not wait on
// each other.
//
// The lane algorithm runs in two forms with the same steps, on the real
// instructions and on their plain C++ emulation (platform/madd52.h), so
// the tests check it on every machine.
#pragma once
#include <cstddef>
#include <cstdint>

#include "factor/modern/limbs.h"
#include "factor/modern/mont52.h"

namespace modern {

// out[0..m) := the limbs a[0..k) in 52-bit limbs; returns m = ceil(64k / 52).
// (The smooth part's lanes, smooth_lanes.h, cut N the same way.)
std::size_t CutInto52(const Limb* a, std::size_t k, std::uint64_t* out);

// 64-bit limbs of the longest operand of the lane product (the working
// capacity): above, the 64-bit products serve.
constexpr std::size_t kMaxLanes52ProductLimbs = kMaxWorkLimbs;
// From this many limbs of the shorter operand up, Mul (limbs.h) runs here
// where the processor has IFMA, and Sqr from kLanes52SquareMinLimbs.
// Measured on Zen 5 (bench_mul52), ns, lanes against the 64-bit path: a
// product at 20 limbs 218 against 231, at 16 157 against 158; a square at
// 32 limbs 408 against 432, at 24 286 against 220.
constexpr std::size_t kLanes52ProductMinLimbs = 20;
constexpr std::size_t kLanes52SquareMinLimbs = 32;
// From this many limbs of the shorter operand up, Karatsuba would split the
// product first and run its halves here: measured on Zen 5, a split at 100
// or 160 limbs lost to the lanes alone at every length to 521 (at 521:
// 26.1 or 27.4 us against 18.7), so it never splits.
constexpr std::size_t kLanes52KaratsubaLimbs = kMaxLanes52ProductLimbs + 1;

// r[0..an+bn) := a * b, 1 <= bn <= an <= kMaxLanes52ProductLimbs; r overlaps
// neither input. `form` is Emulated or Ifma (Ifma only where the processor
// has it).
void MulLanes52(Limb* r, const Limb* a, std::size_t an, const Limb* b, std::size_t bn, Lanes52 form);

// r[0..2n) := a * a, 1 <= n <= kMaxLanes52ProductLimbs; r does not overlap
// a. Each cross product a_i a_j (i < j) is formed once: a lane takes part
// for a_j only where its column's a-limb lies above j (masked multiply-adds
// in the band where that changes from lane to lane, plain ones below it),
// the columns are doubled, and the squares a_i^2 are added in the carry
// pass (their low halves at column 2i, their high halves at 2i + 1). A
// column then holds at most 4m 2^52 + 2^53 < 2^64 for m <= 642 limbs.
void SqrLanes52(Limb* r, const Limb* a, std::size_t n, Lanes52 form);

}  // namespace modern
