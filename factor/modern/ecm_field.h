// Residues modulo N for the elliptic-curve method: a Montgomery context with
// the limb count fixed at compile time, and the modular inverse.
//
// MontFixed<K> holds an element as std::array of K limbs in Montgomery form
// (aR mod N, R = 2^(64K)). Its products and squares are the scalar
// Montgomery kernels of montgomery_adx.h for a length fixed at compile time
// (mulx/adcx/adox where the processor has them, the plain word-by-word form
// otherwise; every result fully reduced, so both give the same elements);
// for the 3 to 8 limb numbers the curves spend nearly all their time there.
// Its interface is that of the contexts in montgomery.h, so the curve code is
// one template over all of them.
//
// Inverse(a, m) is the extended Euclidean algorithm. The Bezout coefficient
// of a is tracked by magnitude only: its signs alternate from one step to the
// next, so each new magnitude is the sum |t_(i-1)| + q_i |t_i|, and the sign
// of the last one says whether the inverse is t or m - t.
#pragma once
#include <array>
#include <cstddef>
#include <optional>

#include "factor/modern/limbs.h"
#include "factor/modern/montgomery.h"
#include "factor/modern/montgomery_adx.h"

namespace modern {

// a^(-1) mod m for m >= 2; nullopt when gcd(a, m) != 1. Any m, even or odd.
std::optional<Nat> Inverse(const Nat& a, const Nat& m);

template <std::size_t K>
class MontFixed {
public:
    using Elem = std::array<Limb, K>;

    explicit MontFixed(const Nat& n) : modulus_(n) {
        for (std::size_t i = 0; i < K; ++i) n_[i] = n.LimbAt(i);
        inv_ = NegInverse64(n_[0]);
        const Nat r = (Nat(1) << (kLimbBits * K)) % n;
        one_ = Load(r);
        r2_ = Load((r * r) % n);
    }

    const Nat& Modulus() const { return modulus_; }
    std::size_t Limbs() const { return K; }

    Elem Zero() const { return Elem{}; }
    Elem One() const { return one_; }
    Elem To(const Nat& a) const {
        Elem r;
        Mul(r, Load(a % modulus_), r2_);
        return r;
    }
    Nat From(const Elem& a) const {
        Elem plain;
        Elem unit{};
        unit[0] = 1;
        Mul(plain, a, unit);
        return Nat::FromLimbs(plain.data(), K);
    }
    Nat Form(const Elem& a) const { return Nat::FromLimbs(a.data(), K); }

    void Mul(Elem& r, const Elem& a, const Elem& b) const { MontMulFixed<K>(r.data(), a.data(), b.data(), n_, inv_); }
    // The square: the dedicated kernel where it pays (montgomery_adx.h).
    void Sqr(Elem& r, const Elem& a) const { MontSqrFixed<K>(r.data(), a.data(), n_, inv_); }
    void Add(Elem& r, const Elem& a, const Elem& b) const {
        Limb t[K + 2];
        Limb carry = 0;
        for (std::size_t j = 0; j < K; ++j) {
            const DLimb s = static_cast<DLimb>(a[j]) + b[j] + carry;
            t[j] = static_cast<Limb>(s);
            carry = static_cast<Limb>(s >> 64);
        }
        t[K] = carry;
        FinishBelow2N(r, t);
    }
    void Sub(Elem& r, const Elem& a, const Elem& b) const {
        Limb borrow = 0;
        for (std::size_t j = 0; j < K; ++j) {
            const DLimb d = static_cast<DLimb>(a[j]) - b[j] - borrow;
            r[j] = static_cast<Limb>(d);
            borrow = static_cast<Limb>(d >> 64) & 1;
        }
        if (borrow) {
            Limb carry = 0;
            for (std::size_t j = 0; j < K; ++j) {
                const DLimb s = static_cast<DLimb>(r[j]) + n_[j] + carry;
                r[j] = static_cast<Limb>(s);
                carry = static_cast<Limb>(s >> 64);
            }
        }
    }
    void Neg(Elem& r, const Elem& a) const { Sub(r, Zero(), a); }
    bool IsZero(const Elem& a) const {
        for (Limb x : a)
            if (x != 0) return false;
        return true;
    }
    bool Equal(const Elem& a, const Elem& b) const { return a == b; }

private:
    static Elem Load(const Nat& a) {
        Elem r{};
        for (std::size_t i = 0; i < K; ++i) r[i] = a.LimbAt(i);
        return r;
    }
    // r := t - N when t[0..K] >= N, else t; t < 2N.
    void FinishBelow2N(Elem& r, const Limb* t) const {
        Limb d[K];
        Limb borrow = 0;
        for (std::size_t j = 0; j < K; ++j) {
            const DLimb x = static_cast<DLimb>(t[j]) - n_[j] - borrow;
            d[j] = static_cast<Limb>(x);
            borrow = static_cast<Limb>(x >> 64) & 1;
        }
        const bool below = t[K] < borrow;   // t - N went negative
        for (std::size_t j = 0; j < K; ++j) r[j] = below ? t[j] : d[j];
    }

    Nat modulus_;
    Limb n_[K];
    Limb inv_;
    Elem one_;
    Elem r2_;
};

}  // namespace modern
