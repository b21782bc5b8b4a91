// Naturals on 64-bit limbs for the modern methods.
//
// Two layers. The kernels work on raw limb arrays (pointer and length, least
// significant limb first), never allocate, and say at their declaration which
// operands may overlap. Nat is a small owning number on top of them: a vector
// of limbs kept normalized (no zero limb at the top; zero is the empty
// vector), with the everyday operators, division, gcd, integer square root,
// and the conversions to and from the program's base-10,000,000 numbers and
// decimal text.
//
// Products go schoolbook below kKaratsubaLimbs limbs and Karatsuba above it;
// squares have their own path (each cross product formed once, then doubled).
// Division is the classic normalized long division (divisor shifted so its top
// bit is set, one 128-by-64 quotient estimate per limb, at most two
// corrections).
#pragma once
#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arith/number.h"

namespace modern {

using Limb = std::uint64_t;
using DLimb = unsigned __int128;

constexpr int kLimbBits = 64;

// Limbs of a number of the program's working capacity (10,003 decimal
// digits) and a little room for a product's intermediate forms.
constexpr std::size_t kMaxWorkLimbs = 521;

// Above this many limbs (both operands) products use Karatsuba.
constexpr std::size_t kKaratsubaLimbs = 32;

// ---------------------------------------------------------------------------
// Kernels. Unless stated otherwise n >= 1 and r may be the same array as any
// input (exactly the same start, not a partial overlap).
// ---------------------------------------------------------------------------

// r[0..n) := a + b, returns the carry (0 or 1).
Limb AddN(Limb* r, const Limb* a, const Limb* b, std::size_t n);
// r[0..an) := a[0..an) + b[0..bn), an >= bn >= 0; returns the carry.
Limb Add(Limb* r, const Limb* a, std::size_t an, const Limb* b, std::size_t bn);
// r[0..n) := a + b (one limb), returns the carry.
Limb AddLimb(Limb* r, const Limb* a, std::size_t n, Limb b);
// r[0..n) := a - b, returns the borrow (0 or 1).
Limb SubN(Limb* r, const Limb* a, const Limb* b, std::size_t n);
// r[0..an) := a[0..an) - b[0..bn), an >= bn >= 0; returns the borrow.
Limb Sub(Limb* r, const Limb* a, std::size_t an, const Limb* b, std::size_t bn);
// r[0..n) := a - b (one limb), returns the borrow.
Limb SubLimb(Limb* r, const Limb* a, std::size_t n, Limb b);

// The multiply-accumulate loops have a second form on processors with the
// BMI2 and ADX instructions (two independent carry chains); the choice is
// made once, on first use, and the environment variable VEXOLAN_NO_SIMD
// keeps the plain form. Tests call UseAdx to run both forms in one program.
bool AdxInUse();
// Asks for the ADX form (granted only where the processor has it) or the
// plain one; returns whether the ADX form is now in use.
bool UseAdx(bool wanted);

// r[0..n) := a * b (one limb), returns the high limb.
Limb MulLimb(Limb* r, const Limb* a, std::size_t n, Limb b);
// r[0..n) += a * b, returns the carry limb. r and a must not overlap.
Limb AddMulLimb(Limb* r, const Limb* a, std::size_t n, Limb b);
// r[0..n) -= a * b, returns the borrow limb. r and a must not overlap.
Limb SubMulLimb(Limb* r, const Limb* a, std::size_t n, Limb b);

// r[0..an+bn) := a * b, an >= 1, bn >= 1 (either order). r overlaps neither input.
void Mul(Limb* r, const Limb* a, std::size_t an, const Limb* b, std::size_t bn);
// r[0..2n) := a * a. r does not overlap a.
void Sqr(Limb* r, const Limb* a, std::size_t n);

// Sign of a - b over n limbs each (n may be 0).
int CompareN(const Limb* a, const Limb* b, std::size_t n);
// Sign of a[0..an) - b[0..bn), both normalized (no zero top limb) or of any
// form: top zero limbs are skipped.
int Compare(const Limb* a, std::size_t an, const Limb* b, std::size_t bn);
// Length without the zero limbs at the top (0 for an all-zero array).
std::size_t Normalized(const Limb* a, std::size_t n);

// r[0..n) := a << shift, 0 < shift < 64; returns the bits shifted out.
// r may be a or above it (r >= a).
Limb ShiftLeft(Limb* r, const Limb* a, std::size_t n, unsigned shift);
// r[0..n) := a >> shift, 0 < shift < 64; returns the bits shifted out (at
// the top of the limb). r may be a or below it (r <= a).
Limb ShiftRight(Limb* r, const Limb* a, std::size_t n, unsigned shift);

// q[0..n) := a / d, returns a mod d; d != 0. q may be a.
Limb DivLimb(Limb* q, const Limb* a, std::size_t n, Limb d);
// a mod d, d != 0.
Limb ModLimb(const Limb* a, std::size_t n, Limb d);
// q[0..an-dn+1) := a / d, r[0..dn) := a mod d; an >= dn >= 1, d[dn-1] != 0.
// q and r overlap neither each other nor the inputs; q may be null when only
// the remainder is wanted.
void DivMod(Limb* q, Limb* r, const Limb* a, std::size_t an, const Limb* d, std::size_t dn);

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
    // |x| of a base-10,000,000 number (these two are defined with the other
    // conversions, in convert.cpp).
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
