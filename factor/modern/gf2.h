// Dependencies among the relations of the quadratic sieve: the null space of
// a sparse matrix over GF(2).
//
// Column j of the matrix is relation j; it lists the rows (factor-base
// positions, the sign among them) where the relation's exponent is odd. A
// dependency is a set of columns whose sum is the zero vector: the product of
// those relations has every exponent even, so it is a square.
//
// The matrix is first filtered: a row met by exactly one column can never be
// cancelled, so that column cannot take part in any dependency and is dropped;
// dropping it may make other rows singletons, so this repeats until nothing
// changes. Rows met by no column disappear. The remaining columns are then
// eliminated densely, 64 of them to a machine word, each relation carrying the
// record of which original columns it has absorbed; every relation left with
// an empty row part at the end is a dependency.
#pragma once
#include <cstdint>
#include <vector>

namespace modern {

// Each column: the row indices (below `rows`) where its entry is 1; a row index
// listed twice cancels. Returns at most `wanted` dependencies, each a sorted
// list of column indices, none empty, all different; at least
// min(wanted, 64, columns - rank) of them (only 64 more columns than live
// rows are kept, which always leaves 64 dependencies to choose from).
std::vector<std::vector<std::uint32_t>> NullSpaceGF2(
    const std::vector<std::vector<std::uint32_t>>& columns, std::uint32_t rows, int wanted);

}  // namespace modern
