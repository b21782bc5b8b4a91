// The one seam between the program's numbers and Nat, against GMP: both
// kernels and every face over them (Nat::FromMP, Nat::ToMP, the trial
// division's limbs, the 64-bit values, the plain decimal text), on random
// numbers of every length up to the working capacity in every digit pattern
// (runs of 9,999,999 and of 0 make the carries run through every limb),
// random limb arrays whose top limbs are all ones or zeros, and the edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "factor/kernels/trialdiv.h"
#include "factor/modern/convert.h"
#include "factor/state.h"
#include "tests/modern/limb_support.h"
#include "tests/support/gmp_convert.h"

namespace {

using modern::Limb;
using modern::Nat;
using vtest::Mpz;

TEST(ClassicToNat, EveryLengthAndPatternAgainstGmp) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    MPInt x(kWorkCapacity);
    for (int c = 0; c < vtest::Cases(3000); ++c) {
        const int len = rng.Length(kWorkCapacity);
        rng.Fill(x, len);
        const Mpz magnitude = [&] {
            Mpz v = vtest::ToMpz(x);
            mpz_abs(v, v);
            return v;
        }();
        // The kernel, with a guard limb past the room it may use.
        std::vector<Limb> limbs(modern::LimbsForDigits(x.len) + 1, 0x5a5a5a5a5a5a5a5aull);
        const std::size_t count = modern::ClassicDigitsToLimbs(x.digits, x.len, limbs.data());
        ASSERT_GE(count, 1u);
        ASSERT_LE(count, modern::LimbsForDigits(x.len));
        ASSERT_EQ(limbs[modern::LimbsForDigits(x.len)], 0x5a5a5a5a5a5a5a5aull) << "wrote past its room";
        ASSERT_TRUE(count == 1 || limbs[count - 1] != 0) << "top limb zero, len " << x.len;
        ASSERT_EQ(vtest::LimbsToMpz(limbs.data(), count), magnitude) << "len " << x.len;
        // The faces: Nat, and the trial division's limbs.
        ASSERT_EQ(vtest::ToMpz(modern::NatFromClassic(x)), magnitude);
        ASSERT_EQ(vtest::ToMpz(Nat::FromMP(x)), magnitude);
        std::vector<std::uint64_t> trial(static_cast<std::size_t>(factor_kernels::LimbsFor(x.len)));
        const int trialCount = factor_kernels::ToLimbs64(x.digits, x.len, trial.data());
        ASSERT_EQ(static_cast<std::size_t>(trialCount), count);
        ASSERT_EQ(vtest::LimbsToMpz(trial.data(), count), magnitude);
        // The decimal text.
        ASSERT_EQ(modern::ClassicPlainDecimal(x), magnitude.Decimal());
    }
}

TEST(NatToClassic, RandomLimbsAgainstGmp) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    MPInt x(kWorkCapacity);
    for (int c = 0; c < vtest::Cases(3000); ++c) {
        // Up to the working capacity's 556 limbs, now and then past it.
        const std::size_t n = rng.Chance(0.5) ? 1 + rng.Below(8) : 1 + rng.Below(560);
        std::vector<Limb> limbs = vtest::RandomLimbs(rng, n, rng.Chance(0.8));
        if (rng.Chance(0.2))
            for (std::size_t i = n / 2; i < n; ++i) limbs[i] = rng.Chance(0.5) ? ~Limb{0} : 0;
        const Mpz want = vtest::LimbsToMpz(limbs.data(), n);
        // The kernel, with guard digits.
        std::vector<Limb> work = limbs;
        std::vector<Digit> digits(modern::DigitsForLimbs(n) + 1, 4242);
        const int len = modern::LimbsToClassicDigits(work.data(), n, digits.data());
        ASSERT_GE(len, 1);
        ASSERT_EQ(digits[modern::DigitsForLimbs(n)], 4242u) << "wrote past its room";
        for (Limb w : work) ASSERT_EQ(w, 0u) << "the working limbs are left zero";
        ASSERT_EQ(std::vector<Digit>(digits.begin(), digits.begin() + len), vtest::DigitsOf(want));
        // The face, which refuses what does not fit and leaves x as it was.
        vtest::Set(x, "-12345");
        const Nat v = Nat::FromLimbs(limbs.data(), n);
        const bool fits = vtest::DigitsOf(want).size() <= static_cast<std::size_t>(x.cap);
        ASSERT_EQ(v.ToMP(x), fits);
        if (fits) {
            ASSERT_TRUE(vtest::Equals(x, want));
        } else {
            ASSERT_EQ(vtest::Dec(x), "-12345");
        }
        MPInt y(kWorkCapacity);
        if (fits) {
            ASSERT_TRUE(modern::NatToClassic(v, y));
            ASSERT_EQ(vtest::ToMpz(modern::NatFromClassic(y)), want) << "there and back";
        }
    }
}

// The values where a step's carry or a pair's split matters.
TEST(ClassicNatSeam, Edges) {
    const char* const values[] = {
        "0", "1", "9999999", "10000000", "99999999999999", "100000000000000",
        "18446744073709551615", "18446744073709551616",                                      // 2^64 - 1, 2^64
        "340282366920938463463374607431768211455", "340282366920938463463374607431768211456",  // 2^128 - 1, 2^128
        "100000000000000000000000000000000000000000",                                      // 10^41, odd digit count
    };
    MPInt x(kWorkCapacity), back(kWorkCapacity);
    for (const char* value : values) {
        SCOPED_TRACE(value);
        vtest::Set(x, value);
        const Nat v = modern::NatFromClassic(x);
        EXPECT_EQ(v.ToDecimal(), value);
        ASSERT_TRUE(modern::NatToClassic(v, back));
        EXPECT_TRUE(vtest::Equals(back, Mpz(value)));
        EXPECT_EQ(modern::ClassicPlainDecimal(x), value);
    }
    // Zero is the empty Nat, and comes back as one zero digit.
    vtest::Set(x, "0");
    EXPECT_TRUE(modern::NatFromClassic(x).IsZero());
    ASSERT_TRUE(modern::NatToClassic(Nat(), back));
    EXPECT_EQ(back.len, 1);
    EXPECT_EQ(back.digits[0], 0u);
    // A negative number gives its magnitude.
    vtest::Set(x, "-123456789012345678901");
    EXPECT_EQ(modern::NatFromClassic(x).ToDecimal(), "123456789012345678901");
    EXPECT_EQ(modern::ClassicPlainDecimal(x), "123456789012345678901");
}

TEST(ClassicNatSeam, SixtyFourBitValuesAgainstGmp) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    MPInt x(kWorkCapacity);
    for (int c = 0; c < vtest::Cases(20000); ++c) {
        const int bits = 1 + static_cast<int>(rng.Below(64));
        const std::uint64_t value = rng.Engine()() >> (64 - bits);
        vtest::Set(x, "-7");  // a sign and digits to be replaced
        SetU64(x, value);
        Mpz want;
        mpz_set_ui(want, value);
        ASSERT_TRUE(vtest::Equals(x, want)) << value;
        ASSERT_EQ(ToU64(x), value);
        ASSERT_EQ(modern::NatFromClassic(x), Nat(value));
    }
    SetU64(x, ~std::uint64_t{0});
    EXPECT_EQ(x.len, 3);
    EXPECT_EQ(ToU64(x), ~std::uint64_t{0});
}

}  // namespace
