// Montgomery products in 52-bit limbs, for the 52-bit integer multiply-adds
// (vpmadd52luq/vpmadd52huq, AVX-512 IFMA) eight lanes at a time.
//
// The general Montgomery context (MontN) keeps its elements in 64-bit limbs
// with R = 2^(64k) for a modulus of k limbs. Where the processor has IFMA and
// the modulus is long, its products run here instead: the operands are cut
// into 52-bit limbs (the low 52 bits of each 64-bit lane), multiplied and
// reduced with the same R, and put back; a power keeps its operands in the
// 52-bit form from the first square to the last product, so the cutting is
// paid twice per power. Because R is the same, every element is bit for bit
// the one the 64-bit path would give.
//
// The lane algorithm runs in two forms with the same steps: on the real
// instructions, and on their plain C++ emulation (platform/madd52.h), which
// any machine can run, so the tests check the algorithm everywhere and the
// instruction where the processor has it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "factor/modern/limbs.h"

namespace modern {

// Which form of the 52-bit products runs: Off (the 64-bit limb path),
// Emulated (the lane algorithm in plain C++; for tests) or Ifma (the
// instructions). The choice at load is Ifma where the processor has it and
// VEXOLAN_NO_SIMD does not switch it off, Off elsewhere.
enum class Lanes52 { Off, Emulated, Ifma };
Lanes52 Lanes52InUse();
// Asks for a form; Ifma is granted only where the processor has it. Returns
// whether the form asked for is now in use (the form in use is unchanged
// when it is not).
bool UseLanes52(Lanes52 wanted);
const char* Lanes52Name(Lanes52 form);

// From this many 64-bit limbs up, MontN runs its powers in 52-bit limbs, and
// from kLanes52MulLimbs up its single products too (which pay the cutting
// each time), unless a straight-line kernel of montgomery_adx.h serves the
// length (with mulx/adcx/adox to 21 limbs: 1.5x faster than the lanes at 13
// to 20 limbs, even at 22). Below, the 64-bit products are faster: the lane
// loop's rounds wait on the scalar q of the round before, which short
// operands cannot hide. Measured on Zen 5 against the general 64-bit path
// (a power with an exponent as long as N: 1.0x at 12 limbs, 0.82x at 13,
// 0.52x at 32; a product: 0.94x at 20).
constexpr std::size_t kLanes52MinLimbs = 13;
constexpr std::size_t kLanes52MulLimbs = 20;

// 52-bit limbs of the largest element, rounded up to whole registers of eight.
constexpr std::size_t kMaxLanes52 = (kMaxWorkLimbs * 64 + 51) / 52 / 8 * 8 + 8;

// An odd modulus N of k 64-bit limbs cut into 52-bit limbs, with what the
// products need. Elements are arrays of Lanes() 52-bit limbs (each below
// 2^52, the lanes above the number zero).
class Radix52Modulus {
public:
    Radix52Modulus() = default;
    // n[0..k), odd, n[k-1] != 0, k <= kMaxWorkLimbs.
    Radix52Modulus(const Limb* n, std::size_t k);

    bool Empty() const { return k_ == 0; }
    std::size_t Lanes() const { return lanes_; }

    // out[0..Lanes()) := a[0..k) in 52-bit limbs.
    void ToRadix(std::uint64_t* out, const Limb* a) const;
    // out[0..k) := a[0..Lanes()) in 64-bit limbs (a below 2^(64k)).
    void FromRadix(Limb* out, const std::uint64_t* a) const;

    // r := a b / 2^(64k) mod N, fully reduced, for a, b < N in 52-bit limbs;
    // r may be a or b. `form` is Emulated or Ifma (Ifma only where the
    // processor has it).
    void Mul(std::uint64_t* r, const std::uint64_t* a, const std::uint64_t* b, Lanes52 form) const;

private:
    std::size_t k_ = 0;        // 64-bit limbs of N
    std::size_t steps_ = 0;    // whole 52-bit reduction steps: floor(64k / 52)
    unsigned tailBits_ = 0;    // the rest of 64k: 64k - 52 steps, below 52
    std::size_t lanes_ = 0;    // 52-bit limbs of an element, a multiple of 8
    std::uint64_t k0_ = 0;     // -1/N mod 2^52
    std::vector<std::uint64_t> n_;   // N in lanes_ 52-bit limbs
};

// The lane loop alone, for tests of the two forms against each other:
// `steps` rounds of acc := (acc + a b_i + q_i N) / 2^52 over `vectors`
// registers of eight lanes (acc, a, n have 8 * vectors lanes).
void Lanes52LoopEmulated(std::uint64_t* acc, const std::uint64_t* a, const std::uint64_t* b,
                         const std::uint64_t* n, std::size_t steps, std::size_t vectors, std::uint64_t k0);
void Lanes52LoopIfma(std::uint64_t* acc, const std::uint64_t* a, const std::uint64_t* b,
                     const std::uint64_t* n, std::size_t steps, std::size_t vectors, std::uint64_t k0);

}  // namespace modern
