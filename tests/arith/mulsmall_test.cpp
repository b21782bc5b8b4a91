// Multiplication by one small value: the in-place digit step with its carry,
// the signed product with its overflow warning, and a differential test
// against GMP with Self as the operand.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "arith/arith.h"
#include "tests/support/channel_capture.h"
#include "tests/support/gmp_convert.h"

namespace {

using vtest::CaptureTest;
using vtest::Mpz;

using vtest::Dec;
using vtest::Set;

// Digits are listed lowest first. Multiplying 9999999 by 10 gives 99999990, which leaves 9999990
// and carries 9: with a second slot free the 9 becomes a new top digit and the reported carry is
// 0, while at capacity 1 it is handed back to the caller.
TEST(MulDigitCarry, NewTopDigitWhileThereIsRoomElseCarryOut) {
    struct Case { int cap; float m; std::vector<Digit> before; std::vector<Digit> after; float carry; };
    const Case cases[] = {
        {2, 10.0f, {9999999}, {9999990, 9}, 0.0f},
        {1, 10.0f, {9999999}, {9999990}, 9.0f},
        {1, -10.0f, {9999999}, {9999990}, 9.0f},            // the multiplier's magnitude
        {3, 2.0f, {5000000, 9999999}, {0, 9999999, 1}, 0.0f},
        {3, 5000000.0f, {9999999, 9999999, 9999999}, {5000000, 9999999, 9999999}, 4999999.0f},
        {3, 1.0f, {1, 2}, {1, 2}, 0.0f},
        {2, 0.0f, {1, 2}, {0, 0}, 0.0f},                     // not normalised here
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.m);
        MPInt x(c.cap);
        vtest::SetDigits(x, c.before, true);
        // No row expects -1, so a call that left the carry unwritten would show up.
        float carry = -1;
        MulDigitCarry(c.m, x, carry);
        // Copied up to x.len, so the length is compared along with the digits: {1, 2} times 0 has
        // to stay two digits long.
        EXPECT_EQ(std::vector<Digit>(x.digits, x.digits + x.len), c.after);
        EXPECT_EQ(carry, c.carry);
        EXPECT_TRUE(x.negative) << "the sign is not touched";
    }
}

// A product too long for its number is kept modulo B^cap: 12345678901234 * 10 = 123456789012340
// needs three digits, so capacity 2 keeps 23456789012340 and warns.
TEST_F(CaptureTest, MultiplySmallSignsOverflowAndNormalForm) {
    struct Case { int cap; const char* x; float m; const char* product; bool warns; };
    const Case cases[] = {
        {3, "-3", 4.0f, "-12", false},
        {3, "3", -4.0f, "-12", false},
        {3, "-3", -4.0f, "12", false},
        {3, "0", -5.0f, "0", false},                          // never a negative zero
        {3, "123456789", 0.0f, "0", false},
        {1, "1000000", 10.0f, "0", true},                     // full, top digit 1,000,000: modulo B
        {1, "999999", 10.0f, "9999990", false},               // top digit below 1,000,000 fits
        {2, "12345678901234", 10.0f, "23456789012340", true},
        {3, "9999999", 9999999.0f, "99999980000001", false},
        {3, "7", 10000000.0f, "70000000", false},             // the base itself: one digit up
        {4, "3", 1099511627776.0f, "3298534883328", false},   // 2^40, past 32 bits
        {1, "3", 1099511627776.0f, "4883328", true},
        {3, "3", 2.5f, "6", false},                           // a fraction is dropped
        {3, "3", INFINITY, "0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.x) + " * " + std::to_string(c.m));
        MPInt x(c.cap), copy(c.cap);
        Set(x, c.x);
        // Has to run before the in-place form, which overwrites the operand they share.
        copy.SetProductSmall(x, c.m);
        x.MultiplySmall(c.m);
        EXPECT_EQ(Dec(x), c.product);
        EXPECT_TRUE(vtest::IsNormal(x));
        EXPECT_EQ(Dec(copy), c.product);
        // Both forms meet the same overflow, so a warning row shows the text twice.
        const std::string warning = "One digit multiply overflow, continuing...\n\n";
        EXPECT_EQ(Both(), c.warns ? warning + warning : "");
        EXPECT_EQ(MPWarned, c.warns);
        MPWarned = false;
    }
}

TEST(MultiplySmallDifferential, AgreesWithGmp) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    const int cap = kWorkCapacity;
    MPInt x(cap), a(cap);
    Mpz modulus, before, want, magnitude;
    mpz_ui_pow_ui(modulus, kBase, static_cast<unsigned long>(cap));
    // Overflows are frequent here and would flood the output; MPWarned is still raised while the
    // text is off.
    MPWarnOn = false;
    const int cases = vtest::Cases(20000);
    for (int n = 0; n < cases; ++n) {
        float m = static_cast<float>(rng.Below(kBase));
        if (rng.Chance(0.1)) m = static_cast<float>(rng.Below(1ull << 32));
        // At most 24 significant bits shifted up by 9 to 100 places: a whole number that a float
        // holds exactly, below 2^124 and so still finite.
        if (rng.Chance(0.05)) m = std::ldexp(static_cast<float>(rng.Below(1u << 24)), rng.Between(9, 100));
        if (rng.Chance(0.5)) m = -m;
        const bool intoItself = rng.Chance(0.5);
        rng.Fill(a, rng.Length(cap));
        // Taken before the call, since a may be the result as well.
        vtest::ToMpz(a, before);

        Mpz multiplier;
        // Converted from the float itself, so any rounding when m was drawn is already in the
        // expected value.
        mpz_set_d(multiplier, static_cast<double>(m));
        mpz_mul(want, before, multiplier);
        const bool fits = mpz_cmpabs(want, modulus) < 0;
        // The reduction works on the magnitude and the sign is put back afterwards, because
        // mpz_mod never gives a negative result: -(B^cap + 5) has to become -5, not B^cap - 5.
        mpz_abs(magnitude, want);
        mpz_mod(magnitude, magnitude, modulus);
        if (mpz_sgn(want.get()) < 0) mpz_neg(magnitude, magnitude);

        MPWarned = false;
        MPInt& result = intoItself ? a : x;
        if (intoItself)
            a.SetProductSmall(a, m);
        else
            x.SetProductSmall(a, m);
        ASSERT_TRUE(vtest::Equals(result, magnitude)) << "case " << n << ", m = " << m;
        ASSERT_EQ(MPWarned, !fits) << "case " << n;
        if (!intoItself) {
            ASSERT_TRUE(vtest::Equals(a, before)) << "the operand is kept, case " << n;
        }
    }
    MPWarnOn = true;
    MPWarned = false;
}

}  // namespace
