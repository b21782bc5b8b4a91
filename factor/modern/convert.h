// The one seam between the two arithmetics: the program's numbers (MPNat,
// MPInt: base-10,000,000 digits, least significant first) and the modern
// methods' naturals (Nat: 64-bit limbs). Every conversion between them goes
// through the two kernels here, whatever face it wears elsewhere
// (Nat::FromMP and Nat::ToMP, the engine's ToU64 and SetU64, the trial
// division's ToLimbs64, the plain decimal text of a number).
//
// Digits to limbs: Horner's rule in steps of two digits, most significant
// first, each step one pass over the limbs so far,
//     L := L * 10^14 + (d[i] * 10^7 + d[i-1]),
// with the carry of each limb's 128-bit product taken into the next (a limb
// times 10^14 plus a carry below 10^14 stays below 2^128). A number of odd
// length takes its top digit alone first (L := d[len-1]). Since 10^7 < 2^24,
// len digits need at most 24 len bits: LimbsForDigits(len) limbs.
//
// Limbs to digits: the limbs are divided by 10^14 again and again, in place;
// each remainder r gives the two digits r mod 10^7 and r div 10^7, least
// significant first, until the quotient is zero. 2^64 < 10^(7 * 2.76), so n
// limbs need at most 2.76 n + 1 digits, and DigitsForLimbs(n) leaves room
// for the pair written last.
//
// Both are quadratic in the length, which for the program's numbers (at most
// 1,429 digits, 556 limbs) costs well under a millisecond.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "arith/number.h"
#include "factor/modern/limbs.h"

namespace modern {

// Room the kernels need.
constexpr std::size_t LimbsForDigits(int len) { return static_cast<std::size_t>(len) * 24 / 64 + 2; }
constexpr std::size_t DigitsForLimbs(std::size_t n) { return n * 14 / 5 + 3; }

// limbs := the value of digits[0..len) (len >= 1); returns the number of
// limbs written, at least 1 (zero is one zero limb), the top one not zero
// otherwise. limbs must hold LimbsForDigits(len) and not overlap digits.
std::size_t ClassicDigitsToLimbs(const Digit* digits, int len, Limb* limbs);

// digits := the value of limbs[0..n); returns the number of digits, at least
// 1, the top one not zero unless the value is zero. The limbs are the working
// space of the division: they are left zero. digits must hold
// DigitsForLimbs(n) and not overlap the limbs.
int LimbsToClassicDigits(Limb* limbs, std::size_t n, Digit* digits);

// |x| as a Nat.
Nat NatFromClassic(const MPNat& x);
// x := v (not negative); false, x unchanged, when v has more than x.cap digits.
bool NatToClassic(const Nat& v, MPInt& x);

// |x| for |x| <= 2^64 - 1 (above it, the value mod 2^64).
std::uint64_t ClassicToU64(const MPNat& x);
// x := v, not negative (cut to x.cap digits should x be that short).
void ClassicSetU64(MPInt& x, std::uint64_t v);

// The plain decimal figures of |x|: no sign, no grouping, "0" for zero.
std::string ClassicPlainDecimal(const MPNat& x);

}  // namespace modern
