// Montgomery arithmetic modulo an odd N.
//
// With R = 2^(64k) for a modulus of k limbs, a residue a is held as
// aR mod N (its Montgomery form). The product of two forms, reduced by REDC,
// is (aR)(bR)/R = abR mod N again, and REDC needs no division: for
// T < NR, m = (T mod R)(-1/N) mod R makes T + mN divisible by R, and
// (T + mN)/R < 2N, so one conditional subtraction finishes. Sums and
// differences are the plain modular ones on the forms.
//
// Three contexts with the same interface, so a method can be written once as
// a template over the context:
//   Mont64   N below 2^64, an element is one uint64_t (products in unsigned __int128);
//   Mont128  N below 2^128, an element is one unsigned __int128;
//   MontN    any odd N up to kMaxMontLimbs limbs, an element is a vector of
//            Limbs() limbs (the straight-line kernels of montgomery_adx.h
//            while one serves the length: to 21 limbs with mulx/adcx/adox,
//            to 8 in plain C++; above, separate product and
//            reduction, Karatsuba for long operands; on processors with
//            AVX-512 IFMA, from kLanes52MinLimbs limbs up, the interleaved
//            product of mont52.h on the same forms).
// Every context takes N odd and N >= 3. Elements are always fully reduced
// (0 <= form < N), so Equal and IsZero compare forms directly. All member
// functions are const and keep no scratch in the object: one context may be
// used by several threads at once. Any output may be the same object as an
// input.
//
// ForModulus(N, f) picks the smallest context that holds N and calls f with it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "factor/modern/limbs.h"
#include "factor/modern/mont52.h"
#include "factor/modern/montgomery_adx.h"

namespace modern {

// Largest modulus of the general context, in limbs (10,003 decimal digits fit).
constexpr std::size_t kMaxMontLimbs = kMaxWorkLimbs;

// a * b mod n and a^e mod n for any n >= 1 (not only odd ones), one limb.
std::uint64_t MulMod64(std::uint64_t a, std::uint64_t b, std::uint64_t n);
std::uint64_t PowMod64(std::uint64_t a, std::uint64_t e, std::uint64_t n);

// -1/n mod 2^64 for odd n (Newton's iteration on the inverse).
std::uint64_t NegInverse64(std::uint64_t n);

class Mont64 {
public:
    using Elem = std::uint64_t;
    explicit Mont64(std::uint64_t n);
    explicit Mont64(const Nat& n) : Mont64(n.Low64()) {}

    const Nat& Modulus() const { return modulus_; }
    std::uint64_t N() const { return n_; }
    std::size_t Limbs() const { return 1; }

    Elem Zero() const { return 0; }
    Elem One() const { return one_; }
    Elem To(std::uint64_t a) const;            // any a: a mod N into Montgomery form
    Elem To(const Nat& a) const;
    std::uint64_t FromU64(Elem a) const;       // the plain residue
    Nat From(const Elem& a) const { return Nat(FromU64(a)); }
    Nat Form(const Elem& a) const { return Nat(a); }  // the stored form; gcd(Form, N) = gcd(residue, N)

    Elem Mul(Elem a, Elem b) const {
        const DLimb t = static_cast<DLimb>(a) * b;
        return Reduce(t);
    }
    Elem Sqr(Elem a) const { return Mul(a, a); }
    Elem Add(Elem a, Elem b) const {
        const std::uint64_t s = a + b;
        // a + b < 2N; when it wrapped past 2^64 the true sum exceeds N as well.
        return (s < a || s >= n_) ? s - n_ : s;
    }
    Elem Sub(Elem a, Elem b) const { return a >= b ? a - b : a - b + n_; }
    Elem Neg(Elem a) const { return a == 0 ? 0 : n_ - a; }
    Elem Pow(Elem base, std::uint64_t e) const;
    Elem Pow(Elem base, const Nat& e) const;

    void Mul(Elem& r, const Elem& a, const Elem& b) const { r = Mul(a, b); }
    void Sqr(Elem& r, const Elem& a) const { r = Mul(a, a); }
    void Add(Elem& r, const Elem& a, const Elem& b) const { r = Add(a, b); }
    void Sub(Elem& r, const Elem& a, const Elem& b) const { r = Sub(a, b); }
    void Neg(Elem& r, const Elem& a) const { r = Neg(a); }
    void Pow(Elem& r, const Elem& base, const Nat& e) const { r = Pow(base, e); }
    bool IsZero(const Elem& a) const { return a == 0; }
    bool Equal(const Elem& a, const Elem& b) const { return a == b; }

    // REDC of t < N * 2^64, in its subtractive form: with m = t (1/N) mod
    // 2^64, m N has the same low half as t, so (t - m N) / 2^64 is the
    // difference of the high halves, in (-N, N); one addition of N fixes the
    // sign.
    Elem Reduce(DLimb t) const {
        const std::uint64_t m = static_cast<std::uint64_t>(t) * posInv_;
        const std::uint64_t mnHigh = static_cast<std::uint64_t>((static_cast<DLimb>(m) * n_) >> 64);
        const std::uint64_t tHigh = static_cast<std::uint64_t>(t >> 64);
        const std::uint64_t r = tHigh - mnHigh;
        return tHigh < mnHigh ? r + n_ : r;
    }

private:
    std::uint64_t n_;
    std::uint64_t posInv_; // 1/N mod 2^64
    std::uint64_t one_;    // R mod N
    std::uint64_t r2_;     // R^2 mod N
    Nat modulus_;
};

class Mont128 {
public:
    using Elem = DLimb;
    explicit Mont128(DLimb n);
    explicit Mont128(const Nat& n) : Mont128(n.Low128()) {}

    const Nat& Modulus() const { return modulus_; }
    DLimb N() const { return n_; }
    std::size_t Limbs() const { return 2; }

    Elem Zero() const { return 0; }
    Elem One() const { return one_; }
    Elem To(DLimb a) const;
    Elem To(const Nat& a) const;
    DLimb FromU128(Elem a) const;
    Nat From(const Elem& a) const { return Nat::FromU128(FromU128(a)); }
    Nat Form(const Elem& a) const { return Nat::FromU128(a); }

    Elem Mul(Elem a, Elem b) const;
    Elem Sqr(Elem a) const { return Mul(a, a); }
    Elem Add(Elem a, Elem b) const {
        const DLimb s = a + b;
        return (s < a || s >= n_) ? s - n_ : s;
    }
    Elem Sub(Elem a, Elem b) const { return a >= b ? a - b : a - b + n_; }
    Elem Neg(Elem a) const { return a == 0 ? 0 : n_ - a; }
    Elem Pow(Elem base, const Nat& e) const;

    void Mul(Elem& r, const Elem& a, const Elem& b) const { r = Mul(a, b); }
    void Sqr(Elem& r, const Elem& a) const { r = Mul(a, a); }
    void Add(Elem& r, const Elem& a, const Elem& b) const { r = Add(a, b); }
    void Sub(Elem& r, const Elem& a, const Elem& b) const { r = Sub(a, b); }
    void Neg(Elem& r, const Elem& a) const { r = Neg(a); }
    void Pow(Elem& r, const Elem& base, const Nat& e) const { r = Pow(base, e); }
    bool IsZero(const Elem& a) const { return a == 0; }
    bool Equal(const Elem& a, const Elem& b) const { return a == b; }

private:
    DLimb n_;
    std::uint64_t n0_, n1_;
    std::uint64_t inv_;    // -1/N mod 2^64 (word-by-word reduction)
    DLimb one_;            // R mod N
    DLimb r2_;             // R^2 mod N
    Nat modulus_;
};

class MontN {
public:
    using Elem = std::vector<Limb>;   // exactly Limbs() limbs
    explicit MontN(const Nat& n);

    const Nat& Modulus() const { return modulus_; }
    std::size_t Limbs() const { return k_; }

    Elem Zero() const { return Elem(k_, 0); }
    Elem One() const { return one_; }
    Elem To(const Nat& a) const;
    Nat From(const Elem& a) const;
    Nat Form(const Elem& a) const { return Nat::FromLimbs(a.data(), k_); }

    // An output element may be empty (default-constructed): it is sized first.
    void Mul(Elem& r, const Elem& a, const Elem& b) const { Mul(Sized(r), a.data(), b.data()); }
    void Sqr(Elem& r, const Elem& a) const { Sqr(Sized(r), a.data()); }
    void Add(Elem& r, const Elem& a, const Elem& b) const { Add(Sized(r), a.data(), b.data()); }
    void Sub(Elem& r, const Elem& a, const Elem& b) const { Sub(Sized(r), a.data(), b.data()); }
    void Neg(Elem& r, const Elem& a) const;
    void Pow(Elem& r, const Elem& base, const Nat& e) const;
    bool IsZero(const Elem& a) const;
    bool Equal(const Elem& a, const Elem& b) const { return CompareN(a.data(), b.data(), k_) == 0; }

    // The same on raw arrays of Limbs() limbs; r may be a or b.
    void Mul(Limb* r, const Limb* a, const Limb* b) const;
    void Sqr(Limb* r, const Limb* a) const;
    void Add(Limb* r, const Limb* a, const Limb* b) const;
    void Sub(Limb* r, const Limb* a, const Limb* b) const;
    // r[0..k) := REDC(t[0..2k)) for t < N R; t is overwritten.
    void Reduce(Limb* r, Limb* t) const;

private:
    Limb* Sized(Elem& r) const {
        if (r.size() != k_) r.resize(k_, 0);
        return r.data();
    }

    std::size_t k_;
    std::vector<Limb> n_;   // k limbs
    Limb inv_;              // -1/N mod 2^64
    Elem one_;              // R mod N
    Elem r2_;               // R^2 mod N
    Nat modulus_;
    // The product and square for short moduli, with the length fixed at
    // compile time (null where none serves the length).
    ScalarMontKernels fixed_;
    // N in 52-bit limbs for the lane products (empty below kLanes52MinLimbs
    // and where a fixed kernel serves).
    Radix52Modulus lanes_;
    // The lane form for a power or a single product, Off when the 64-bit path runs.
    Lanes52 LanesForm(bool power) const;
};

// Calls f(context) with a Mont64, Mont128 or MontN for the odd N >= 3 and
// returns what f returns.
template <class F>
decltype(auto) ForModulus(const Nat& n, F&& f) {
    if (n.Size() <= 1) return f(Mont64(n));
    if (n.Size() == 2) return f(Mont128(n));
    return f(MontN(n));
}

// base^e mod m for any m >= 1 (odd m through Montgomery, even m by plain
// division).
Nat PowMod(const Nat& base, const Nat& e, const Nat& m);

}  // namespace modern
