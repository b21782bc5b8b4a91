// Points of y^2 = x^3 + a x + b modulo N in Jacobian coordinates, for the
// elliptic-curve primality proofs (the prover and the certificate checker).
//
// (X : Y : Z) stands for the affine point (X / Z^2, Y / Z^3); Z = 0 is the
// point at infinity O. The formulas are the usual ones without inversions:
//   doubling   S = 4 X Y^2, M = 3 X^2 + a Z^4, X3 = M^2 - 2S,
//              Y3 = M (S - X3) - 8 Y^4, Z3 = 2 Y Z;
//   adding an affine (x2, y2)  U2 = x2 Z^2, S2 = y2 Z^3, H = U2 - X,
//              r = 2 (S2 - Y), I = 4 H^2, J = H I, V = X I,
//              X3 = r^2 - J - 2V, Y3 = r (V - X3) - 2 Y J, Z3 = 2 Z H.
// N need not be prime. What makes the results usable modulo an unknown
// prime p of N is the shape of Z3: it is Z times 2Y (doubling) or times 2H
// (adding). An exceptional case modulo p — adding P to +-P, where H = 0, or
// any step on O — gives Z3 = 0 mod p, and every later Z is a multiple of
// it. So when the final Z of a multiplication is a unit modulo N, no step was
// exceptional modulo any prime p of N, every step computed the true point
// modulo p, and the result is the true multiple and not O modulo every p.
// Multiply() is the left-to-right binary method on an affine base, so every
// intermediate point feeds the final one; that is what the argument needs.
#pragma once
#include <optional>

#include "factor/modern/ecm_field.h"
#include "factor/modern/limbs.h"
#include "factor/modern/montgomery.h"

namespace modern {

template <class Ctx>
class JacobianCurve {
public:
    using Elem = typename Ctx::Elem;
    struct Point {
        Elem x, y, z;
    };

    // a in Montgomery form of c.
    JacobianCurve(const Ctx& c, const Elem& a) : c_(c), a_(a) {}

    // [k]P for the affine P = (x, y), k >= 1.
    Point Multiply(const Elem& x, const Elem& y, const Nat& k) {
        Point p{x, y, c_.One()};
        for (std::size_t bit = k.BitLength() - 1; bit-- > 0;) {
            Double(p);
            if (k.Bit(bit)) AddAffine(p, x, y);
        }
        return p;
    }

    void Double(Point& p) {
        const Ctx& c = c_;
        c.Sqr(xx_, p.x);
        c.Sqr(yy_, p.y);
        c.Sqr(yyyy_, yy_);
        c.Sqr(zz_, p.z);
        // S = 4 X Y^2
        c.Mul(s_, p.x, yy_);
        c.Add(s_, s_, s_);
        c.Add(s_, s_, s_);
        // M = 3 X^2 + a Z^4
        c.Sqr(m_, zz_);
        c.Mul(m_, m_, a_);
        c.Add(m_, m_, xx_);
        c.Add(m_, m_, xx_);
        c.Add(m_, m_, xx_);
        // Z3 = 2 Y Z (before Y changes)
        c.Mul(p.z, p.y, p.z);
        c.Add(p.z, p.z, p.z);
        // X3 = M^2 - 2S
        c.Sqr(p.x, m_);
        c.Sub(p.x, p.x, s_);
        c.Sub(p.x, p.x, s_);
        // Y3 = M (S - X3) - 8 Y^4
        c.Sub(t_, s_, p.x);
        c.Mul(p.y, m_, t_);
        c.Add(yyyy_, yyyy_, yyyy_);
        c.Add(yyyy_, yyyy_, yyyy_);
        c.Add(yyyy_, yyyy_, yyyy_);
        c.Sub(p.y, p.y, yyyy_);
    }

    void AddAffine(Point& p, const Elem& x2, const Elem& y2) {
        const Ctx& c = c_;
        c.Sqr(zz_, p.z);
        c.Mul(u2_, x2, zz_);          // U2
        c.Mul(s_, p.z, zz_);
        c.Mul(s_, s_, y2);            // S2
        c.Sub(h_, u2_, p.x);          // H
        c.Sub(r_, s_, p.y);
        c.Add(r_, r_, r_);            // r
        c.Sqr(t_, h_);
        c.Add(t_, t_, t_);
        c.Add(t_, t_, t_);            // I = 4 H^2
        c.Mul(j_, h_, t_);            // J
        c.Mul(v_, p.x, t_);           // V
        c.Mul(p.z, p.z, h_);
        c.Add(p.z, p.z, p.z);         // Z3 = 2 Z H
        c.Sqr(p.x, r_);
        c.Sub(p.x, p.x, j_);
        c.Sub(p.x, p.x, v_);
        c.Sub(p.x, p.x, v_);          // X3
        c.Mul(j_, j_, p.y);
        c.Add(j_, j_, j_);            // 2 Y J
        c.Sub(t_, v_, p.x);
        c.Mul(p.y, r_, t_);
        c.Sub(p.y, p.y, j_);          // Y3
    }

private:
    const Ctx& c_;
    Elem a_;
    Elem xx_{}, yy_{}, yyyy_{}, zz_{}, s_{}, m_{}, t_{}, u2_{}, h_{}, r_{}, j_{}, v_{};
};

// Outcome of checking that an affine point P has order exactly q after a
// cofactor: Q = [k]P is not O modulo any prime of N and [q]Q = O modulo
// every prime of N.
enum class OrderCheck {
    Holds,
    CofactorGivesInfinity,   // [k]P is O modulo some prime of N (Z not a unit)
    NotKilledByQ,            // [q]Q is not O
    Composite,               // a denominator showed a proper factor of N
};

// [k]P is computed and must have a unit Z (then it is the true multiple and
// not O modulo every prime of N); made affine, Q. Then [q - 1]Q is computed,
// again with a unit Z, and must equal -Q exactly modulo N: then [q]Q = O
// modulo every prime of N. q odd, q >= 3, k >= 1; x, y, a in Montgomery form.
template <class Ctx>
OrderCheck CheckPointOrder(const Ctx& c, const typename Ctx::Elem& a, const typename Ctx::Elem& x,
                           const typename Ctx::Elem& y, const Nat& k, const Nat& q) {
    using Elem = typename Ctx::Elem;
    const Nat& n = c.Modulus();
    JacobianCurve<Ctx> curve(c, a);
    Elem qx = x, qy = y;
    if (!k.IsOne()) {
        const auto p = curve.Multiply(x, y, k);
        const Nat z = c.From(p.z);
        if (z.IsZero()) return OrderCheck::CofactorGivesInfinity;
        const Nat g = Nat::Gcd(z, n);
        if (!g.IsOne()) return g == n ? OrderCheck::CofactorGivesInfinity : OrderCheck::Composite;
        const std::optional<Nat> inverse = Inverse(z, n);
        if (!inverse) return OrderCheck::Composite;
        Elem zi = c.To(*inverse), zi2, zi3;
        c.Sqr(zi2, zi);
        c.Mul(zi3, zi2, zi);
        c.Mul(qx, p.x, zi2);
        c.Mul(qy, p.y, zi3);
    }
    const auto r = curve.Multiply(qx, qy, q - Nat(1));
    const Nat z = c.From(r.z);
    if (z.IsZero()) return OrderCheck::NotKilledByQ;
    const Nat g = Nat::Gcd(z, n);
    if (!g.IsOne()) return g == n ? OrderCheck::NotKilledByQ : OrderCheck::Composite;
    // R = -Q: X_R = x_Q Z^2 and Y_R = -y_Q Z^3.
    Elem z2, z3, t;
    c.Sqr(z2, r.z);
    c.Mul(z3, z2, r.z);
    c.Mul(t, qx, z2);
    if (!c.Equal(t, r.x)) return OrderCheck::NotKilledByQ;
    c.Mul(t, qy, z3);
    c.Add(t, t, r.y);
    if (!c.IsZero(t)) return OrderCheck::NotKilledByQ;
    return OrderCheck::Holds;
}

}  // namespace modern
