// Null space over GF(2) by singleton filtering and dense elimination; the
// account of the method is in gf2.h.
#include "factor/modern/gf2.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

#include "factor/modern/blocklanczos.h"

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

std::vector<std::uint32_t> SymmetricDifference(const std::vector<std::uint32_t>& a,
                                               const std::vector<std::uint32_t>& b) {
    std::vector<std::uint32_t> out;
    out.reserve(a.size() + b.size());
    std::set_symmetric_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    return out;
}

// Columns at least this many beyond the rows are kept by the clique removal.
constexpr std::size_t kKeptExcess = 150;
// A merge that would make a column heavier than this is left alone.
constexpr std::size_t kHeaviestMerge = 120;

// The matrix while it is filtered: each live column's odd rows and the
// original columns it sums.
struct Filtered {
    std::uint32_t rows = 0;
    std::vector<std::vector<std::uint32_t>> cols, history;
    std::vector<bool> alive;

    std::vector<std::uint32_t> Weights() const {
        std::vector<std::uint32_t> weight(rows, 0);
        for (std::size_t j = 0; j < cols.size(); ++j)
            if (alive[j])
                for (std::uint32_t r : cols[j]) ++weight[r];
        return weight;
    }
    std::size_t LiveColumns() const { return static_cast<std::size_t>(std::count(alive.begin(), alive.end(), true)); }
    std::size_t LiveRows() const {
        const auto w = Weights();
        return static_cast<std::size_t>(rows - std::count(w.begin(), w.end(), 0u));
    }
    void Drop(std::size_t j, std::vector<std::uint32_t>& weight) {
        alive[j] = false;
        for (std::uint32_t r : cols[j]) --weight[r];
    }

    // Drops every column that meets a row no other live column meets, until
    // none is left.
    void RemoveSingletons() {
        std::vector<std::uint32_t> weight = Weights();
        for (bool changed = true; changed;) {
            changed = false;
            for (std::size_t j = 0; j < cols.size(); ++j) {
                if (!alive[j]) continue;
                bool singleton = false;
                for (std::uint32_t r : cols[j]) singleton = singleton || weight[r] == 1;
                if (!singleton) continue;
                Drop(j, weight);
                changed = true;
            }
        }
    }

    // Drops the groups of columns joined by rows of weight two, the largest
    // first, while the excess allows.
    void RemoveCliques() {
        const std::size_t live_cols = LiveColumns(), live_rows = LiveRows();
        if (live_cols < live_rows + 2 * kKeptExcess) return;
        std::size_t budget = live_cols - live_rows - kKeptExcess;
        std::vector<std::uint32_t> weight = Weights();
        std::vector<std::uint32_t> first(rows, ~0u), group(cols.size());
        for (std::size_t j = 0; j < cols.size(); ++j) group[j] = static_cast<std::uint32_t>(j);
        auto find = [&](std::uint32_t v) {
            while (group[v] != v) v = group[v] = group[group[v]];
            return v;
        };
        for (std::size_t j = 0; j < cols.size(); ++j) {
            if (!alive[j]) continue;
            for (std::uint32_t r : cols[j]) {
                if (weight[r] != 2) continue;
                if (first[r] == ~0u) first[r] = static_cast<std::uint32_t>(j);
                else group[find(static_cast<std::uint32_t>(j))] = find(first[r]);
            }
        }
        std::vector<std::uint32_t> size(cols.size(), 0);
        for (std::size_t j = 0; j < cols.size(); ++j)
            if (alive[j]) ++size[find(static_cast<std::uint32_t>(j))];
        std::vector<std::uint32_t> roots;
        for (std::size_t j = 0; j < cols.size(); ++j)
            if (alive[j] && group[j] == j && size[j] > 1) roots.push_back(static_cast<std::uint32_t>(j));
        std::stable_sort(roots.begin(), roots.end(), [&](std::uint32_t a, std::uint32_t b) { return size[a] > size[b]; });
        std::vector<bool> doomed(cols.size(), false);
        for (std::uint32_t root : roots) {
            if (size[root] > budget) continue;
            budget -= size[root];
            doomed[root] = true;
        }
        for (std::size_t j = 0; j < cols.size(); ++j)
            if (alive[j] && doomed[find(static_cast<std::uint32_t>(j))]) Drop(j, weight);
        RemoveSingletons();
    }

    // Eliminates the rows of weight two and three; true when one went.
    bool MergeLightRows() {
        std::vector<std::uint32_t> weight = Weights();
        std::vector<std::vector<std::uint32_t>> members(rows);
        for (std::size_t j = 0; j < cols.size(); ++j)
            if (alive[j])
                for (std::uint32_t r : cols[j])
                    if (weight[r] == 2 || weight[r] == 3) members[r].push_back(static_cast<std::uint32_t>(j));
        std::vector<bool> touched(cols.size(), false);
        bool merged = false;
        for (std::uint32_t r = 0; r < rows; ++r) {
            auto& m = members[r];
            if (m.size() < 2) continue;
            bool clean = true;
            for (std::uint32_t j : m) clean = clean && !touched[j];
            if (!clean) continue;
            const std::uint32_t pivot = *std::min_element(m.begin(), m.end(), [&](std::uint32_t a, std::uint32_t b) {
                return cols[a].size() < cols[b].size();
            });
            bool light = true;
            for (std::uint32_t j : m) light = light && cols[j].size() + cols[pivot].size() <= kHeaviestMerge;
            if (!light) continue;
            for (std::uint32_t j : m) {
                touched[j] = true;
                if (j == pivot) continue;
                cols[j] = SymmetricDifference(cols[j], cols[pivot]);
                history[j] = SymmetricDifference(history[j], history[pivot]);
            }
            alive[pivot] = false;
            merged = true;
        }
        return merged;
    }
};

// Dependencies of the (small) filtered matrix by dense elimination, as lists
// of its column numbers.
std::vector<std::vector<std::uint32_t>> DenseNullSpace(const std::vector<std::vector<std::uint32_t>>& cols,
                                                       std::size_t live_rows, int wanted);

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

std::vector<std::vector<std::uint32_t>> DenseNullSpace(const std::vector<std::vector<std::uint32_t>>& cols,
                                                       std::size_t live_rows, int wanted) {
    // More relations than rows plus a margin add nothing but work.
    const std::size_t keep = std::min(cols.size(), live_rows + 64);
    DenseMatrix m;
    m.relations = keep;
    m.row_words = (live_rows + 63) / 64;
    m.history_words = (keep + 63) / 64;
    m.bits.assign(m.relations * m.Stride(), 0);
    for (std::size_t i = 0; i < keep; ++i) {
        Word* row = m.Row(i);
        for (std::uint32_t c : cols[i]) row[c / 64] ^= Word{1} << (c % 64);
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
            if ((history[k / 64] >> (k % 64)) & 1) dep.push_back(static_cast<std::uint32_t>(k));
        if (!dep.empty()) deps.push_back(std::move(dep));
    }
    return deps;
}

}  // namespace

std::vector<std::vector<std::uint32_t>> NullSpaceGF2(
    const std::vector<std::vector<std::uint32_t>>& columns, std::uint32_t rows, int wanted, GF2Stats* stats) {
    Filtered f;
    f.rows = rows;
    f.cols.reserve(columns.size());
    for (const auto& c : columns) f.cols.push_back(OddRows(c));
    f.history.resize(columns.size());
    for (std::size_t j = 0; j < columns.size(); ++j) f.history[j] = {static_cast<std::uint32_t>(j)};
    f.alive.assign(columns.size(), true);
    f.RemoveSingletons();
    f.RemoveCliques();
    // Merging only pays where the matrix is large enough for block Lanczos.
    if (f.LiveColumns() > kDenseLimit)
        for (int pass = 0; pass < 20 && f.MergeLightRows(); ++pass) f.RemoveSingletons();

    // Renumber the rows that live columns still meet, and the live columns.
    std::vector<std::int64_t> row_index(rows, -1);
    std::uint32_t live_rows = 0;
    std::vector<std::uint32_t> live_cols;
    std::vector<std::vector<std::uint32_t>> reduced;
    for (std::size_t j = 0; j < f.cols.size(); ++j) {
        if (!f.alive[j]) continue;
        live_cols.push_back(static_cast<std::uint32_t>(j));
        std::vector<std::uint32_t> c;
        for (std::uint32_t r : f.cols[j]) {
            if (row_index[r] < 0) row_index[r] = live_rows++;
            c.push_back(static_cast<std::uint32_t>(row_index[r]));
        }
        std::sort(c.begin(), c.end());
        reduced.push_back(std::move(c));
    }
    GF2Stats local;
    local.rows = rows;
    local.columns = static_cast<std::uint32_t>(columns.size());
    local.reduced_rows = live_rows;
    local.reduced_columns = static_cast<std::uint32_t>(reduced.size());
    local.lanczos = reduced.size() > kDenseLimit;
    if (stats) *stats = local;

    std::vector<std::vector<std::uint32_t>> found;
    if (!local.lanczos) {
        found = DenseNullSpace(reduced, live_rows, wanted);
    } else {
        for (std::uint64_t seed = 1; seed <= 4 && found.empty(); ++seed)
            found = BlockLanczos(reduced, live_rows, seed);
    }
    std::vector<std::vector<std::uint32_t>> deps;
    for (const auto& d : found) {
        if (static_cast<int>(deps.size()) >= wanted) break;
        std::vector<std::uint32_t> original;
        for (std::uint32_t k : d) original = SymmetricDifference(original, f.history[live_cols[k]]);
        if (!original.empty()) deps.push_back(std::move(original));
    }
    std::sort(deps.begin(), deps.end());
    deps.erase(std::unique(deps.begin(), deps.end()), deps.end());
    return deps;
}

}  // namespace modern
