// The small prime divisors of a large number at once, through a remainder
// tree, before any splitting method runs.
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
std::vector<std::uint64_t> PrimeDivisors(const Nat& n, std::uint64_t above, std::uint64_t bound);

}  // namespace modern
