// The primes for the modern methods, from one sieve.
//
// The sieve of Eratosthenes on odd numbers only, in segments: the primes up
// to the square root of the range's end (the base primes) are found first, by
// the same sieve on a range that small; then each segment of kSegmentOdds odd
// numbers has, for every base prime p, its odd multiples from max(p^2, the
// segment's first) on crossed out, and what is left in it is prime. Memory is
// the base primes and one segment, whatever the range, so a stream of primes
// up to 10^12 costs some 80,000 base primes and 32 KiB.
//
// PrimeTable is the primes below 2^20 (82,025 of them), made once, for the
// trial division of the probable-prime test and the proofs.
#pragma once
#include <cstdint>
#include <vector>

namespace modern {

// The primes p with from <= p < to, ascending, one at a time; to at most
// 2^48 (the base primes below 2^24 then take 4 MB).
class PrimeStream {
public:
    PrimeStream(std::uint64_t from, std::uint64_t to);
    // The next prime, or 0 when the range is done.
    std::uint64_t Next();

    static constexpr std::uint64_t kSegmentOdds = 32768 * 8;  // one bit per odd number

private:
    void SieveSegment();

    std::uint64_t to_;
    std::uint64_t segmentStart_;  // odd, the first number of the segment
    std::uint64_t segmentEnd_;    // exclusive
    std::uint64_t position_;      // the next odd number to look at
    bool pendingTwo_;
    std::vector<std::uint32_t> basePrimes_;  // odd primes up to sqrt(to)
    std::vector<std::uint64_t> composite_;   // bit i: segmentStart_ + 2i is composite
};

// Every prime below `limit` (at most 2^32), ascending.
std::vector<std::uint32_t> PrimesBelow(std::uint64_t limit);

// The primes below 2^20, made once (safe from any thread).
constexpr std::uint32_t kPrimeTableLimit = 1u << 20;
const std::vector<std::uint32_t>& PrimeTable();

}  // namespace modern
