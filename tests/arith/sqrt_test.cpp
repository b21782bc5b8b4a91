// The integer square root with remainder: known roots, the two warnings, every
// aliasing the operation allows, radicands of odd length that fill their
// number, random radicands, perfect squares and their neighbours against GMP,
// capacities too small, and the operator's keys.

#include "arith/kernels/sqrt.h"
#include "tests/arith/muldiv_fixture.h"

namespace vtest {
namespace {

using SqrtTest = ArithTest;

struct RootCase {
    std::string x, root, rem;
};

TEST_F(SqrtTest, KnownRoots) {
    const RootCase cases[] = {
        {"0", "0", "0"},
        {"1", "1", "0"},
        {"2", "1", "1"},
        {"99", "9", "18"},
        {"100000000000000", "10000000", "0"},
        {std::string(28, '9'), "99999999999999", "199999999999998"},
        {"10000000000000000001400000000000000000048", "100000000000000000006",
         "200000000000000000012"},
        {"10000000000000000001400000000000000000049", "100000000000000000007", "0"},
    };
    for (const RootCase& c : cases) {
        SCOPED_TRACE(c.x);
        MPInt x(kWorkCapacity), root(kWorkCapacity), rem(kWorkCapacity);
        Set(x, c.x);
        root.SetSqrt(x, rem);
        EXPECT_TRUE(Equals(root, Mpz(c.root.c_str())));
        EXPECT_TRUE(Equals(rem, Mpz(c.rem.c_str())));
        EXPECT_TRUE(Equals(x, Mpz(c.x.c_str())));
    }
    EXPECT_FALSE(MPWarned);
    EXPECT_EQ(screen.Text(), "");
}

TEST_F(SqrtTest, NegativeRadicandWarnsAndGivesZeros) {
    MPInt x(5), root(5), rem(5);
    Set(x, "-4");
    Set(root, "12");
    Set(rem, "34");
    root.SetSqrt(x, rem);
    EXPECT_EQ(screen.Take(), "Cannot take square root of negative number, continuing...\n\n");
    EXPECT_TRUE(MPWarned);
    EXPECT_TRUE(Equals(root, Mpz(0L)));
    EXPECT_TRUE(Equals(rem, Mpz(0L)));
}

TEST_F(SqrtTest, RootAndRemainderInOnePlaceRefused) {
    MPInt x(5), root(5);
    Set(x, "1000");
    Set(root, "77");
    root.SetSqrt(x, root);
    EXPECT_EQ(screen.Take(),
              "Cannot set same location to both square root and remainder, continuing...\n\n");
    EXPECT_TRUE(MPWarned);
    EXPECT_TRUE(Equals(root, Mpz("77")));
    EXPECT_TRUE(Equals(x, Mpz("1000")));
}

TEST_F(SqrtTest, RadicandSharedWithRootOrRemainder) {
    const char* x = "123456789012345678901234567890123456789";
    Mpz root, rem;
    mpz_sqrtrem(root, rem, Mpz(x));
    MPInt a(kWorkCapacity), b(kWorkCapacity);
    Set(a, x);
    a.SetSqrt(a, b);   // x is Self
    EXPECT_TRUE(Equals(a, root));
    EXPECT_TRUE(Equals(b, rem));
    Set(b, x);
    a.SetSqrt(b, b);   // x is rem, as the sieve uses it
    EXPECT_TRUE(Equals(a, root));
    EXPECT_TRUE(Equals(b, rem));
    EXPECT_FALSE(MPWarned);
}

// An odd number of digits filling the number: the padding digit goes into
// the slot above it.
TEST_F(SqrtTest, OddLengthRadicandThatFillsItsNumber) {
    Random rng;
    SCOPED_TRACE(rng.Note());
    for (int len : {1, 3, 5, 7, 101, kWorkCapacity}) {
        SCOPED_TRACE(len);
        MPInt x(len), rem(len), root(len);
        rng.Fill(x, len, false);
        const Mpz vx(x);
        Mpz er, ed;
        mpz_sqrtrem(er, ed, vx);
        root.SetSqrt(x, rem);
        EXPECT_TRUE(Equals(root, er));
        EXPECT_TRUE(Equals(rem, ed));
        x.SetSqrt(x, rem);
        EXPECT_TRUE(Equals(x, er));
    }
    EXPECT_FALSE(MPWarned);
}

TEST_F(SqrtTest, CapacityTooSmallKeepsLowDigitsAndWarns) {
    MPInt x(10), root(1), rem(10);
    Set(x, "1" + std::string(40, '0'));   // root 10^20, three digits
    root.SetSqrt(x, rem);
    EXPECT_TRUE(MPWarned);
    EXPECT_EQ(screen.Take(), "Square root overflow, continuing...\n\n");
    EXPECT_TRUE(Equals(root, Mpz(0L)));   // 10^20 mod 10^7
    EXPECT_TRUE(Equals(rem, Mpz(0L)));

    MPWarned = false;
    MPInt rem1(1), root3(3);
    Set(x, "1" + std::string(40, '0') + "1");   // 10^41 + 1: remainder of several digits
    Mpz er, ed;
    mpz_sqrtrem(er, ed, Mpz(x));
    root3.SetSqrt(x, rem1);
    EXPECT_TRUE(MPWarned);
    EXPECT_TRUE(Equals(root3, er));
    mpz_tdiv_r(ed, ed, PowerOfBase(1));
    EXPECT_TRUE(Equals(rem1, ed));
}

// Random radicands up to the working capacity, and squares r^2, r^2 - 1 and
// r^2 + 2r (the largest remainder) of random roots.
TEST_P(KernelPathTest, RootsMatchGmp) {
    Random rng;
    SCOPED_TRACE(rng.Note());
    const int cases = Cases(6000);
    const long correctionsBefore = kernels::RootCorrectionCount();
    Mpz vx, er, ed, r;
    for (int n = 0; n < cases; ++n) {
        MPInt x(kWorkCapacity), root(kWorkCapacity), rem(kWorkCapacity);
        const int kind = rng.Between(0, 3);
        if (kind == 0) {
            rng.Fill(x, rng.Length(kWorkCapacity), false);
            ToMpz(x, vx);
        } else {
            MPInt base(kWorkCapacity);
            rng.Fill(base, rng.Length(kWorkCapacity / 2), false);
            ToMpz(base, r);
            mpz_mul(vx, r, r);
            if (kind == 2 && mpz_sgn(vx.get()) > 0) mpz_sub_ui(vx, vx, 1);
            if (kind == 3) mpz_addmul_ui(vx, r, 2);
            ASSERT_TRUE(FromMpz(vx, x));
        }
        mpz_sqrtrem(er, ed, vx);
        const int aliasing = rng.Between(0, 2);   // 0 distinct, 1 x is Self, 2 x is rem
        MPInt& result = aliasing == 1 ? x : root;
        MPInt& remainder = aliasing == 2 ? x : rem;
        result.SetSqrt(x, remainder);
        ASSERT_TRUE(Equals(result, er)) << "case " << n << " kind " << kind << " aliasing " << aliasing;
        ASSERT_TRUE(Equals(remainder, ed)) << "case " << n << " kind " << kind;
    }
    EXPECT_FALSE(MPWarned);
    // Squares minus one make the last digit's estimate one too large: the
    // repair of the remainder ran.
    EXPECT_GT(kernels::RootCorrectionCount(), correctionsBefore);
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelPathTest, kAllShapes, KernelPathName);

class SqrtKeysTest : public ArithTest {
protected:
    void SetUp() override {
        ArithTest::SetUp();
        EchoOn();
        Random rng;
        SCOPED_TRACE(rng.Note());
        x.Init(kWorkCapacity);
        root.Init(kWorkCapacity);
        rem.Init(kWorkCapacity);
        rng.Fill(x, 300, false);
        mpz_sqrtrem(er, ed, Mpz(x));
    }
    MPInt x, root, rem;
    Mpz er, ed;
};

TEST_F(SqrtKeysTest, KeyGivesOneProgressLineOnEveryChannel) {
    platform::ScriptKeys(" ", 60);
    root.SetSqrt(x, rem);
    EXPECT_TRUE(Equals(root, er));
    EXPECT_TRUE(Equals(rem, ed));
    const std::string shown = screen.Text();
    EXPECT_TRUE(IsProgressLine(shown, "Integer Square Root: "))
        << shown;
    EXPECT_EQ(echo.Text(), shown);
}

// After root digit j of L / 2: Trunc(j * 100 / (L / 2)); the first poll
// comes after the second root digit.
TEST_F(SqrtTest, PercentageCountsRootDigits) {
    MPInt x(10), root(10), rem(10);
    Set(x, "1234567890123456789012345678901234567890123456789012345678901234");   // 10 digits
    platform::ScriptKeys("k", 1);   // the second poll: root digit 3 of 5
    root.SetSqrt(x, rem);
    EXPECT_EQ(screen.Take(), "Integer Square Root: 60 Percent done\n");
}

TEST_F(SqrtKeysTest, EscapeThenReturnContinues) {
    platform::ScriptKeys("\x1b", 60);
    platform::ScriptKeys("\r", 1000000);   // the answer in the dialogue
    root.SetSqrt(x, rem);
    EXPECT_FALSE(MPAborted);
    EXPECT_TRUE(Equals(root, er));
    EXPECT_TRUE(Equals(rem, ed));
    EXPECT_NE(screen.Text().find("Continuing...\n\n"), std::string::npos);
    EXPECT_EQ(echo.Text(), screen.Text());
}

TEST_F(SqrtKeysTest, EscapeTwiceAbortsWithZeros) {
    const Mpz vx(x);
    platform::ScriptKeys("\x1b", 60);
    platform::ScriptKeys("\x1b", 1000000);   // the answer in the dialogue
    root.SetSqrt(x, rem);
    EXPECT_TRUE(MPAborted);
    EXPECT_TRUE(Equals(root, Mpz(0L)));
    EXPECT_TRUE(Equals(rem, Mpz(0L)));
    EXPECT_TRUE(Equals(x, vx));
    EXPECT_NE(screen.Text().find("Computation aborted by operator!\n\n"), std::string::npos);
}

}  // namespace
}  // namespace vtest
