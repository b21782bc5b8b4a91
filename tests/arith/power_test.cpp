// Powers and factorials: the sign and negative-exponent rules, the four
// warnings, the reduction by the shared modulus, and exact values against GMP
// for random bases and exponents, with and without a modulus, and for
// factorials up to a few hundred.
#include "tests/arith/muldiv_fixture.h"

namespace vtest {
namespace {

using PowerTest = ArithTest;

struct PowerCase {
    const char* x;
    const char* e;
    const char* modulus;
    const char* result;
    const char* warning;   // "" when none
};

TEST_F(PowerTest, KnownPowers) {
    const PowerCase cases[] = {
        {"2", "10", "0", "1024", ""},
        {"-2", "3", "0", "-8", ""},
        {"-2", "4", "0", "16", ""},
        {"5", "0", "0", "1", ""},
        {"2", "-1", "0", "0", ""},
        {"-3", "-2", "0", "0", ""},
        {"0", "5", "0", "0", ""},
        {"0", "0", "0", "0", "Cannot raise zero to the zero power"},
        {"0", "-1", "0", "0", "Cannot raise zero to a negative power"},
        {"-1", "-3", "0", "-1", ""},
        {"1", "-5", "0", "1", ""},
        {"-1", "10000000", "0", "1", ""},
        {"-1", "10000001", "0", "-1", ""},
        {"-1", "3", "1000", "-1", ""},   // |x| = 1 is not reduced
        {"2", "20", "1000", "576", ""},
        {"2", "20", "0", "1048576", ""},
        {"-2", "21", "1000", "-152", ""},
        {"3", "100", "0", "515377520732011331036461129765621272702107522001", ""},
        {"123456789", "0", "1000", "1", ""},
    };
    for (const PowerCase& c : cases) {
        SCOPED_TRACE(std::string(c.x) + " ^ " + c.e + " mod " + c.modulus);
        MPInt x(kWorkCapacity), e(kWorkCapacity), r(kWorkCapacity);
        Set(x, c.x);
        Set(e, c.e);
        Set(*MPModulus, c.modulus);
        MPWarned = false;
        r.SetPower(x, e);
        EXPECT_TRUE(Equals(r, Mpz(c.result)));
        const std::string warning = *c.warning ? std::string(c.warning) + "\n\n" : "";
        EXPECT_EQ(screen.Take(), warning);
        EXPECT_EQ(MPWarned, *c.warning != '\0');
        EXPECT_TRUE(Equals(x, Mpz(c.x)));
        EXPECT_TRUE(Equals(e, Mpz(c.e)));
    }
}

TEST_F(PowerTest, SelfAsBaseOrExponent) {
    MPInt x(kWorkCapacity), e(kWorkCapacity);
    Set(x, "-7");
    Set(e, "33");
    x.SetPower(x, e);
    EXPECT_TRUE(Equals(x, Mpz("-7730993719707444524137094407")));
    Set(x, "3");
    Set(e, "5");
    e.SetPower(x, e);
    EXPECT_TRUE(Equals(e, Mpz("243")));
    Set(x, "5");
    x.SetPower(x, x);
    EXPECT_TRUE(Equals(x, Mpz("3125")));
}

TEST_F(PowerTest, PowerTooLongWarnsAndGoesOn) {
    MPInt x(3), e(3), r(3);
    Set(x, "10");
    Set(e, "30");   // 10^30 needs 5 digits
    r.SetPower(x, e);
    EXPECT_TRUE(MPWarned);
    EXPECT_NE(screen.Take().find("Multiplication overflow, continuing...\n\n"), std::string::npos);
    EXPECT_TRUE(IsNormal(r));
}

// A result that outgrows its number ends the power or the factorial at the
// first product that does not fit: one warning, not one per product, and a
// factorial of a huge number ends at once instead of running for ever.
TEST_F(PowerTest, OverflowEndsPowerAndFactorialAfterOneWarning) {
    const std::string once = "Multiplication overflow, continuing...\n\n";
    MPInt x(kWorkCapacity), e(kWorkCapacity), r(kWorkCapacity);
    Set(x, "2");
    Set(e, std::string(2000, '9').c_str());
    r.SetPower(x, e);
    EXPECT_EQ(screen.Take(), once);
    EXPECT_TRUE(IsNormal(r));

    MPWarned = false;
    Set(x, "10000000000000");   // 10^13: about 10^13 products if it went on
    r.SetFactorial(x);
    EXPECT_EQ(screen.Take(), once);
    EXPECT_TRUE(MPWarned);
    EXPECT_TRUE(IsNormal(r));
}

struct FactorialCase {
    const char* n;
    const char* modulus;
    const char* result;
    const char* warning;
};

TEST_F(PowerTest, KnownFactorials) {
    const FactorialCase cases[] = {
        {"0", "0", "1", ""},
        {"1", "0", "1", ""},
        {"5", "0", "120", ""},
        {"20", "0", "2432902008176640000", ""},
        {"10", "0", "3628800", ""},
        {"10", "1000", "800", ""},
        {"-1", "0", "0", "Cannot take factorial of number < zero"},
        {"100000000000000", "0", "0", "Number too large for factorial function"},
    };
    for (const FactorialCase& c : cases) {
        SCOPED_TRACE(std::string(c.n) + "! mod " + c.modulus);
        MPInt n(kWorkCapacity), r(kWorkCapacity);
        Set(n, c.n);
        Set(*MPModulus, c.modulus);
        MPWarned = false;
        r.SetFactorial(n);
        EXPECT_TRUE(Equals(r, Mpz(c.result)));
        const std::string warning = *c.warning ? std::string(c.warning) + "\n\n" : "";
        EXPECT_EQ(screen.Take(), warning);
        EXPECT_EQ(MPWarned, *c.warning != '\0');
    }
    MPModulus->SetZero();
    MPInt n(5);
    Set(n, "7");
    n.SetFactorial(n);   // Self as the argument
    EXPECT_TRUE(Equals(n, Mpz("5040")));
}

// 10^14 - 1 is accepted: the products start (and are stopped by the operator
// rather than waited for), and the abort gives 0 without a warning.
TEST_F(PowerTest, FactorialJustBelowTheLimitIsAcceptedAndAbortable) {
    MPInt n(kWorkCapacity), r(kWorkCapacity);
    Set(n, "99999999999999");
    Set(*MPModulus, "1000000007");
    platform::ScriptKeys("\x1b", 50);
    platform::ScriptKeys("\x1b", 1000000);   // the answer in the dialogue
    r.SetFactorial(n);
    EXPECT_TRUE(MPAborted);
    EXPECT_FALSE(MPWarned);
    EXPECT_TRUE(Equals(r, Mpz(0L)));
    EXPECT_TRUE(Equals(n, Mpz("99999999999999")));
}

// Random bases (every sign and digit pattern) to random exponents, the
// results up to the working capacity; half of them under a random modulus of
// up to 700 digits, with Self as the base now and then. The powers of +-1 and
// the power 0 are not reduced.
TEST_P(KernelPathTest, PowersMatchGmp) {
    Random rng;
    SCOPED_TRACE(rng.Note());
    const int cases = Cases(3000);
    Mpz expected, modulus;
    for (int n = 0; n < cases; ++n) {
        const bool modular = rng.Chance(0.5);
        MPInt x(kWorkCapacity), e(kWorkCapacity), r(kWorkCapacity);
        unsigned long exponent;
        if (modular) {
            const int ml = rng.Length(700);
            rng.Fill(*MPModulus, ml, true);
            if (MPModulus->IsZero()) MPModulus->SetSmall(7.0f);
            rng.Fill(x, rng.Length(ml), true);   // x^2 still fits the capacity
            exponent = rng.Below(rng.Chance(0.5) ? 100 : 1000000);
        } else {
            MPModulus->SetZero();
            rng.Fill(x, rng.Length(20), true);
            const double digits = x.len;   // keep x^e within the capacity
            exponent = rng.Below(static_cast<unsigned long>(kWorkCapacity / digits) + 1);
        }
        if (x.IsZero()) x.SetSmall(3.0f);
        ASSERT_TRUE(FromMpz(Mpz(static_cast<long>(exponent)), e));
        const Mpz vx(x);
        if (modular) {
            // Each step reduces by |M| and keeps the sign of the product, so the
            // result is x^e rem M truncated: |x|^e mod |M| with x's sign for odd e.
            ToMpz(*MPModulus, modulus);
            mpz_abs(modulus, modulus);
            Mpz ax;
            mpz_abs(ax, vx);
            mpz_powm_ui(expected, ax, exponent, modulus);
            if (mpz_sgn(vx.get()) < 0 && exponent % 2 == 1) mpz_neg(expected, expected);
            if (mpz_cmpabs_ui(vx, 1) == 0 || exponent == 0) mpz_pow_ui(expected, vx, exponent);
        } else {
            mpz_pow_ui(expected, vx, exponent);
        }
        if (DigitCount(expected) > kWorkCapacity) continue;
        const bool inPlace = rng.Chance(0.25);
        MPInt& result = inPlace ? x : r;
        MPWarned = false;
        result.SetPower(x, e);
        ASSERT_TRUE(Equals(result, expected)) << "case " << n << ": exponent " << exponent
                                              << (modular ? " modular" : "");
        ASSERT_FALSE(MPWarned) << "case " << n;
    }
    MPModulus->SetZero();
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelPathTest, kAllShapes, KernelPathName);

TEST_F(PowerTest, FactorialsMatchGmp) {
    Random rng;
    SCOPED_TRACE(rng.Note());
    Mpz expected;
    for (unsigned long n = 0; n <= 400; ++n) {
        MPInt x(kWorkCapacity), r(kWorkCapacity);
        ASSERT_TRUE(FromMpz(Mpz(static_cast<long>(n)), x));
        r.SetFactorial(x);
        mpz_fac_ui(expected, n);
        ASSERT_TRUE(Equals(r, expected)) << n << "!";
    }
    const int cases = Cases(300);
    for (int c = 0; c < cases; ++c) {
        const unsigned long n = rng.Below(3000);
        MPInt x(kWorkCapacity), r(kWorkCapacity);
        rng.Fill(*MPModulus, rng.Length(100), false);
        if (MPModulus->IsZero()) MPModulus->SetSmall(1.0f);
        ASSERT_TRUE(FromMpz(Mpz(static_cast<long>(n)), x));
        r.SetFactorial(x);
        Mpz modulus(*MPModulus);
        mpz_fac_ui(expected, n);
        if (n > 1) mpz_mod(expected, expected, modulus);
        ASSERT_TRUE(Equals(r, expected)) << n << "! mod " << modulus.Decimal();
    }
    EXPECT_FALSE(MPWarned);
}

TEST_F(PowerTest, AbortGivesZero) {
    MPInt x(kWorkCapacity), e(kWorkCapacity), r(kWorkCapacity);
    Set(x, "3");
    Set(e, "9000");
    const Mpz vx(x), ve(e);
    platform::ScriptKeys("\x1b", 20);
    platform::ScriptKeys("\x1b", 1000000);
    r.SetPower(x, e);
    EXPECT_TRUE(MPAborted);
    EXPECT_TRUE(Equals(r, Mpz(0L)));
    EXPECT_TRUE(Equals(x, vx));
    EXPECT_TRUE(Equals(e, ve));
}

}  // namespace
}  // namespace vtest
