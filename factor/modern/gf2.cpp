// Null space over GF(2) by singleton filtering and dense elimination; the
// account of the method is in gf2.h.
#include "factor/modern/gf2.h"

#include <algorithm>
#include <cstddef>

namespace modern {
namespace {

using Word = std::uint64_t;

// The entries of one column with pairs cancelled: sorted, each row once.
std::vector<std::uint32_t> OddRows(std::vector<std::uint32_t> rows) {
    std::sort(rows.begin(), rows.end());
    std::vector<std::uint32_t> odd;
    for (std::size_t i = 0; i < rows.size();) {
        std::size_t j = i;
        while (j < rows.size() && rows[j] == rows[i]) ++j;
        if ((j - i) % 2 == 1) odd.push_back(rows[i]);
        i = j;
    }
    return odd;
}

// Drops every column that meets a row no other live column meets, until none
// is left; returns which columns live.
std::vector<bool> FilterSingletons(const std::vector<std::vector<std::uint32_t>>& cols,
                                   std::uint32_t rows) {
    std::vector<std::uint32_t> weight(rows, 0);
    for (const auto& c : cols)
        for (std::uint32_t r : c) ++weight[r];
    std::vector<bool> alive(cols.size(), true);
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t j = 0; j < cols.size(); ++j) {
            if (!alive[j]) continue;
            bool singleton = false;
            for (std::uint32_t r : cols[j]) singleton = singleton || weight[r] == 1;
            if (!singleton) continue;
            alive[j] = false;
            changed = true;
            for (std::uint32_t r : cols[j]) --weight[r];
        }
    }
    return alive;
}

// A dense relation matrix: each relation a row of `row_words` words of matrix
// entries followed by `history_words` words recording the original relations
// summed into it.
struct DenseMatrix {
    std::size_t relations = 0, row_words = 0, history_words = 0;
    std::vector<Word> bits;

    std::size_t Stride() const { return row_words + history_words; }
    Word* Row(std::size_t i) { return bits.data() + i * Stride(); }
    bool Entry(std::size_t i, std::size_t c) const {
        return (bits[i * Stride() + c / 64] >> (c % 64)) & 1;
    }
    void XorInto(std::size_t target, std::size_t source) {
        Word* t = Row(target);
        const Word* s = Row(source);
        for (std::size_t w = 0; w < Stride(); ++w) t[w] ^= s[w];
    }
};

}  // namespace

std::vector<std::vector<std::uint32_t>> NullSpaceGF2(
    const std::vector<std::vector<std::uint32_t>>& columns, std::uint32_t rows, int wanted) {
    std::vector<std::vector<std::uint32_t>> cols;
    cols.reserve(columns.size());
    for (const auto& c : columns) cols.push_back(OddRows(c));
    const std::vector<bool> alive = FilterSingletons(cols, rows);

    // Renumber the rows that live columns still meet, and the live columns.
    std::vector<std::int64_t> row_index(rows, -1);
    std::size_t live_rows = 0;
    std::vector<std::uint32_t> live_cols;
    for (std::size_t j = 0; j < cols.size(); ++j) {
        if (!alive[j]) continue;
        live_cols.push_back(static_cast<std::uint32_t>(j));
        for (std::uint32_t r : cols[j])
            if (row_index[r] < 0) row_index[r] = static_cast<std::int64_t>(live_rows++);
    }
    // More relations than rows plus a margin add nothing but work.
    const std::size_t keep = std::min(live_cols.size(), live_rows + 64);
    live_cols.resize(keep);

    DenseMatrix m;
    m.relations = keep;
    m.row_words = (live_rows + 63) / 64;
    m.history_words = (keep + 63) / 64;
    m.bits.assign(m.relations * m.Stride(), 0);
    for (std::size_t i = 0; i < keep; ++i) {
        Word* row = m.Row(i);
        for (std::uint32_t r : cols[live_cols[i]]) {
            const auto c = static_cast<std::size_t>(row_index[r]);
            row[c / 64] ^= Word{1} << (c % 64);
        }
        row[m.row_words + i / 64] |= Word{1} << (i % 64);
    }

    // Forward elimination among the relations not yet used as pivots: after
    // it, every one of them has an empty row part.
    std::vector<bool> pivot(keep, false);
    for (std::size_t c = 0; c < live_rows; ++c) {
        std::size_t p = keep;
        for (std::size_t i = 0; i < keep && p == keep; ++i)
            if (!pivot[i] && m.Entry(i, c)) p = i;
        if (p == keep) continue;
        pivot[p] = true;
        for (std::size_t i = p + 1; i < keep; ++i)
            if (!pivot[i] && m.Entry(i, c)) m.XorInto(i, p);
    }

    std::vector<std::vector<std::uint32_t>> deps;
    for (std::size_t i = 0; i < keep && static_cast<int>(deps.size()) < wanted; ++i) {
        if (pivot[i]) continue;
        const Word* history = m.Row(i) + m.row_words;
        std::vector<std::uint32_t> dep;
        for (std::size_t k = 0; k < keep; ++k)
            if ((history[k / 64] >> (k % 64)) & 1) dep.push_back(live_cols[k]);
        if (!dep.empty()) deps.push_back(std::move(dep));
    }
    return deps;
}

}  // namespace modern
