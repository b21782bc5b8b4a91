// Block Lanczos over GF(2); the account of the method is in blocklanczos.h.
#include "factor/modern/blocklanczos.h"

#include <algorithm>
#include <array>
#include <random>

namespace modern {
namespace {

using Word = std::uint64_t;
using Vec = std::vector<Word>;      // n x 64: row k is word k
using Block = std::array<Word, 64>; // 64 x 64: row i is word i

Block Identity() {
    Block m{};
    for (int i = 0; i < 64; ++i) m[i] = Word{1} << i;
    return m;
}

bool IsZero(const Block& m) {
    for (Word w : m)
        if (w) return false;
    return true;
}

// P Q for 64 x 64 blocks.
Block Mul(const Block& p, const Block& q) {
    Block r{};
    for (int i = 0; i < 64; ++i) {
        Word acc = 0;
        for (Word bits = p[i]; bits; bits &= bits - 1) acc ^= q[__builtin_ctzll(bits)];
        r[i] = acc;
    }
    return r;
}

Block Add(const Block& p, const Block& q) {
    Block r;
    for (int i = 0; i < 64; ++i) r[i] = p[i] ^ q[i];
    return r;
}

// M with only the columns in `mask` kept (M S S^T).
Block MaskColumns(const Block& m, Word mask) {
    Block r;
    for (int i = 0; i < 64; ++i) r[i] = m[i] & mask;
    return r;
}

// X^T Y for n x 64 blocks: eight tables of 256 sums, one per byte of X's rows.
Block InnerProduct(const Vec& x, const Vec& y) {
    std::vector<Word> table(8 * 256, 0);
    for (std::size_t k = 0; k < x.size(); ++k) {
        const Word xk = x[k], yk = y[k];
        for (int b = 0; b < 8; ++b) table[b * 256 + ((xk >> (8 * b)) & 255)] ^= yk;
    }
    Block r{};
    for (int b = 0; b < 8; ++b)
        for (int bit = 0; bit < 8; ++bit) {
            Word acc = 0;
            for (int v = 1; v < 256; ++v)
                if (v >> bit & 1) acc ^= table[b * 256 + v];
            r[8 * b + bit] = acc;
        }
    return r;
}

// out = x M (out may not be x), or out ^= x M with accumulate.
void MulBlock(const Vec& x, const Block& m, Vec& out, bool accumulate) {
    std::vector<Word> table(8 * 256);
    for (int b = 0; b < 8; ++b) {
        table[b * 256] = 0;
        for (int v = 1; v < 256; ++v) {
            const int low = __builtin_ctz(static_cast<unsigned>(v));
            table[b * 256 + v] = table[b * 256 + (v & (v - 1))] ^ m[8 * b + low];
        }
    }
    for (std::size_t k = 0; k < x.size(); ++k) {
        const Word xk = x[k];
        Word acc = 0;
        for (int b = 0; b < 8; ++b) acc ^= table[b * 256 + ((xk >> (8 * b)) & 255)];
        out[k] = accumulate ? out[k] ^ acc : acc;
    }
}

// The sparse matrix by columns.
struct Sparse {
    std::uint32_t rows = 0;
    std::vector<std::uint32_t> start;   // columns + 1
    std::vector<std::uint32_t> entries;

    std::size_t Columns() const { return start.size() - 1; }

    // out = B x (rows words).
    void Apply(const Vec& x, Vec& out) const {
        out.assign(rows, 0);
        for (std::size_t c = 0; c < Columns(); ++c) {
            const Word v = x[c];
            for (std::uint32_t j = start[c]; j < start[c + 1]; ++j) out[entries[j]] ^= v;
        }
    }
    // out = B^T y (columns words).
    void ApplyTransposed(const Vec& y, Vec& out) const {
        out.resize(Columns());
        for (std::size_t c = 0; c < Columns(); ++c) {
            Word acc = 0;
            for (std::uint32_t j = start[c]; j < start[c + 1]; ++j) acc ^= y[entries[j]];
            out[c] = acc;
        }
    }
};

// S_i and Winv_i from T = V_i^T A V_i and the previous selection: Gauss-Jordan
// on [T | I], the columns left out last time taken first. A column whose
// pivot cannot be found on the left is dropped (its row of the right half
// cleared). False when a column left out before could not be taken.
bool Select(const Block& t, Word previous, Word& chosen, Block& winv) {
    std::array<Word, 64> left = t, right = Identity();
    std::array<int, 64> order;
    int k = 0;
    for (int c = 0; c < 64; ++c)
        if (!(previous >> c & 1)) order[k++] = c;
    for (int c = 0; c < 64; ++c)
        if (previous >> c & 1) order[k++] = c;
    chosen = 0;
    for (int j = 0; j < 64; ++j) {
        const int c = order[j];
        int found = -1;
        for (int m = j; m < 64 && found < 0; ++m)
            if (left[order[m]] >> c & 1) found = m;
        if (found >= 0) {
            std::swap(left[order[j]], left[order[found]]);
            std::swap(right[order[j]], right[order[found]]);
            const int row = order[j];
            for (int l = 0; l < 64; ++l)
                if (l != row && (left[l] >> c & 1)) left[l] ^= left[row], right[l] ^= right[row];
            chosen |= Word{1} << c;
        } else {
            for (int m = j; m < 64 && found < 0; ++m)
                if (right[order[m]] >> c & 1) found = m;
            if (found < 0) return false;
            std::swap(left[order[j]], left[order[found]]);
            std::swap(right[order[j]], right[order[found]]);
            const int row = order[j];
            for (int l = 0; l < 64; ++l)
                if (l != row && (right[l] >> c & 1)) left[l] ^= left[row], right[l] ^= right[row];
            left[row] = right[row] = 0;
        }
    }
    if ((~previous & ~chosen) != 0) return false;
    winv = right;
    return true;
}

// Vectors of 128 bits, as two words.
struct Wide {
    Word lo = 0, hi = 0;
};

bool Parity(const Wide& a, const Wide& b) {
    return (__builtin_popcountll(a.lo & b.lo) + __builtin_popcountll(a.hi & b.hi)) & 1;
}

// Column elimination over rows of 128 bits: combinations of the 128 columns
// start as the unit vectors; each row's first active column with a 1 becomes
// a pivot, is added into the other active columns with a 1 there and leaves.
// What stays active vanishes on every row (the kernel); the pivots' final
// combinations are independent and nonzero on some row.
void Eliminate(const std::vector<Wide>& rows, std::vector<Wide>& kernel, std::vector<Wide>& pivots) {
    std::array<Wide, 128> combo;
    std::array<bool, 128> active;
    for (int c = 0; c < 128; ++c) {
        combo[c] = c < 64 ? Wide{Word{1} << c, 0} : Wide{0, Word{1} << (c - 64)};
        active[c] = true;
    }
    int live = 128;
    for (const Wide& r : rows) {
        if (live == 0) break;
        if (r.lo == 0 && r.hi == 0) continue;
        int pivot = -1;
        for (int c = 0; c < 128; ++c) {
            if (!active[c] || !Parity(r, combo[c])) continue;
            if (pivot < 0) {
                pivot = c;
            } else {
                combo[c].lo ^= combo[pivot].lo;
                combo[c].hi ^= combo[pivot].hi;
            }
        }
        if (pivot >= 0) {
            active[pivot] = false;
            --live;
            pivots.push_back(combo[pivot]);
        }
    }
    for (int c = 0; c < 128; ++c)
        if (active[c]) kernel.push_back(combo[c]);
}

}  // namespace

std::vector<std::vector<std::uint32_t>> BlockLanczos(const std::vector<std::vector<std::uint32_t>>& columns,
                                                     std::uint32_t rows, std::uint64_t seed) {
    const std::size_t n = columns.size();
    if (n < 64) return {};
    Sparse b;
    b.rows = rows;
    b.start.assign(n + 1, 0);
    for (std::size_t c = 0; c < n; ++c) b.start[c + 1] = b.start[c] + static_cast<std::uint32_t>(columns[c].size());
    b.entries.reserve(b.start[n]);
    for (const auto& col : columns) b.entries.insert(b.entries.end(), col.begin(), col.end());

    std::mt19937_64 rng(seed);
    Vec y(n), v0, scratch;
    for (Word& w : y) w = rng();
    auto apply_a = [&](const Vec& x, Vec& out) {
        b.Apply(x, scratch);
        b.ApplyTransposed(scratch, out);
    };
    apply_a(y, v0);

    Vec v = v0, v1(n, 0), v2(n, 0), av, next(n), x(n, 0), tmp(n);
    Block winv1{}, winv2{}, vav1{}, vaav1{};
    Word s1 = ~Word{0};
    const std::size_t limit = n / 60 + 200;
    bool finished = false;
    for (std::size_t iter = 0; iter < limit; ++iter) {
        apply_a(v, av);
        const Block vav = InnerProduct(v, av);
        if (IsZero(vav)) {
            finished = true;
            break;
        }
        const Block vaav = InnerProduct(av, av);
        Word s;
        Block winv;
        if (!Select(vav, s1, s, winv)) return {};

        // X += V Winv (V^T V_0).
        const Block vv0 = InnerProduct(v, v0);
        MulBlock(v, Mul(winv, vv0), x, true);

        const Block d = Add(Identity(), Mul(winv, Add(MaskColumns(vaav, s), vav)));
        const Block e = Mul(winv1, MaskColumns(vav, s));
        const Block f = MaskColumns(
            Mul(Mul(winv2, Add(Identity(), Mul(vav1, winv1))), Add(MaskColumns(vaav1, s1), vav1)), s);
        for (std::size_t k = 0; k < n; ++k) next[k] = av[k] & s;
        MulBlock(v, d, next, true);
        MulBlock(v1, e, next, true);
        MulBlock(v2, f, next, true);

        std::swap(v2, v1);
        std::swap(v1, v);
        std::swap(v, next);
        winv2 = winv1, winv1 = winv;
        vav1 = vav, vaav1 = vaav;
        s1 = s;
    }
    if (!finished) return {};

    // Z = [X - Y | V_m]; the combinations of its columns that B sends to zero.
    std::vector<Wide> z(n);
    for (std::size_t k = 0; k < n; ++k) z[k] = {x[k] ^ y[k], v[k]};
    std::vector<Wide> bz(rows);
    for (std::size_t c = 0; c < n; ++c)
        for (std::uint32_t j = b.start[c]; j < b.start[c + 1]; ++j) {
            bz[b.entries[j]].lo ^= z[c].lo;
            bz[b.entries[j]].hi ^= z[c].hi;
        }
    std::vector<Wide> kernel, unused;
    Eliminate(bz, kernel, unused);

    // Z times each kernel combination; the independent nonzero ones.
    std::vector<Wide> zu(n);
    const std::size_t kdim = std::min<std::size_t>(kernel.size(), 128);
    for (std::size_t k = 0; k < n; ++k)
        for (std::size_t t = 0; t < kdim; ++t)
            if (Parity(z[k], kernel[t])) {
                if (t < 64) zu[k].lo |= Word{1} << t;
                else zu[k].hi |= Word{1} << (t - 64);
            }
    std::vector<Wide> none, independent;
    Eliminate(zu, none, independent);

    std::vector<std::vector<std::uint32_t>> deps;
    std::vector<std::uint8_t> check(rows);
    for (const Wide& w : independent) {
        if (deps.size() == 64) break;
        std::vector<std::uint32_t> dep;
        for (std::size_t k = 0; k < n; ++k)
            if (Parity(zu[k], w)) dep.push_back(static_cast<std::uint32_t>(k));
        if (dep.empty()) continue;
        std::fill(check.begin(), check.end(), 0);
        for (std::uint32_t c : dep)
            for (std::uint32_t j = b.start[c]; j < b.start[c + 1]; ++j) check[b.entries[j]] ^= 1;
        if (std::find(check.begin(), check.end(), 1) != check.end()) continue;
        deps.push_back(std::move(dep));
    }
    return deps;
}

}  // namespace modern
