// Eight rows of digit products at once, formed exactly in double precision
// with fused multiply-adds.
//
// A digit and a multiplier below 10^7 in magnitude give a product below
// 10^14 < 2^47, exact in a double; eight of them sum to less than
// 8 * 10^14 < 2^50, so every partial sum is an integer below 2^53 and exact
// as well, and a fused multiply-add rounds nothing. The sum is turned into a
// 64-bit integer by the usual bias: with M = 1.5 * 2^52, M + s lies in
// [2^52, 2^53) for |s| < 2^51, where the doubles are exactly the integers, so
// the bit pattern of M + s less that of M is s. Starting the first chain at M
// makes the bias free.
//
// Overlap: acc and D are different arrays.
#pragma once
#include <cstdint>

namespace kernels {

// acc[t] += sum_{r=0..7} D[t - r] * c[r] for 0 <= t < count, where every
// |D[i]| and |c[r]| is below 10^7 and D[-7..count) may be read. The vector
// width follows the shape in use (Fma128 or Fma256); under any other shape the
// same sums are formed one column at a time in plain C++.
void FmaEightRows(std::int64_t* acc, int count, const double* D, const double* c);

// The forms of one width each, for tests; the vector ones need a processor
// with AVX2 and FMA.
void FmaEightRows128(std::int64_t* acc, int count, const double* D, const double* c);
void FmaEightRows256(std::int64_t* acc, int count, const double* D, const double* c);
void FmaEightRowsPlain(std::int64_t* acc, int count, const double* D, const double* c);

// The same sums for the IFMA shapes, in 64-bit integers: acc[t] +=
// sum_{r=0..7} D[t - r] * c[r] for 0 <= t < count, D[-7..count) readable,
// where D and c may be negative and every such sum lies below 2^51 in
// magnitude (eight products of digit-sized factors do). Each product is
// formed modulo 2^52 by vpmadd52luq on the low 52 bits of the factors (two's
// complement agrees with the residue there), the eight add up without
// wrapping in 64-bit lanes, and the sum's residue modulo 2^52, read as a
// signed 52-bit number, is the sum itself. Ifma512 runs the instructions,
// any other shape the emulation of the same lanes.
void IfmaEightRows(std::int64_t* acc, int count, const std::int64_t* D, const std::int64_t* c);
// One form each, for tests; the instruction form needs AVX-512 IFMA.
void IfmaEightRows512(std::int64_t* acc, int count, const std::int64_t* D, const std::int64_t* c);
void IfmaEightRowsEmulated(std::int64_t* acc, int count, const std::int64_t* D, const std::int64_t* c);

}  // namespace kernels
