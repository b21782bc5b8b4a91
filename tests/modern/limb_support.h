// Test support for the 64-bit-limb numbers: conversions to and from GMP by
// limb import/export (independent of the code under test), and random limb
// patterns that make carries and borrows run far.
#pragma once
#include <gmp.h>

#include <cstdint>
#include <vector>

#include "factor/modern/limbs.h"
#include "tests/support/gmp_convert.h"

namespace vtest {

inline Mpz ToMpz(const modern::Nat& x) {
    Mpz r;
    if (!x.IsZero()) mpz_import(r, x.Size(), -1, sizeof(modern::Limb), 0, 0, x.Data());
    return r;
}

inline Mpz LimbsToMpz(const modern::Limb* a, std::size_t n) {
    Mpz r;
    if (n != 0) mpz_import(r, n, -1, sizeof(modern::Limb), 0, 0, a);
    return r;
}

inline modern::Nat FromMpzNat(mpz_srcptr v) {
    std::vector<modern::Limb> limbs(mpz_size(v) + 1, 0);
    std::size_t count = 0;
    mpz_export(limbs.data(), &count, -1, sizeof(modern::Limb), 0, 0, v);
    return modern::Nat::FromLimbs(limbs.data(), count);
}

enum class LimbPattern { Uniform, Ones, Zeros, Runs, Edges };

// n limbs in a random pattern (top limb not zero when `topNonzero`).
inline std::vector<modern::Limb> RandomLimbs(Random& rng, std::size_t n, bool topNonzero = true) {
    std::vector<modern::Limb> limbs(n);
    const auto pattern = static_cast<LimbPattern>(rng.Between(0, 4));
    auto any = [&rng] { return rng.Engine()(); };
    switch (pattern) {
        case LimbPattern::Uniform:
            for (auto& l : limbs) l = any();
            break;
        case LimbPattern::Ones:
            for (auto& l : limbs) l = ~modern::Limb{0};
            if (rng.Chance(0.5)) limbs[rng.Below(n)] = any();
            break;
        case LimbPattern::Zeros:
            for (auto& l : limbs) l = 0;
            limbs[0] = rng.Chance(0.5) ? any() : 1;
            break;
        case LimbPattern::Runs:
            for (std::size_t i = 0; i < n;) {
                const std::size_t run = 1 + rng.Below(std::max<std::size_t>(1, n / 3));
                const int kind = rng.Between(0, 2);
                for (std::size_t k = 0; k < run && i < n; ++k, ++i)
                    limbs[i] = kind == 0 ? ~modern::Limb{0} : kind == 1 ? 0 : any();
            }
            break;
        case LimbPattern::Edges: {
            const modern::Limb edges[] = {0, 1, ~modern::Limb{0}, ~modern::Limb{0} - 1, modern::Limb{1} << 63};
            for (auto& l : limbs) l = rng.Chance(0.8) ? edges[rng.Below(5)] : any();
            break;
        }
    }
    if (topNonzero && limbs[n - 1] == 0) limbs[n - 1] = rng.Chance(0.5) ? 1 : any() | 1;
    return limbs;
}

inline modern::Nat RandomNat(Random& rng, std::size_t n) {
    const auto limbs = RandomLimbs(rng, n);
    return modern::Nat::FromLimbs(limbs.data(), n);
}

// A random odd modulus of exactly n limbs, at least 3.
inline modern::Nat RandomOddModulus(Random& rng, std::size_t n) {
    auto limbs = RandomLimbs(rng, n);
    limbs[0] |= 1;
    if (n == 1 && limbs[0] < 3) limbs[0] = 3;
    return modern::Nat::FromLimbs(limbs.data(), n);
}

}  // namespace vtest
