// Kernels on 64-bit limbs for the modern methods.
//
// Two layers. The kernels here work on raw limb arrays (pointer and length,
// least significant limb first), never allocate, and say at their declaration
// which operands may overlap. Nat (nat.h) is a small owning number on top of
// them.
//
// Products go schoolbook below kKaratsubaLimbs limbs and Karatsuba above it;
// squares have their own path (each cross product formed once, then doubled).
// Division is the classic normalized long division (divisor shifted so its top
// bit is set, one 128-by-64 quotient estimate per limb, at most two
// corrections).
#pragma once
#include <cstddef>
#include <cstdint>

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

}  // namespace modern

// The number object on these kernels; every includer of the kernels has it too.
#include "factor/modern/nat.h"
