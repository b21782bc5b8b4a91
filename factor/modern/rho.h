// Pollard's rho method with Brent's cycle search.
//
// The walk x -> x^2 + c mod N (in Montgomery form, which only changes which
// polynomial is walked) meets itself modulo an unknown prime p of N after
// about sqrt(p) steps. Brent compares x_i with the saved x at the last power
// of two; the differences are multiplied together, `batch` at a time, and one
// gcd with N per batch finds a factor. When a batch's gcd is N (two factors
// caught in the same batch, or the cycle closed modulo N itself), the walk
// goes back to the batch's start and takes the gcd of every single
// difference; when even that gives N the walk restarts with the next c.
#pragma once
#include <cstdint>
#include <optional>

#include "factor/modern/limbs.h"
#include "factor/modern/poll.h"

namespace modern {

struct RhoOptions {
    std::uint64_t iterations = 1u << 22;  // steps of the walk, over all restarts (at most one batch more)
    std::uint64_t c = 1;                  // first increment; the next restart takes c + 1
    std::uint64_t x0 = 2;                 // starting point
    unsigned batch = 128;                 // differences multiplied before one gcd
};

struct RhoResult {
    std::optional<Nat> factor;            // a divisor 1 < d < N, when found
    std::uint64_t iterations = 0;         // steps taken
    bool stopped = false;                 // poll said stop
    unsigned restarts = 0;                // walks begun again with the next c
};

// Looks for a factor of N (odd, N >= 3, and composite for the walk to make
// sense; a prime N only spends the budget). One-limb and two-limb N take the
// dedicated paths. poll is checked every few thousand steps.
RhoResult PollardRho(const Nat& n, const RhoOptions& options, Poll& poll);

// One-limb convenience: a nontrivial factor of n, or 0.
std::uint64_t PollardRho64(std::uint64_t n, std::uint64_t iterations, std::uint64_t c = 1);

}  // namespace modern
