// Dependencies among the relations of the quadratic sieve: the null space of
// a sparse matrix over GF(2).
//
// Column j of the matrix is relation j; it lists the rows (factor-base
// positions, the sign among them) where the relation's exponent is odd. A
// dependency is a set of columns whose sum is the zero vector: the product of
// those relations has every exponent even, so it is a square.
//
// The matrix is first filtered:
//  - singletons: a row met by exactly one column can never be cancelled, so
//    that column cannot take part in any dependency and is dropped; dropping
//    it may make other rows singletons, so this repeats until nothing changes.
//    Rows met by no column disappear.
//  - cliques: while there are many more columns than rows, the columns linked
//    together by rows of weight two (each such group can only enter a
//    dependency whole) are dropped, the largest groups first, keeping an
//    excess of at least kKeptExcess columns.
//  - merges: a row met by two or three columns is eliminated by adding the
//    lightest of them into the others and dropping it; one row and one column
//    go, and the merged columns remember which original columns they sum.
// What remains is eliminated densely when small (64 columns to a machine
// word, each relation carrying the record of which columns it has absorbed;
// every relation left with an empty row part at the end is a dependency), and
// by block Lanczos (blocklanczos.h) when large. Each dependency of the reduced
// matrix is mapped back to the original columns through the merges' records.
#pragma once
#include <cstdint>
#include <vector>

namespace modern {

// Each column: the row indices (below `rows`) where its entry is 1; a row index
// listed twice cancels. Returns at most `wanted` dependencies, each a sorted
// list of column indices, none empty, all different. When the filtered matrix
// is small (dense elimination) at least min(wanted, 64, columns - rank) of
// them (only 64 more columns than live rows are kept, which always leaves 64
// dependencies to choose from); from block Lanczos up to 64 independent ones,
// in practice more than 30.
struct GF2Stats {
    std::uint32_t rows = 0, columns = 0;            // as given
    std::uint32_t reduced_rows = 0, reduced_columns = 0;  // after filtering
    bool lanczos = false;
};
std::vector<std::vector<std::uint32_t>> NullSpaceGF2(
    const std::vector<std::vector<std::uint32_t>>& columns, std::uint32_t rows, int wanted,
    GF2Stats* stats = nullptr);

// Above this many columns after filtering, block Lanczos takes over.
constexpr std::uint32_t kDenseLimit = 1500;

}  // namespace modern
