// The Montgomery products in 52-bit limbs: the cutting into limbs and back,
// the lane loop on the instructions against its emulation, and the products
// of both forms against GMP for limb counts whose 64k bits are and are not
// a multiple of 52 (the last partial reduction), moduli at limb boundaries
// and operands 0, 1, N-1.
#include <gtest/gtest.h>

#include <vector>

#include "factor/modern/mont52.h"
#include "platform/cpu.h"
#include "platform/madd52.h"
#include "tests/modern/limb_support.h"
#include "tests/support/cpu_note.h"

namespace {

using modern::Lanes52;
using modern::Limb;
using modern::Nat;
using modern::Radix52Modulus;
using vtest::Mpz;
using vtest::ToMpz;

// A modulus of k limbs: random, all ones, or just above a limb boundary.
Nat ShapedModulus(vtest::Random& rng, std::size_t k) {
    switch (rng.Between(0, 3)) {
        case 0: return (Nat(1) << (64 * k)) - Nat(1);
        case 1: return (Nat(1) << (64 * (k - 1))) + Nat(2 * rng.Below(1000) + 1);
        default: return vtest::RandomOddModulus(rng, k);
    }
}

Nat AnyResidue(vtest::Random& rng, const Nat& n) {
    switch (rng.Between(0, 6)) {
        case 0: return Nat();
        case 1: return Nat(1);
        case 2: return n - Nat(1);
        default: return vtest::RandomNat(rng, n.Size()) % n;
    }
}

std::vector<Limb> Padded(const Nat& x, std::size_t k) {
    std::vector<Limb> limbs(k, 0);
    for (std::size_t i = 0; i < x.Size(); ++i) limbs[i] = x.Data()[i];
    return limbs;
}

// Limb counts: below and above a register of eight 52-bit limbs, the ones
// with 64k a multiple of 52 (k = 13, 26, 52, 260: no partial reduction) and
// their neighbours, and the largest.
const std::size_t kSizes[] = {7, 8, 9, 12, 13, 14, 16, 25, 26, 27, 33, 52, 53, 64, 100, 260, 261, modern::kMaxWorkLimbs};

std::vector<Lanes52> FormsToCheck() {
    std::vector<Lanes52> forms = {Lanes52::Emulated};
    if (platform::HasAvx512Ifma()) forms.push_back(Lanes52::Ifma);
    else testsupport::NotePathNotRun("IFMA lanes", "this processor has no AVX-512 IFMA: the emulated lanes alone run");
    return forms;
}

TEST(Lanes52, CuttingIntoLimbsAndBack) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (std::size_t k : kSizes) {
        const Nat n = vtest::RandomOddModulus(rng, k);
        const Radix52Modulus modulus(n.Data(), k);
        ASSERT_EQ(modulus.Lanes() % 8, 0u);
        ASSERT_GE(modulus.Lanes() * 52, 64 * k);
        for (int round = 0; round < 5; ++round) {
            const std::vector<Limb> a = vtest::RandomLimbs(rng, k, false);
            std::vector<std::uint64_t> cut(modulus.Lanes());
            modulus.ToRadix(cut.data(), a.data());
            for (std::uint64_t limb : cut) ASSERT_LT(limb, std::uint64_t{1} << 52);
            // The 52-bit limbs are the same number: sum cut_j 2^(52 j) through GMP.
            Mpz fromCut, piece;
            for (std::size_t j = cut.size(); j-- > 0;) {
                mpz_mul_2exp(fromCut, fromCut, 52);
                mpz_add_ui(fromCut, fromCut, cut[j]);
            }
            ASSERT_EQ(fromCut, vtest::LimbsToMpz(a.data(), k)) << "k = " << k;
            std::vector<Limb> back(k);
            modulus.FromRadix(back.data(), cut.data());
            ASSERT_EQ(back, a) << "k = " << k;
        }
    }
}

// The loop on the instructions and on the emulation, on lanes that are not
// below 2^52 (as the accumulator's are), give the same lanes.
TEST(Lanes52, InstructionLoopMatchesEmulation) {
    if (!platform::HasAvx512Ifma()) GTEST_SKIP() << "this processor has no AVX-512 IFMA";
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (std::size_t vectors : {1u, 2u, 3u, 8u, 41u}) {
        const std::size_t lanes = 8 * vectors;
        std::vector<std::uint64_t> a(lanes), b(lanes), n(lanes), acc(lanes);
        for (std::size_t i = 0; i < lanes; ++i) {
            a[i] = rng.Engine()() & platform::Mask52;
            b[i] = rng.Engine()() & platform::Mask52;
            n[i] = rng.Engine()() & platform::Mask52;
            acc[i] = rng.Engine()() >> 8;
        }
        n[0] |= 1;
        std::vector<std::uint64_t> plain = acc, real = acc;
        const std::uint64_t k0 = rng.Engine()() & platform::Mask52;
        modern::Lanes52LoopEmulated(plain.data(), a.data(), b.data(), n.data(), lanes, vectors, k0);
        modern::Lanes52LoopIfma(real.data(), a.data(), b.data(), n.data(), lanes, vectors, k0);
        ASSERT_EQ(real, plain) << vectors << " registers";
    }
}

// r = a b / 2^(64k) mod N, fully reduced, r aliasing an input or not.
TEST(Lanes52, ProductsAgainstGmp) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (Lanes52 form : FormsToCheck()) {
        SCOPED_TRACE(modern::Lanes52Name(form));
        for (std::size_t k : kSizes) {
            SCOPED_TRACE("limbs " + std::to_string(k));
            const int moduli = k > 100 ? 2 : vtest::Cases(6) + 1;
            for (int m = 0; m < moduli; ++m) {
                const Nat n = ShapedModulus(rng, k);
                const Radix52Modulus modulus(n.Data(), k);
                const Mpz gn = ToMpz(n);
                Mpz rInverse, twoToThe;
                mpz_ui_pow_ui(twoToThe, 2, 64 * k);
                ASSERT_NE(mpz_invert(rInverse, twoToThe, gn), 0);
                for (int round = 0; round < 4; ++round) {
                    const Nat a = AnyResidue(rng, n), b = AnyResidue(rng, n);
                    std::vector<std::uint64_t> a52(modulus.Lanes()), b52(modulus.Lanes()), r52(modulus.Lanes());
                    modulus.ToRadix(a52.data(), Padded(a, k).data());
                    modulus.ToRadix(b52.data(), Padded(b, k).data());
                    Mpz want;
                    mpz_mul(want, ToMpz(a), ToMpz(b));
                    mpz_mul(want, want, rInverse);
                    mpz_mod(want, want, gn);
                    modulus.Mul(r52.data(), a52.data(), b52.data(), form);
                    std::vector<Limb> r(k);
                    modulus.FromRadix(r.data(), r52.data());
                    ASSERT_EQ(vtest::LimbsToMpz(r.data(), k), want)
                        << "N = " << n.ToDecimal() << "\n a = " << a.ToDecimal() << "\n b = " << b.ToDecimal();
                    // Into an input: a := a * a.
                    modulus.Mul(a52.data(), a52.data(), a52.data(), form);
                    modulus.FromRadix(r.data(), a52.data());
                    mpz_mul(want, ToMpz(a), ToMpz(a));
                    mpz_mul(want, want, rInverse);
                    mpz_mod(want, want, gn);
                    ASSERT_EQ(vtest::LimbsToMpz(r.data(), k), want) << "square in place, N = " << n.ToDecimal();
                }
            }
        }
    }
}

TEST(Lanes52, FormsGrantedByTheProcessor) {
    const Lanes52 before = modern::Lanes52InUse();
    EXPECT_TRUE(modern::UseLanes52(Lanes52::Emulated));
    EXPECT_EQ(modern::Lanes52InUse(), Lanes52::Emulated);
    EXPECT_EQ(modern::UseLanes52(Lanes52::Ifma), platform::HasAvx512Ifma());
    EXPECT_TRUE(modern::UseLanes52(Lanes52::Off));
    EXPECT_EQ(modern::Lanes52InUse(), Lanes52::Off);
    modern::UseLanes52(before);
    if (platform::SimdSwitchedOff() || !platform::HasAvx512Ifma())
        EXPECT_EQ(before, Lanes52::Off);
    else
        EXPECT_EQ(before, Lanes52::Ifma);
}

}  // namespace
