// Dependencies among the columns of a large sparse matrix over GF(2), by
// block Lanczos with blocks of 64 vectors (one machine word per row).
//
// B has r rows and n > r columns; a dependency is a nonzero x with B x = 0.
// Lanczos works on the symmetric A = B^T B (n x n): from a random n x 64 block
// Y it builds blocks V_0 = A Y, V_1, ... that are A-orthogonal to one another
// (V_i^T A V_j = 0 for i != j), each only from the three before it:
//
//   V_{i+1} = A V_i S_i S_i^T + V_i D_{i+1} + V_{i-1} E_{i+1} + V_{i-2} F_{i+1}
//   D_{i+1} = I - Winv_i (V_i^T A^2 V_i S_i S_i^T + V_i^T A V_i)
//   E_{i+1} = Winv_{i-1} V_i^T A V_i S_i S_i^T
//   F_{i+1} = Winv_{i-2} (I - V_{i-1}^T A V_{i-1} Winv_{i-1})
//             (V_{i-1}^T A^2 V_{i-1} S_{i-1} S_{i-1}^T + V_{i-1}^T A V_{i-1}) S_i S_i^T
//
// (signs drop out over GF(2)). S_i selects the columns of V_i that go on: as
// many as keep S_i^T V_i^T A V_i S_i invertible, always including those
// left out the step before; Winv_i = S_i (S_i^T V_i^T A V_i S_i)^-1 S_i^T.
// Both come from one Gauss-Jordan pass over [V_i^T A V_i | I] that takes
// the columns left out before first. The iteration ends when V_m^T A V_m = 0,
// after about n/63 steps, and X = sum V_i Winv_i V_i^T V_0 solves A X = A Y,
// so A (X - Y) = 0 up to the last block: the columns of B [X - Y | V_m] then
// have combinations that vanish, found by elimination on 128 columns, and
// those combinations of [X - Y | V_m] are dependencies of B. Each is checked
// by multiplying back before it is returned.
//
// The cost per step is two sparse products (B V, then B^T of that) and a few
// n x 64 inner products done eight bits at a time through tables; memory is
// the matrix and seven blocks of n words.
#pragma once
#include <cstdint>
#include <vector>

namespace modern {

// columns[j] lists the rows (below `rows`) with a 1 in column j, each once.
// Returns independent dependencies (sorted column lists, none empty), at most
// 64; empty when the iteration broke down for this seed (the caller may try
// another).
std::vector<std::vector<std::uint32_t>> BlockLanczos(const std::vector<std::vector<std::uint32_t>>& columns,
                                                     std::uint32_t rows, std::uint64_t seed);

}  // namespace modern
