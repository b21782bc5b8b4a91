// The short Montgomery kernels (montgomery_adx.h) against GMP, every length
// of each form's table, both forms: the plain one everywhere, the
// mulx/adcx/adox one where the processor has BMI2 and ADX (skipped with a
// message elsewhere). Moduli just below 2^(64k) (the top carry of the
// reduction and the final subtraction), just above 2^(64(k-1)) (a top limb
// of 1), all ones and random; operands 0, 1, N-1, N-2 and random; outputs on
// their inputs.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "factor/modern/montgomery.h"
#include "factor/modern/montgomery_adx.h"
#include "platform/cpu.h"
#include "tests/modern/limb_support.h"

namespace {

using modern::Limb;
using modern::Nat;
using vtest::Mpz;
using vtest::ToMpz;

Nat ShapedModulus(vtest::Random& rng, std::size_t k) {
    switch (rng.Between(0, 4)) {
        case 0: return (Nat(1) << (64 * k)) - Nat(2 * rng.Below(1000) + 1);
        case 1:
            if (k == 1) return Nat(3 + 2 * rng.Below(1000));
            return (Nat(1) << (64 * (k - 1))) + Nat(2 * rng.Below(1000) + 1);
        case 2: return (Nat(1) << (64 * k)) - Nat(1);
        default: return vtest::RandomOddModulus(rng, k);
    }
}

std::vector<Limb> Residue(vtest::Random& rng, const Nat& n) {
    Nat x;
    switch (rng.Between(0, 6)) {
        case 0: break;
        case 1: x = Nat(1); break;
        case 2: x = n - Nat(1); break;
        case 3: x = n - Nat(2); break;
        default: x = vtest::RandomNat(rng, n.Size()) % n;
    }
    std::vector<Limb> limbs(n.Size(), 0);
    for (std::size_t i = 0; i < x.Size(); ++i) limbs[i] = x.Data()[i];
    return limbs;
}

// a b / 2^(64k) mod N by GMP.
Mpz Redc(const std::vector<Limb>& a, const std::vector<Limb>& b, const Mpz& n, std::size_t k) {
    Mpz r, rInverse, radix;
    mpz_mul(r, vtest::LimbsToMpz(a.data(), k), vtest::LimbsToMpz(b.data(), k));
    mpz_set_ui(radix, 1);
    mpz_mul_2exp(radix, radix, 64 * k);
    mpz_invert(rInverse, radix, n);
    mpz_mul(r, r, rInverse);
    mpz_mod(r, r, n);
    return r;
}

void CheckKernels(vtest::Random& rng, std::size_t k, const modern::ScalarMontKernels& kernels) {
    ASSERT_NE(kernels.mul, nullptr);
    for (int m = 0; m < vtest::Cases(60); ++m) {
        const Nat n = ShapedModulus(rng, k);
        const Mpz gn = ToMpz(n);
        const Limb inv = modern::NegInverse64(n.Low64());
        for (int round = 0; round < 20; ++round) {
            const std::vector<Limb> a = Residue(rng, n), b = Residue(rng, n);
            std::vector<Limb> r(k);
            kernels.mul(r.data(), a.data(), b.data(), n.Data(), inv);
            ASSERT_EQ(vtest::LimbsToMpz(r.data(), k), Redc(a, b, gn, k))
                << "product, k = " << k << ", N = " << n.ToDecimal() << "\n a = "
                << Nat::FromLimbs(a.data(), k).ToDecimal() << "\n b = " << Nat::FromLimbs(b.data(), k).ToDecimal();
            kernels.sqr(r.data(), a.data(), n.Data(), inv);
            ASSERT_EQ(vtest::LimbsToMpz(r.data(), k), Redc(a, a, gn, k))
                << "square, k = " << k << ", N = " << n.ToDecimal() << "\n a = "
                << Nat::FromLimbs(a.data(), k).ToDecimal();
            // Outputs on inputs: a := a b, b := a b (the new a), a := a^2.
            std::vector<Limb> x = a, y = b;
            kernels.mul(x.data(), x.data(), y.data(), n.Data(), inv);
            ASSERT_EQ(vtest::LimbsToMpz(x.data(), k), Redc(a, b, gn, k)) << "r = a, k = " << k;
            kernels.mul(y.data(), x.data(), y.data(), n.Data(), inv);
            ASSERT_EQ(vtest::LimbsToMpz(y.data(), k), Redc(x, b, gn, k)) << "r = b, k = " << k;
            const std::vector<Limb> before = x;
            kernels.sqr(x.data(), x.data(), n.Data(), inv);
            ASSERT_EQ(vtest::LimbsToMpz(x.data(), k), Redc(before, before, gn, k)) << "square in place, k = " << k;
        }
    }
}

void CheckForm(bool adx) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (std::size_t k = 1; k <= (adx ? modern::kMaxScalarMontLimbs : modern::kMaxPlainMontLimbs); ++k)
        CheckKernels(rng, k, modern::ScalarMontKernelsFor(k, adx));
}

// The dedicated plain square at every length to a few beyond the table,
// also where the table takes the product a a instead.
template <std::size_t... Ks>
void CheckPlainSquares(vtest::Random& rng, std::index_sequence<Ks...>) {
    (CheckKernels(rng, Ks + 1, {modern::MontMulPlain<Ks + 1>, modern::MontSqrPlain<Ks + 1>}), ...);
}

TEST(ScalarMontgomery, PlainSquareAtEveryLength) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    CheckPlainSquares(rng, std::make_index_sequence<modern::kMaxPlainMontLimbs + 4>{});
}

TEST(ScalarMontgomery, PlainAgainstGmp) { CheckForm(false); }

TEST(ScalarMontgomery, AdxAgainstGmp) {
    if (!(platform::HasBmi2() && platform::HasAdx())) GTEST_SKIP() << "the processor has no BMI2 and ADX";
    CheckForm(true);
}

// The form in use follows the one switch of the ADX loops (UseAdx), which
// VEXOLAN_NO_SIMD sets to plain; each table ends where it says.
TEST(ScalarMontgomery, FormFollowsTheAdxSwitch) {
    const bool before = modern::AdxInUse();
    modern::UseAdx(false);
    EXPECT_FALSE(modern::ScalarMontAdx());
    EXPECT_EQ(modern::ScalarMontKernelsFor(4).mul, modern::ScalarMontKernelsFor(4, false).mul);
    EXPECT_EQ(modern::ScalarMontKernelsFor(0).mul, nullptr);
    EXPECT_EQ(modern::ScalarMontKernelsFor(modern::kMaxPlainMontLimbs + 1).mul, nullptr);
    EXPECT_EQ(modern::ScalarMontKernelsFor(modern::kMaxScalarMontLimbs + 1, true).mul, nullptr);
    modern::UseAdx(before);
}

}  // namespace
