// The small prime divisors of a large number at once, through a remainder
// tree (or, where the processor has AVX-512 IFMA, by all of them side by
// side in 52-bit lanes: smooth.cpp), before any splitting method runs.
//
// The primes up to the bound are multiplied in pairs, level by level, into a
// product tree (leaves: runs of primes whose product fits one limb). N mod a
// node, reduced modulo each of its two children, gives N mod the children;
// from the level whose nodes are about as long as N down to the leaves this
// yields N mod every leaf, and from those N mod every prime, for a cost near
// that of a few products of N's size per level instead of one pass over N
// per prime. The tree up to the longest nodes that any number of the
// program's size needs is built once, on first use, and shared.
#pragma once
#include <cstdint>
#include <vector>

#include "factor/modern/mont52.h"
#include "factor/modern/nat.h"

namespace modern {

// The bound of the primes searched for a number of `bits` bits: none (0)
// below 640 bits, where the split methods find such primes faster than the
// tree is built; 10^6; and 2 * 10^6 from 6,000 decimal digits on, where the
// division by the tree (twice as long) is still cheap next to what a split
// of such a number costs.
std::uint64_t SmoothBoundFor(std::size_t bits);

// The primes p with above < p <= bound that divide n, ascending, each once
// (bound at most 2 * 10^6). n may be of any size up to the working capacity;
// zero is divisible by all and gives them all.
// By the lanes of smooth_lanes.h where the 52-bit lanes are in use on the
// instructions (Lanes52InUse() is Ifma), else by the tree.
std::vector<std::uint64_t> PrimeDivisors(const Nat& n, std::uint64_t above, std::uint64_t bound);
// The same by a given way, for tests and benchmarks: Off is the tree,
// Emulated and Ifma the lanes (Ifma falls back to Emulated where the
// processor lacks it).
std::vector<std::uint64_t> PrimeDivisorsBy(const Nat& n, std::uint64_t above, std::uint64_t bound, Lanes52 form);

}  // namespace modern
