// The remainder tree of the small primes (see smooth.h).
//
// Leaves. The primes to kLargestBound, ascending, are cut into runs whose
// product stays below 2^64 (three primes of 20 bits, two of 21); a leaf is
// such a product and knows its run. Level k + 1 multiplies the nodes of
// level k in pairs (an odd one out goes up alone), so a node of level k has
// about 2^k limbs. Levels are built up to nodes of kTopLimbs limbs, which is
// above the longest number (521 limbs).
//
// Descent. For N of n limbs the start is the highest level whose nodes are
// not longer than N; N mod each node there, then r mod child for each child,
// level by level, down to the leaves, where r < 2^64 and one division per
// prime of the run says whether it divides. A node of level k is reduced
// once per descent, by a remainder below its parent, so each level costs
// about (total length of the level) * (length of its nodes) limb products:
// for N of 260 limbs and the primes to 10^6 (the tree's levels hold 22,500
// limbs each), a few million limb products.
//
// The bound: primes are kept only above `above` and up to `bound`, but the
// leaves cover every prime of the tree; the ones outside are filtered at the
// leaf.
#include "factor/modern/smooth.h"

#include <algorithm>
#include <memory>
#include <mutex>

namespace modern {

namespace {

constexpr std::uint64_t kSmallBound = 1000000;
constexpr std::uint64_t kLargestBound = 2000000;
constexpr std::size_t kTopLimbs = 1024;

std::vector<std::uint64_t> PrimesUpTo(std::uint64_t bound) {
    std::vector<bool> composite(bound + 1, false);
    std::vector<std::uint64_t> primes;
    for (std::uint64_t i = 2; i <= bound; ++i) {
        if (composite[i]) continue;
        primes.push_back(i);
        for (std::uint64_t j = i * i; j <= bound; j += i) composite[j] = true;
    }
    return primes;
}

struct Leaf {
    std::uint32_t first;   // index of the run's first prime
    std::uint32_t count;
};

class PrimeTree {
public:
    explicit PrimeTree(std::uint64_t bound) : primes_(PrimesUpTo(bound)) {
        std::vector<Nat> leaves;
        for (std::size_t i = 0; i < primes_.size();) {
            DLimb product = 1;
            const std::size_t first = i;
            while (i < primes_.size() && product * primes_[i] >> 64 == 0) product *= primes_[i++];
            leaves_.push_back({static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(i - first)});
            leaves.push_back(Nat(static_cast<Limb>(product)));
        }
        levels_.push_back(std::move(leaves));
        while (levels_.back().size() > 1 && levels_.back().front().Size() < kTopLimbs) {
            const std::vector<Nat>& below = levels_.back();
            std::vector<Nat> above;
            for (std::size_t j = 0; j < below.size(); j += 2)
                above.push_back(j + 1 < below.size() ? below[j] * below[j + 1] : below[j]);
            levels_.push_back(std::move(above));
        }
    }

    std::uint64_t Bound() const { return primes_.back(); }

    std::vector<std::uint64_t> Divisors(const Nat& n, std::uint64_t above, std::uint64_t bound) const {
        std::vector<std::uint64_t> found;
        // The highest level whose nodes are not longer than n.
        std::size_t start = 0;
        while (start + 1 < levels_.size() && levels_[start + 1].front().Size() <= n.Size()) ++start;
        for (std::size_t i = 0; i < levels_[start].size(); ++i)
            Descend(start, i, n % levels_[start][i], above, bound, found);
        return found;
    }

private:
    void Descend(std::size_t level, std::size_t index, const Nat& r, std::uint64_t above, std::uint64_t bound,
                 std::vector<std::uint64_t>& found) const {
        if (level == 0) {
            const Leaf& leaf = leaves_[index];
            if (primes_[leaf.first] > bound || primes_[leaf.first + leaf.count - 1] <= above) return;
            const Limb residue = r.Low64();
            for (std::uint32_t k = 0; k < leaf.count; ++k) {
                const std::uint64_t p = primes_[leaf.first + k];
                if (p > above && p <= bound && residue % p == 0) found.push_back(p);
            }
            return;
        }
        const std::vector<Nat>& children = levels_[level - 1];
        for (std::size_t child = 2 * index; child < 2 * index + 2 && child < children.size(); ++child) {
            // The primes under this child all lie outside (above, bound]: skip it.
            const Leaf& firstLeaf = leaves_[child << (level - 1)];
            if (primes_[firstLeaf.first] > bound) return;
            Descend(level - 1, child, r < children[child] ? r : r % children[child], above, bound, found);
        }
    }

    std::vector<std::uint64_t> primes_;
    std::vector<Leaf> leaves_;
    std::vector<std::vector<Nat>> levels_;
};

// The trees, built on first use and kept: one to 10^6 and one to 2 * 10^6.
const PrimeTree& TreeFor(std::uint64_t bound) {
    static std::once_flag smallOnce, largeOnce;
    static std::unique_ptr<PrimeTree> small, large;
    if (bound <= kSmallBound) {
        std::call_once(smallOnce, [] { small = std::make_unique<PrimeTree>(kSmallBound); });
        return *small;
    }
    std::call_once(largeOnce, [] { large = std::make_unique<PrimeTree>(kLargestBound); });
    return *large;
}

}  // namespace

std::uint64_t SmoothBoundFor(std::size_t bits) {
    // 3,000 decimal digits are 9,966 bits.
    return bits >= 9966 ? kLargestBound : kSmallBound;
}

std::vector<std::uint64_t> PrimeDivisors(const Nat& n, std::uint64_t above, std::uint64_t bound) {
    bound = std::min(bound, kLargestBound);
    if (bound <= above || bound < 2) return {};
    const PrimeTree& tree = TreeFor(bound);
    if (n.IsZero()) {
        std::vector<std::uint64_t> all;
        for (std::uint64_t p : PrimesUpTo(bound))
            if (p > above) all.push_back(p);
        return all;
    }
    return tree.Divisors(n, above, bound);
}

}  // namespace modern
