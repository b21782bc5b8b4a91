// Nat: a natural number that owns its 64-bit limbs, for the modern methods.
//
// A vector of limbs kept normalized (no zero limb at the top; zero is the
// empty vector), with the everyday operators, division, gcd, integer square
// root, and the conversions to and from the program's base-10,000,000
// numbers and decimal text. The arithmetic itself is the limb kernels'
// (limbs.h).
#pragma once
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arith/number.h"
#include "factor/modern/limbs.h"

namespace modern {

// ---------------------------------------------------------------------------
// Nat: a natural number that owns its limbs.
// ---------------------------------------------------------------------------
class Nat {
public:
    Nat() = default;                       // zero
    Nat(std::uint64_t value);              // NOLINT: implicit from a machine integer
    static Nat FromLimbs(const Limb* limbs, std::size_t n);
    static Nat FromU128(DLimb value);
    // Decimal figures only (no sign, no grouping); nullopt on anything else or empty text.
    static std::optional<Nat> FromDecimal(std::string_view figures);
    // |x| of a base-10,000,000 number (this and ToMP are defined with the
    // other conversions between the arithmetics, in convert.cpp).
    static Nat FromMP(const MPNat& x);

    // The plain decimal figures ("0" for zero).
    std::string ToDecimal() const;
    // x := this value (positive); false, x unchanged, when it does not fit x.cap digits.
    bool ToMP(MPInt& x) const;

    std::size_t Size() const { return limbs_.size(); }   // limbs, 0 for zero
    const Limb* Data() const { return limbs_.data(); }
    Limb LimbAt(std::size_t i) const { return i < limbs_.size() ? limbs_[i] : 0; }
    const std::vector<Limb>& Limbs() const { return limbs_; }

    bool IsZero() const { return limbs_.empty(); }
    bool IsOne() const { return limbs_.size() == 1 && limbs_[0] == 1; }
    bool IsOdd() const { return !limbs_.empty() && (limbs_[0] & 1) != 0; }
    bool IsEven() const { return !IsOdd(); }
    bool FitsU64() const { return limbs_.size() <= 1; }
    bool FitsU128() const { return limbs_.size() <= 2; }
    std::uint64_t Low64() const { return limbs_.empty() ? 0 : limbs_[0]; }
    DLimb Low128() const;
    std::size_t BitLength() const;          // 0 for zero
    bool Bit(std::size_t i) const;
    std::size_t TrailingZeros() const;      // 0 for zero

    friend Nat operator+(const Nat& a, const Nat& b);
    friend Nat operator-(const Nat& a, const Nat& b);   // a >= b, else zero
    friend Nat operator*(const Nat& a, const Nat& b);
    friend Nat operator/(const Nat& a, const Nat& b);   // b != 0
    friend Nat operator%(const Nat& a, const Nat& b);   // b != 0
    friend Nat operator<<(const Nat& a, std::size_t bits);
    friend Nat operator>>(const Nat& a, std::size_t bits);
    Nat& operator+=(const Nat& b);
    Nat& operator-=(const Nat& b);
    Nat& operator*=(const Nat& b);
    Nat& operator/=(const Nat& b);
    Nat& operator%=(const Nat& b);
    Nat& operator<<=(std::size_t bits);
    Nat& operator>>=(std::size_t bits);

    friend bool operator==(const Nat& a, const Nat& b) { return a.limbs_ == b.limbs_; }
    friend std::strong_ordering operator<=>(const Nat& a, const Nat& b);

    // q := a / b, r := a mod b; b != 0. q and r may be a or b.
    static void DivMod(const Nat& a, const Nat& b, Nat& q, Nat& r);
    // q := a / d, returns a mod d; d != 0.
    static Limb DivModLimb(const Nat& a, Limb d, Nat& q);
    Limb ModLimb(Limb d) const;               // d != 0

    static Nat Gcd(Nat a, Nat b);
    static Nat Pow(const Nat& base, std::uint64_t exponent);
    // floor(sqrt(a)).
    static Nat Isqrt(const Nat& a);
    // True when a is a square; root (when not null) receives floor(sqrt(a)) either way.
    static bool IsSquare(const Nat& a, Nat* root = nullptr);

    // Direct access for code that fills the limbs itself: Resize then write,
    // then Normalize.
    void Resize(std::size_t n) { limbs_.resize(n, 0); }
    Limb* MutableData() { return limbs_.data(); }
    void Normalize();

private:
    std::vector<Limb> limbs_;
};

// Small-number helpers on one limb.
Limb GcdLimb(Limb a, Limb b);
// floor(sqrt(a)) for a 64-bit a.
Limb IsqrtLimb(Limb a);
// floor(sqrt(a)) for a 128-bit a.
Limb IsqrtU128(DLimb a);

}  // namespace modern
