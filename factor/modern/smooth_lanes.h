// The residues of a number by many divisors below 2^52 at once, through
// exact division (Hensel) in 52-bit limbs, eight divisors per register with
// the 52-bit multiply-adds of AVX-512 IFMA, for the smooth part's search
// where the processor has them (smooth.cpp).
//
// N is cut into 52-bit limbs L_0 .. L_(m-1). For an odd divisor d < 2^52
// with v = d^-1 mod 2^52, each limb from the bottom takes x = L_i - c (a
// borrow b when negative, x then read mod 2^52), q = x v mod 2^52 (the low
// product) and h = floor(q d / 2^52) (the high product), so that
// q d = x + h 2^52 with h < d, and c := h + b <= d. At the end
//     N - (sum q_i 2^(52 i)) d = -c 2^(52 m),
// so N = -c 2^(52 m) (mod d), and for a prime p dividing d, p divides N
// exactly when p divides c (p is odd, prime to 2). No quotient is kept.
//
// The inverse comes from Newton's iteration v := v (2 - d v) mod 2^52 on
// the low products, from v = 3d xor 2, which is right to five bits for odd
// d: four steps give 80 >= 52 bits.
//
// The lane algorithm runs on the instructions and on their plain C++
// emulation (platform/madd52.h), lane by lane, so it is tested everywhere.
#pragma once
#include <cstddef>
#include <cstdint>

#include "factor/modern/limbs.h"
#include "factor/modern/limbs52.h"
#include "factor/modern/mont52.h"

namespace modern {

// residues[j] := the c above for N (limbs52[0..m)) and the odd divisor
// 1 < divisors[j] < 2^52; form is Emulated or Ifma (Ifma only where the
// processor has it). The inverses are formed in the lanes, by the same
// iteration on the low products.
void Hensel52Residues(const std::uint64_t* limbs52, std::size_t m, const std::uint64_t* divisors,
                      std::size_t count, std::uint64_t* residues, Lanes52 form);

}  // namespace modern
