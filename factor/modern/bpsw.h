// Primality of naturals for the modern methods: the Baillie-PSW test.
//
// After trial division by the primes below 1000 and a perfect-square check, a
// number passes when it is a strong probable prime to base 2 and a strong
// Lucas probable prime with Selfridge's parameters (D the first of 5, -7, 9,
// -11, ... with Jacobi symbol (D/N) = -1, P = 1, Q = (1 - D)/4). No composite
// below 2^64 passes both (the strong pseudoprimes to base 2 below 2^64 were
// enumerated and each fails the Lucas test), so there the verdict is a proof;
// above 2^64 it is a probable prime only.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "factor/modern/limbs.h"
#include "factor/modern/poll.h"

namespace modern {

enum class Certainty { Proven, Probable, Composite };

struct Verdict {
    Certainty certainty;
    // How: "trial division", "BPSW below 2^64", "BPSW" (probable), or for a
    // composite the first test that showed it ("trial division", "square",
    // "base 2", "Lucas"). Static text.
    std::string_view how;

    bool IsPrime() const { return certainty != Certainty::Composite; }
};

// The full test. 0 and 1 are composite here (neither is prime).
Verdict Bpsw(const Nat& n);
// The same, checking poll between the steps of the long powers; nullopt when
// it said stop.
std::optional<Verdict> Bpsw(const Nat& n, Poll& poll);

// Deterministic primality below 2^64.
bool IsPrime64(std::uint64_t n);

// The parts, for odd n >= 3 that is not a square (the Lucas test) and odd
// n >= 3 (the strong test); base reduced mod n, base mod n != 0.
bool IsStrongProbablePrime(const Nat& n, std::uint64_t base);
bool IsStrongLucasProbablePrime(const Nat& n);

// Jacobi symbol (a/n) for odd n >= 1.
int Jacobi(std::int64_t a, const Nat& n);
int Jacobi64(std::int64_t a, std::uint64_t n);

}  // namespace modern
