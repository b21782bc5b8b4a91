// The segmented sieve of the header. A segment's bit i stands for the odd
// number segmentStart + 2i; for a base prime p the first odd multiple to
// cross out is the larger of p^2 (smaller multiples have a smaller prime
// factor, crossed out by it) and the first odd multiple at or after the
// segment's start, and the next ones follow 2p apart.
#include "factor/modern/primesieve.h"

#include <algorithm>
#include <bit>

namespace modern {

namespace {

// The largest r with r * r <= n.
std::uint64_t FloorSqrt(std::uint64_t n) {
    std::uint64_t r = static_cast<std::uint64_t>(__builtin_sqrt(static_cast<double>(n)));
    while (r * r > n) --r;
    while ((r + 1) * (r + 1) <= n) ++r;
    return r;
}

// The odd primes up to `limit` by the plain sieve on odd numbers.
std::vector<std::uint32_t> OddPrimesUpTo(std::uint64_t limit) {
    std::vector<std::uint32_t> primes;
    if (limit < 3) return primes;
    std::vector<bool> composite(limit / 2 + 1, false);  // index i: 2i + 1
    for (std::uint64_t i = 1; 2 * i + 1 <= limit; ++i) {
        if (composite[i]) continue;
        const std::uint64_t p = 2 * i + 1;
        primes.push_back(static_cast<std::uint32_t>(p));
        for (std::uint64_t q = p * p; q <= limit; q += 2 * p) composite[q / 2] = true;
    }
    return primes;
}

}  // namespace

PrimeStream::PrimeStream(std::uint64_t from, std::uint64_t to)
    : to_(to), pendingTwo_(from <= 2 && to > 2) {
    std::uint64_t first = std::max<std::uint64_t>(from, 3);
    if ((first & 1) == 0) ++first;
    position_ = segmentStart_ = segmentEnd_ = first;
    if (to_ > first) basePrimes_ = OddPrimesUpTo(FloorSqrt(to_ - 1));
}

void PrimeStream::SieveSegment() {
    segmentStart_ = position_;
    const std::uint64_t span = to_ - segmentStart_;
    segmentEnd_ = segmentStart_ + std::min<std::uint64_t>(span, 2 * kSegmentOdds);
    const std::uint64_t odds = (segmentEnd_ - segmentStart_ + 1) / 2;
    composite_.assign(odds / 64 + 1, 0);
    auto cross = [this](std::uint64_t odd) {
        const std::uint64_t i = (odd - segmentStart_) / 2;
        composite_[i / 64] |= std::uint64_t{1} << (i % 64);
    };
    for (std::uint32_t p32 : basePrimes_) {
        const std::uint64_t p = p32;
        if (p * p >= segmentEnd_) break;
        std::uint64_t m = std::max(p * p, (segmentStart_ + p - 1) / p * p);
        if ((m & 1) == 0) m += p;
        for (; m < segmentEnd_; m += 2 * p) cross(m);
    }
}

std::uint64_t PrimeStream::Next() {
    if (pendingTwo_) {
        pendingTwo_ = false;
        return 2;
    }
    while (position_ < to_) {
        if (position_ >= segmentEnd_) SieveSegment();
        // The next bit not set from here on, a word at a time; bits past the
        // segment's end are never set, so the end is checked on the number.
        std::uint64_t i = (position_ - segmentStart_) / 2;
        std::uint64_t open = ~composite_[i / 64] >> (i % 64);
        while (open == 0) {
            i = (i / 64 + 1) * 64;
            if (segmentStart_ + 2 * i >= segmentEnd_) break;
            open = ~composite_[i / 64];
        }
        if (open != 0) i += static_cast<std::uint64_t>(std::countr_zero(open));
        const std::uint64_t candidate = segmentStart_ + 2 * i;
        if (candidate >= segmentEnd_) {
            position_ = segmentEnd_;
            continue;
        }
        position_ = candidate + 2;
        return candidate;
    }
    return 0;
}

std::vector<std::uint32_t> PrimesBelow(std::uint64_t limit) {
    std::vector<std::uint32_t> primes;
    PrimeStream stream(2, limit);
    for (std::uint64_t p = stream.Next(); p != 0; p = stream.Next()) primes.push_back(static_cast<std::uint32_t>(p));
    return primes;
}

const std::vector<std::uint32_t>& PrimeTable() {
    static const std::vector<std::uint32_t> table = PrimesBelow(kPrimeTableLimit);
    return table;
}

}  // namespace modern
