// Digit kernels of the schoolbook product.
//
// A product is formed as column sums: column k collects every digit product
// P[i] * Q[j] with i + j = k, in 64 bits and without carrying. Each product is
// below 10^14 and a column receives at most min(p, q) of them, at most 16,379
// for the largest numbers, so a column stays below 1.7 * 10^18 < 2^64. The
// carries are resolved once, after the last row.
//
// Overlap: the column sums and the digit arrays are separate arrays; P and Q
// may be the same array.
#pragma once
#include <cstdint>

#include "arith/kernels/digit.h"


namespace kernels {

// acc[i + j] += P[i] * Q[j] for 0 <= i < p and rowBegin <= j < rowEnd,
// dropping every column i + j >= cols. P holds the digits widened to 64 bits
// with three zeros on either side: P[-3..-1] and P[p..p+2] must be 0.
void MulAddRows(std::uint64_t* acc, int cols, const std::uint64_t* P, int p,
                const Digit* Q, int rowBegin, int rowEnd);

// The same rows for the FMA shapes, eight at a time in exact doubles
// (kernels/fma.h): P holds the digits as doubles with seven zeros on either
// side, P[-7..-1] and P[p..p+6].
void MulAddRowsFma(std::uint64_t* acc, int cols, const double* P, int p, const Digit* Q,
                   int rowBegin, int rowEnd);
// out[-7..p+7) := the digits as doubles, with the seven zeros on either side
// that MulAddRowsFma wants; out points at element 0 of an array of p + 14.
void WidenPaddedDoubles(const Digit* digits, int p, double* out);

// The same rows for the IFMA shapes, by columns: for up to 64 rows at a time,
// 64 column sums stay in eight registers while every row adds its products
// into them (vpmadd52luq forms a digit product, below 10^14 < 2^52, exactly
// in its low half), so each column sum is loaded and stored once per 64 rows.
// P holds the digits widened to 64 bits with kLanePadBefore zeros before and
// kLanePadAfter after (WidenPaddedLanes); acc must have kLaneColumnsBeyond
// writable columns beyond `cols`, whose contents are left undefined. Ifma512
// runs the instructions, any other shape the emulation of the same lanes.
// (Eight copies of P shifted by 0..7 places, so that every load is aligned,
// measured no faster on Zen 5 and slower for short factors.)
constexpr int kLanePadBefore = 64;
constexpr int kLanePadAfter = 128;
constexpr int kLaneColumnsBeyond = 64;
void MulAddRowsIfma(std::uint64_t* acc, int cols, const std::int64_t* P, int p, const Digit* Q,
                    int rowBegin, int rowEnd);
void MulAddRowsIfma512(std::uint64_t* acc, int cols, const std::int64_t* P, int p, const Digit* Q,
                       int rowBegin, int rowEnd);
void MulAddRowsIfmaEmulated(std::uint64_t* acc, int cols, const std::int64_t* P, int p, const Digit* Q,
                            int rowBegin, int rowEnd);
// out[-kLanePadBefore..p+kLanePadAfter) := the digits widened with the zeros
// around them; out points at element kLanePadBefore of an array of
// p + kLanePadBefore + kLanePadAfter.
void WidenPaddedLanes(const Digit* digits, int p, std::int64_t* out);

// out[-3..p+3) := the digits widened, with the three zeros on either side
// that MulAddRows wants; out points at element 0 of an array of p + 6.
void WidenPadded(const Digit* digits, int p, std::uint64_t* out);

// Turns the column sums acc[0..cols) into base-10^7 digits out[0..cols) and
// returns the carry out of the top column (the value above out, exact).
std::uint64_t ResolveColumns(const std::uint64_t* acc, int cols, Digit* out);

}  // namespace kernels
