// The modular inverse by the extended Euclidean algorithm (see ecm_field.h).
//
// With r_0 = m, r_1 = a mod m and r_(i+1) = r_(i-1) - q_i r_i, the
// coefficients t_0 = 0, t_1 = 1, t_(i+1) = t_(i-1) - q_i t_i satisfy
// t_i a = r_i (mod m) and alternate in sign, so |t_(i+1)| = |t_(i-1)| +
// q_i |t_i| and t_i is negative exactly when i is even. When r_i reaches 1,
// t_i is the inverse (m - |t_i| when negative); when it reaches 0 first, the
// last nonzero remainder is gcd(a, m) > 1.
#include "factor/modern/ecm_field.h"

#include <utility>

namespace modern {

std::optional<Nat> Inverse(const Nat& a, const Nat& m) {
    if (m <= Nat(1)) return std::nullopt;
    Nat r_prev = m;
    Nat r = a % m;
    Nat t_prev;         // |t_0| = 0
    Nat t(1);           // |t_1| = 1
    bool t_negative = false;
    Nat q, rem;
    while (!r.IsZero() && !r.IsOne()) {
        Nat::DivMod(r_prev, r, q, rem);
        Nat t_next = t_prev + q * t;
        r_prev = std::move(r);
        r = std::move(rem);
        rem = Nat();
        t_prev = std::move(t);
        t = std::move(t_next);
        t_negative = !t_negative;
    }
    if (r.IsZero()) return std::nullopt;
    return t_negative ? m - t : t;
}

}  // namespace modern
