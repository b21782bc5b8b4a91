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

using Digit = std::uint32_t;

namespace kernels {

// acc[i + j] += P[i] * Q[j] for 0 <= i < p and rowBegin <= j < rowEnd,
// dropping every column i + j >= cols.
void MulAddRows(std::uint64_t* acc, int cols, const Digit* P, int p,
                const Digit* Q, int rowBegin, int rowEnd);

// Turns the column sums acc[0..cols) into base-10^7 digits out[0..cols) and
// returns the carry out of the top column (the value above out, exact).
std::uint64_t ResolveColumns(const std::uint64_t* acc, int cols, Digit* out);

}  // namespace kernels
