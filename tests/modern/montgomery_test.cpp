// The Montgomery contexts against GMP: products, squares, sums, differences,
// negation and powers for random odd moduli of every limb count from 1 to 16
// and sampled counts up to the working capacity, with moduli just below and
// just above powers of 2^64, moduli of all-ones limbs, and operands near N.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "factor/modern/montgomery.h"
#include "platform/cpu.h"
#include "tests/modern/limb_support.h"

namespace {

using modern::Limb;
using modern::Nat;
using vtest::Mpz;
using vtest::ToMpz;

// A modulus of n limbs in one of the shapes that stress the final
// subtraction and the carries of the reduction.
Nat ShapedModulus(vtest::Random& rng, std::size_t n) {
    switch (rng.Between(0, 5)) {
        case 0: {  // 2^(64n) - small odd
            return (Nat(1) << (64 * n)) - Nat(2 * rng.Below(1000) + 1);
        }
        case 1: {  // 2^(64(n-1)) + small odd, just above a limb boundary
            if (n == 1) return Nat(3 + 2 * rng.Below(1000));
            return (Nat(1) << (64 * (n - 1))) + Nat(2 * rng.Below(1000) + 1);
        }
        case 2: {  // every limb all ones
            return (Nat(1) << (64 * n)) - Nat(1);
        }
        default:
            return vtest::RandomOddModulus(rng, n);
    }
}

// A residue below N: random, or one of 0, 1, N-1, N-2.
Nat AnyResidue(vtest::Random& rng, const Nat& n) {
    switch (rng.Between(0, 7)) {
        case 0: return Nat();
        case 1: return Nat(1);
        case 2: return n - Nat(1);
        case 3: return n - Nat(2);
        default: return vtest::RandomNat(rng, n.Size()) % n;
    }
}

// Checks every operation of the context on residues of N against GMP.
template <class Ctx>
void CheckContext(vtest::Random& rng, const Nat& n, int rounds) {
    const Ctx ctx(n);
    const Mpz gn = ToMpz(n);
    for (int round = 0; round < rounds; ++round) {
        const Nat a = AnyResidue(rng, n), b = AnyResidue(rng, n);
        const Mpz ga = ToMpz(a), gb = ToMpz(b);
        typename Ctx::Elem ma = ctx.To(a), mb = ctx.To(b), r = ctx.Zero();
        ASSERT_EQ(ctx.From(ma), a) << "round trip, N = " << n.ToDecimal();
        Mpz want;

        ctx.Mul(r, ma, mb);
        mpz_mul(want, ga, gb);
        mpz_mod(want, want, gn);
        ASSERT_EQ(ToMpz(ctx.From(r)), want) << "product, N = " << n.ToDecimal() << "\n a = " << a.ToDecimal()
                                            << "\n b = " << b.ToDecimal();
        ctx.Sqr(r, ma);
        mpz_mul(want, ga, ga);
        mpz_mod(want, want, gn);
        ASSERT_EQ(ToMpz(ctx.From(r)), want) << "square, N = " << n.ToDecimal();
        ctx.Add(r, ma, mb);
        mpz_add(want, ga, gb);
        mpz_mod(want, want, gn);
        ASSERT_EQ(ToMpz(ctx.From(r)), want) << "sum, N = " << n.ToDecimal();
        ctx.Sub(r, ma, mb);
        mpz_sub(want, ga, gb);
        mpz_mod(want, want, gn);
        ASSERT_EQ(ToMpz(ctx.From(r)), want) << "difference, N = " << n.ToDecimal();
        ctx.Neg(r, ma);
        mpz_neg(want, ga);
        mpz_mod(want, want, gn);
        ASSERT_EQ(ToMpz(ctx.From(r)), want) << "negation, N = " << n.ToDecimal();

        // The output is one of the inputs: a := a * b, then a := a * a.
        typename Ctx::Elem alias = ma;
        ctx.Mul(alias, alias, mb);
        mpz_mul(want, ga, gb);
        mpz_mod(want, want, gn);
        ASSERT_EQ(ToMpz(ctx.From(alias)), want) << "aliased product, N = " << n.ToDecimal();
        ctx.Mul(alias, alias, alias);
        mpz_mul(want, want, want);
        mpz_mod(want, want, gn);
        ASSERT_EQ(ToMpz(ctx.From(alias)), want) << "aliased square, N = " << n.ToDecimal();

        // Every form stays fully reduced, so equal residues have equal forms.
        ASSERT_TRUE(ctx.Form(r) < n);
        ASSERT_EQ(ctx.IsZero(ma), a.IsZero());
    }
    // One power per modulus, with an exponent about as long as N (short for
    // long N: the products are checked above, the power needs its windows).
    const Nat base = AnyResidue(rng, n);
    const std::size_t exponentLimbs = n.Size() <= 16 ? n.Size() + (rng.Chance(0.5) ? 0 : 1) : 3;
    const Nat e = vtest::RandomNat(rng, exponentLimbs);
    typename Ctx::Elem p = ctx.Zero();
    ctx.Pow(p, ctx.To(base), e);
    Mpz want;
    mpz_powm(want, ToMpz(base), ToMpz(e), gn);
    ASSERT_EQ(ToMpz(ctx.From(p)), want) << "power, N = " << n.ToDecimal() << " e = " << e.ToDecimal();
}

TEST(Montgomery, OneLimbAgainstGmp) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (int m = 0; m < vtest::Cases(2000); ++m) CheckContext<modern::Mont64>(rng, ShapedModulus(rng, 1), 10);
    // The smallest moduli and the largest.
    for (std::uint64_t n : {3ull, 5ull, 7ull, 9ull, 18446744073709551615ull, 18446744073709551557ull})
        CheckContext<modern::Mont64>(rng, Nat(n), 50);
}

TEST(Montgomery, TwoLimbsAgainstGmp) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (int m = 0; m < vtest::Cases(2000); ++m) CheckContext<modern::Mont128>(rng, ShapedModulus(rng, 2), 10);
    // The two-limb context also takes one-limb moduli.
    for (int m = 0; m < vtest::Cases(200); ++m) CheckContext<modern::Mont128>(rng, ShapedModulus(rng, 1), 10);
}

TEST(Montgomery, EveryLimbCountUpToSixteen) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (std::size_t n = 1; n <= 16; ++n)
        for (int m = 0; m < vtest::Cases(100); ++m) CheckContext<modern::MontN>(rng, ShapedModulus(rng, n), 5);
}

TEST(Montgomery, SampledLimbCountsUpToCapacity) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    std::vector<std::size_t> sizes = {17, 31, 32, 33, 52, 63, 64, 65, 100, 127, 128, 129, 260, 261, 400,
                                      modern::kMaxMontLimbs - 1, modern::kMaxMontLimbs};
    for (int extra = 0; extra < 6; ++extra) sizes.push_back(17 + rng.Below(modern::kMaxMontLimbs - 17));
    for (std::size_t n : sizes) {
        SCOPED_TRACE("limbs " + std::to_string(n));
        const int moduli = n > 200 ? 1 : vtest::Cases(8) + 1;
        for (int m = 0; m < moduli; ++m) CheckContext<modern::MontN>(rng, ShapedModulus(rng, n), n > 200 ? 2 : 4);
    }
}

// Both forms of the multiply-accumulate loop (where the processor has the
// fast one): the same checks with the plain loop forced.
TEST(Montgomery, PlainLoopAgainstGmp) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    const bool adx = modern::AdxInUse();
    modern::UseAdx(false);
    for (std::size_t n : {1, 2, 3, 7, 9, 13, 33, 52, 70})
        for (int m = 0; m < vtest::Cases(10) + 1; ++m) CheckContext<modern::MontN>(rng, ShapedModulus(rng, n), 5);
    modern::UseAdx(adx);
}

// The general context on each form of its long products: 64-bit limbs, the
// 52-bit lane algorithm emulated, and on the IFMA instructions where the
// processor has them; sizes from where the lanes take over to the capacity,
// with powers (which stay in 52-bit limbs throughout).
TEST(Montgomery, EveryLaneFormAgainstGmp) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    const modern::Lanes52 before = modern::Lanes52InUse();
    for (modern::Lanes52 form : {modern::Lanes52::Off, modern::Lanes52::Emulated, modern::Lanes52::Ifma}) {
        if (!modern::UseLanes52(form)) {
            std::printf("[  NOTE    ] %s not on this processor\n", modern::Lanes52Name(form));
            continue;
        }
        SCOPED_TRACE(modern::Lanes52Name(form));
        for (std::size_t n : {modern::kLanes52MinLimbs - 1, modern::kLanes52MinLimbs, modern::kLanes52MulLimbs - 1,
                              modern::kLanes52MulLimbs, std::size_t{26}, std::size_t{52}, std::size_t{77},
                              std::size_t{260}})
            for (int m = 0; m < (n > 100 ? 1 : vtest::Cases(4) + 1); ++m)
                CheckContext<modern::MontN>(rng, ShapedModulus(rng, n), n > 100 ? 2 : 4);
    }
    modern::UseLanes52(before);
    if (platform::HasAvx512Ifma() && !platform::SimdSwitchedOff()) {
        EXPECT_EQ(before, modern::Lanes52::Ifma) << "the processor has IFMA: the long products should use it";
    }
}

// Generic code declares its temporaries empty and lets the first operation
// fill them; the general context sizes such an output itself.
TEST(Montgomery, EmptyOutputsOfTheGeneralContext) {
    const Nat n = (Nat(1) << 200) - Nat(1);
    const modern::MontN ctx(n);
    const modern::MontN::Elem three = ctx.To(Nat(3)), five = ctx.To(Nat(5));
    struct Case {
        const char* name;
        void (*apply)(const modern::MontN&, modern::MontN::Elem&, const modern::MontN::Elem&,
                      const modern::MontN::Elem&);
        std::uint64_t want;
    };
    const Case cases[] = {
        {"product", [](const auto& c, auto& r, const auto& a, const auto& b) { c.Mul(r, a, b); }, 15},
        {"square", [](const auto& c, auto& r, const auto& a, const auto&) { c.Sqr(r, a); }, 9},
        {"sum", [](const auto& c, auto& r, const auto& a, const auto& b) { c.Add(r, a, b); }, 8},
        {"difference", [](const auto& c, auto& r, const auto& a, const auto& b) { c.Sub(r, b, a); }, 2},
        {"power", [](const auto& c, auto& r, const auto& a, const auto&) { c.Pow(r, a, Nat(4)); }, 81},
    };
    for (const Case& c : cases) {
        modern::MontN::Elem r;
        c.apply(ctx, r, three, five);
        ASSERT_EQ(r.size(), ctx.Limbs()) << c.name;
        EXPECT_EQ(ctx.From(r), Nat(c.want)) << c.name;
    }
    modern::MontN::Elem negated;
    ctx.Neg(negated, three);
    EXPECT_EQ(ctx.From(negated), n - Nat(3));
}

// The capacity of the program's numbers (10,003 decimal digits) fits the
// general context.
TEST(Montgomery, WorkingCapacityFits) {
    const Nat largest = Nat::Pow(Nat(10), 10003) - Nat(1);
    EXPECT_LE(largest.Size(), modern::kMaxMontLimbs);
    const modern::MontN ctx(largest);
    modern::MontN::Elem x = ctx.To(Nat(10)), r = ctx.Zero();
    ctx.Mul(r, x, x);
    EXPECT_EQ(ctx.From(r), Nat(100));
}

TEST(Montgomery, PowersOfEveryShape) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    struct Exponents {
        const char* name;
        Nat e;
    };
    const Nat n = vtest::RandomOddModulus(rng, 5);
    const Exponents cases[] = {
        {"zero", Nat()},
        {"one", Nat(1)},
        {"two", Nat(2)},
        {"all ones", (Nat(1) << 300) - Nat(1)},
        {"a power of two", Nat(1) << 257},
        {"sparse", (Nat(1) << 400) + Nat(1)},
        {"random", vtest::RandomNat(rng, 9)},
    };
    const modern::Mont64 m64(vtest::RandomOddModulus(rng, 1));
    const modern::Mont128 m128(vtest::RandomOddModulus(rng, 2));
    const modern::MontN mn(n);
    for (const Exponents& c : cases) {
        SCOPED_TRACE(c.name);
        const Nat base = vtest::RandomNat(rng, 6);
        Mpz want;
        mpz_powm(want, ToMpz(base), ToMpz(c.e), ToMpz(m64.Modulus()));
        EXPECT_EQ(ToMpz(m64.From(m64.Pow(m64.To(base), c.e))), want);
        mpz_powm(want, ToMpz(base), ToMpz(c.e), ToMpz(m128.Modulus()));
        EXPECT_EQ(ToMpz(m128.From(m128.Pow(m128.To(base), c.e))), want);
        modern::MontN::Elem r;
        mn.Pow(r, mn.To(base), c.e);
        mpz_powm(want, ToMpz(base), ToMpz(c.e), ToMpz(n));
        EXPECT_EQ(ToMpz(mn.From(r)), want);
    }
}

TEST(Montgomery, PowModForAnyModulus) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (int round = 0; round < vtest::Cases(400); ++round) {
        Nat m = vtest::RandomNat(rng, 1 + rng.Below(6));
        if (rng.Chance(0.3)) m = m << (1 + rng.Below(70));  // even moduli too
        const Nat base = vtest::RandomNat(rng, 1 + rng.Below(8));
        const Nat e = vtest::RandomNat(rng, 1 + rng.Below(3));
        Mpz want;
        mpz_powm(want, ToMpz(base), ToMpz(e), ToMpz(m));
        ASSERT_EQ(ToMpz(modern::PowMod(base, e, m)), want) << m.ToDecimal();
    }
    EXPECT_EQ(modern::PowMod(Nat(5), Nat(3), Nat(1)), Nat());
    EXPECT_EQ(modern::PowMod(Nat(5), Nat(), Nat(7)), Nat(1));
    for (std::uint64_t n : {1ull, 2ull, 3ull, 1ull << 40, 18446744073709551615ull}) {
        const std::uint64_t a = 0x123456789abcdefull, e = 0xfedcba987ull;
        Mpz want;
        mpz_powm(want, Mpz(static_cast<long>(a)), Mpz(static_cast<long>(e)), ToMpz(Nat(n)));
        EXPECT_EQ(modern::PowMod64(a, e, n), mpz_get_ui(want)) << n;
    }
}

TEST(Montgomery, NegatedInverse) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (int round = 0; round < vtest::Cases(10000); ++round) {
        const std::uint64_t n = rng.Engine()() | 1;
        ASSERT_EQ(n * modern::NegInverse64(n), ~std::uint64_t{0}) << n;  // n (-1/n) = -1
    }
}

}  // namespace
