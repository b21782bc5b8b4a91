// The remainder tree of the small primes (see smooth.h).
//
// Leaves. The primes to kLargestBound, ascending, are cut into runs whose
// product stays below 2^64 (three primes of 20 bits, two of 21); a leaf is
// such a product and knows its run. Level k + 1 multiplies the nodes of
// level k in pairs (an odd one out goes up alone), so a node of level k has
// about 2^k limbs. Levels are built up to nodes of kTopLimbs limbs, which is
// above the longest number (521 limbs); each level is built the first time
// a number needs it.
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
//
// Lanes. Where the processor has AVX-512 IFMA the tree is not used: the odd
// primes are paired, consecutive ones, into divisors d = p q below 2^42,
// and N is reduced by all of them at once in 52-bit limbs (smooth_lanes.h),
// eight per register: one pass over N per 16 primes, for N of 260 limbs
// and the primes to 10^6 about 12 million lane steps, a millisecond or two,
// against the tree's divisions (several times that) and its building. The
// residue c of d says N = -c 2^(52 m) (mod d), so p divides N exactly when
// p divides c.
#include "factor/modern/smooth.h"

#include "factor/modern/primesieve.h"
#include "factor/modern/smooth_lanes.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/cpu.h"

namespace modern {

namespace {

constexpr std::uint64_t kSmallBound = 1000000;
constexpr std::uint64_t kLargestBound = 2000000;
constexpr std::size_t kTopLimbs = 1024;
// Below about 190 digits the split methods find a prime below 10^6 in
// microseconds (rho needs some thousand steps on a short number), less than
// building the tree costs a process (some milliseconds).
constexpr std::size_t kSmallestBits = 640;

// The primes up to bound, ascending, from the one sieve of the modern methods.
std::vector<std::uint64_t> PrimesUpTo(std::uint64_t bound) {
    const std::vector<std::uint32_t> primes = PrimesBelow(bound + 1);
    return std::vector<std::uint64_t>(primes.begin(), primes.end());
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
    }

    // Builds the levels up to nodes of about `limbs` limbs (at most
    // kTopLimbs), once; later calls that need no more return at once.
    void Grow(std::size_t limbs) {
        const std::lock_guard<std::mutex> lock(growing_);
        while (levels_.back().size() > 1 && levels_.back().front().Size() < std::min(limbs, kTopLimbs)) {
            const std::vector<Nat>& below = levels_.back();
            std::vector<Nat> above;
            for (std::size_t j = 0; j < below.size(); j += 2)
                above.push_back(j + 1 < below.size() ? below[j] * below[j + 1] : below[j]);
            levels_.push_back(std::move(above));
        }
        built_ = levels_.size();
    }

    std::uint64_t Bound() const { return primes_.back(); }

    std::vector<std::uint64_t> Divisors(const Nat& n, std::uint64_t above, std::uint64_t bound) const {
        std::vector<std::uint64_t> found;
        // The highest level whose nodes are not longer than n (levels above
        // it are never read, and levels are only ever added).
        std::size_t start = 0;
        const std::size_t levels = built_;
        while (start + 1 < levels && levels_[start + 1].front().Size() <= n.Size()) ++start;
        for (std::size_t i = 0; i < levels_[start].size(); ++i)
            Descend(start, i, n % levels_[start][i], above, bound, found);
        return found;
    }

private:
    void Descend(std::size_t level, std::size_t index, const Nat& r, std::uint64_t above, std::uint64_t bound,
                 std::vector<std::uint64_t>& found) const {
        if (level == 0) {
            Leaves(index, r.Low64(), above, bound, found);
            return;
        }
        const std::vector<Nat>& children = levels_[level - 1];
        if (level == 1) {
            // The leaves are one limb each: their residues without a number object.
            for (std::size_t child = 2 * index; child < 2 * index + 2 && child < children.size(); ++child) {
                const Limb leaf = children[child].Low64();
                const Limb residue = r.FitsU64() && r.Low64() < leaf ? r.Low64() : r.ModLimb(leaf);
                Leaves(child, residue, above, bound, found);
            }
            return;
        }
        for (std::size_t child = 2 * index; child < 2 * index + 2 && child < children.size(); ++child) {
            // The primes under this child all lie outside (above, bound]: skip it.
            const Leaf& firstLeaf = leaves_[child << (level - 1)];
            if (primes_[firstLeaf.first] > bound) return;
            Descend(level - 1, child, r < children[child] ? r : r % children[child], above, bound, found);
        }
    }

    // The primes of one leaf, given N mod the leaf.
    void Leaves(std::size_t index, Limb residue, std::uint64_t above, std::uint64_t bound,
                std::vector<std::uint64_t>& found) const {
        const Leaf& leaf = leaves_[index];
        if (primes_[leaf.first] > bound || primes_[leaf.first + leaf.count - 1] <= above) return;
        for (std::uint32_t k = 0; k < leaf.count; ++k) {
            const std::uint64_t p = primes_[leaf.first + k];
            if (p > above && p <= bound && residue % p == 0) found.push_back(p);
        }
    }

    std::vector<std::uint64_t> primes_;
    std::vector<Leaf> leaves_;
    // Levels are added by Grow under the lock, each before built_ counts it;
    // reserved so that adding one never moves the others.
    std::vector<std::vector<Nat>> levels_ = Reserved();
    std::atomic<std::size_t> built_{1};
    std::mutex growing_;

    static std::vector<std::vector<Nat>> Reserved() {
        std::vector<std::vector<Nat>> levels;
        levels.reserve(64);
        return levels;
    }
};

// The trees, built on first use and kept: one to 10^6 and one to 2 * 10^6.
PrimeTree& TreeFor(std::uint64_t bound) {
    static std::once_flag smallOnce, largeOnce;
    static std::unique_ptr<PrimeTree> small, large;
    if (bound <= kSmallBound) {
        std::call_once(smallOnce, [] { small = std::make_unique<PrimeTree>(kSmallBound); });
        return *small;
    }
    std::call_once(largeOnce, [] { large = std::make_unique<PrimeTree>(kLargestBound); });
    return *large;
}

// The odd primes to a bound in consecutive pairs for the lanes, with the
// pairs' products.
class PrimePairs {
public:
    explicit PrimePairs(std::uint64_t bound) {
        const std::vector<std::uint32_t> primes = PrimesBelow(bound + 1);
        divisors_.reserve(primes.size() / 2 + 1);
        members_.reserve(primes.size() + 2);
        for (std::size_t i = 1; i < primes.size(); i += 2) {
            const std::uint64_t p = primes[i], q = i + 1 < primes.size() ? primes[i + 1] : 1;
            divisors_.push_back(p * q);
            members_.push_back(p);
            members_.push_back(q);
        }
    }

    std::vector<std::uint64_t> Divisors(const Nat& n, std::uint64_t above, std::uint64_t bound, Lanes52 form) const {
        std::vector<std::uint64_t> found;
        if (above < 2 && bound >= 2 && !n.IsOdd()) found.push_back(2);
        // The pairs from the first whose larger member is above `above` to
        // the last whose smaller one is not above `bound`.
        const auto sortedEnd = members_.back() == 1 ? members_.end() - 1 : members_.end();
        const auto firstAbove = std::upper_bound(members_.begin(), sortedEnd, above);
        const auto firstBeyond = std::upper_bound(members_.begin(), sortedEnd, bound);
        const std::size_t first = static_cast<std::size_t>(firstAbove - members_.begin()) / 2;
        const std::size_t end = (static_cast<std::size_t>(firstBeyond - members_.begin()) + 1) / 2;
        if (first >= end) return found;
        std::vector<std::uint64_t> limbs52((64 * n.Size() + 51) / 52 + 1);
        const std::size_t m = CutInto52(n.Data(), n.Size(), limbs52.data());
        std::vector<std::uint64_t> residues(end - first);
        Hensel52Residues(limbs52.data(), m, divisors_.data() + first, end - first, residues.data(), form);
        for (std::size_t j = first; j < end; ++j) {
            const std::uint64_t c = residues[j - first];
            for (std::size_t k = 2 * j; k < 2 * j + 2; ++k) {
                const std::uint64_t p = members_[k];
                if (p != 1 && p > above && p <= bound && c % p == 0) found.push_back(p);
            }
        }
        return found;
    }

private:
    std::vector<std::uint64_t> divisors_;  // one per pair
    std::vector<std::uint64_t> members_;   // two per pair (the last may be 1: none)
};

// The pairs, built on first use and kept: to 10^6 and to 2 * 10^6.
const PrimePairs& PairsFor(std::uint64_t bound) {
    static std::once_flag smallOnce, largeOnce;
    static std::unique_ptr<PrimePairs> small, large;
    if (bound <= kSmallBound) {
        std::call_once(smallOnce, [] { small = std::make_unique<PrimePairs>(kSmallBound); });
        return *small;
    }
    std::call_once(largeOnce, [] { large = std::make_unique<PrimePairs>(kLargestBound); });
    return *large;
}

}  // namespace

std::uint64_t SmoothBoundFor(std::size_t bits) {
    if (bits < kSmallestBits) return 0;
    // 6,000 decimal digits are 19,932 bits.
    return bits >= 19932 ? kLargestBound : kSmallBound;
}

std::vector<std::uint64_t> PrimeDivisors(const Nat& n, std::uint64_t above, std::uint64_t bound) {
    const Lanes52 form = Lanes52InUse() == Lanes52::Ifma ? Lanes52::Ifma : Lanes52::Off;
    return PrimeDivisorsBy(n, above, bound, form);
}

std::vector<std::uint64_t> PrimeDivisorsBy(const Nat& n, std::uint64_t above, std::uint64_t bound, Lanes52 form) {
    bound = std::min(bound, kLargestBound);
    if (bound <= above || bound < 2) return {};
    if (n.IsZero()) {
        std::vector<std::uint64_t> all;
        for (std::uint64_t p : PrimesUpTo(bound))
            if (p > above) all.push_back(p);
        return all;
    }
    if (form == Lanes52::Ifma && !platform::HasAvx512Ifma()) form = Lanes52::Emulated;
    if (form != Lanes52::Off) return PairsFor(bound).Divisors(n, above, bound, form);
    PrimeTree& tree = TreeFor(bound);
    tree.Grow(n.Size());
    return tree.Divisors(n, above, bound);
}

}  // namespace modern
