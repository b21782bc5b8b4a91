// The full product: exact values against GMP on random operands of every size
// up to the working capacity, every aliasing of Self with the factors, the
// overflow rule (warned whenever the true product does not fit, low digits
// kept), and the operator's keys during a long product.

#include <cstdio>

#include "arith/kernels/fma.h"
#include "platform/cpu.h"
#include "tests/support/cpu_note.h"
#include "tests/arith/muldiv_fixture.h"

namespace vtest {
namespace {

using MultiplyTest = ArithTest;

struct ProductCase {
    const char* a;
    const char* b;
    const char* product;
    int expectedLen;
};

TEST_F(MultiplyTest, KnownProducts) {
    const std::string b5 = "1" + std::string(35, '0');    // B^5
    const std::string b10 = "1" + std::string(70, '0');   // B^10
    const ProductCase cases[] = {
        {"9999999", "9999999", "99999980000001", 2},
        {b5.c_str(), b5.c_str(), b10.c_str(), 11},
        {"-3", "4", "-12", 1},
        {"-3", "-4", "12", 1},
        {"3", "-4", "-12", 1},
        {"0", "-5", "0", 1},
        {"-5", "0", "0", 1},
        {"-123456789012345678", "0", "0", 1},
        {"10000000", "10000000", "100000000000000", 3},
    };
    for (const ProductCase& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " * " + c.b);
        MPInt a(kWorkCapacity), b(kWorkCapacity), r(kWorkCapacity);
        Set(a, c.a);
        Set(b, c.b);
        r.SetProduct(a, b);
        EXPECT_TRUE(Equals(r, Mpz(c.product)));
        EXPECT_EQ(r.len, c.expectedLen);
        EXPECT_FALSE(MPWarned);
    }
    EXPECT_EQ(screen.Text(), "");
}

TEST_F(MultiplyTest, SelfAsEitherFactorOrBoth) {
    MPInt a(kWorkCapacity), b(kWorkCapacity);
    Set(a, "-123456789123456789123456789");
    Set(b, "987654321987654321");
    const Mpz va(a), vb(b);
    Mpz ab, aa;
    mpz_mul(ab, va, vb);
    mpz_mul(aa, va, va);

    MPInt x(kWorkCapacity);
    x.SetTo(a);
    x.SetProduct(x, b);
    EXPECT_TRUE(Equals(x, ab));
    x.SetTo(a);
    x.SetProduct(b, x);
    EXPECT_TRUE(Equals(x, ab));
    x.SetTo(a);
    x.Multiply(b);
    EXPECT_TRUE(Equals(x, ab));
    x.SetTo(a);
    x.Multiply(x);
    EXPECT_TRUE(Equals(x, aa));
    x.SetTo(a);
    x.SetProduct(x, x);
    EXPECT_TRUE(Equals(x, aa));
    EXPECT_TRUE(Equals(b, vb));
    EXPECT_FALSE(MPWarned);
}

struct OverflowCase {
    const char* name;
    int aLen, bLen, cap;   // factors B^(aLen-1) * topA and B^(bLen-1) * topB
    Digit topA, topB;
    bool warns;
};

// Into a small capacity: the low digits and the warning exactly when the true
// product is longer than the capacity, however the last row's carry falls.
TEST_F(MultiplyTest, OverflowKeepsLowDigitsAndWarnsWheneverTooLong) {
    const OverflowCase cases[] = {
        {"two 2-digit into 3, product of 4 digits", 2, 2, 3, 9999999, 9999999, true},
        {"two 2-digit into 3, product of 3 digits", 2, 2, 3, 1, 1, false},
        {"p+q-1 equals cap, carry out", 3, 3, 5, 5000000, 5000000, true},
        {"p+q-1 equals cap, no carry", 3, 3, 5, 3000, 3000, false},
        // 10^7000 * 10^3500: every digit that fits is 0 and the last row's carry
        // is 0, yet the product is far too long.
        {"powers of ten beyond the capacity", 1001, 501, kWorkCapacity, 1, 1, true},
        {"one row cut, last carry zero", 1000, 431, kWorkCapacity, 1, 1, true},
        {"exactly fills", 1000, 430, kWorkCapacity, 1, 1, false},
    };
    Random rng;
    SCOPED_TRACE(rng.Note());
    for (const OverflowCase& c : cases) {
        SCOPED_TRACE(c.name);
        MPInt a(c.aLen), b(c.bLen), r(c.cap);
        std::vector<Digit> da(c.aLen, 0), db(c.bLen, 0);
        da.back() = c.topA;
        db.back() = c.topB;
        if (c.aLen > 3) da[1] = rng.AnyDigit();   // some low digits besides
        SetDigits(a, da, false);
        SetDigits(b, db, true);
        Mpz expected, modulus = PowerOfBase(c.cap);
        mpz_mul(expected, Mpz(a), Mpz(b));
        const bool tooLong = DigitCount(expected) > c.cap;
        ASSERT_EQ(tooLong, c.warns);
        mpz_tdiv_r(expected, expected, modulus);
        MPWarned = false;
        screen.Take();
        r.SetProduct(a, b);
        EXPECT_TRUE(Equals(r, expected));
        EXPECT_EQ(MPWarned, c.warns);
        EXPECT_EQ(screen.Take(), c.warns ? "Multiplication overflow, continuing...\n\n" : "");
    }
}

// Random factors of every length up to the working capacity, signs and digit
// patterns at random, Self distinct from, equal to either or both factors, and
// now and then a result capacity too small.
TEST_P(KernelPathTest, ProductsMatchGmp) {
    Random rng;
    SCOPED_TRACE(rng.Note());
    const int cases = Cases(12000);
    Mpz expected, modulus;
    for (int n = 0; n < cases; ++n) {
        const auto [la, lb] = rng.LengthPair(kWorkCapacity);
        const int aliasing = rng.Between(0, 3);   // 0 distinct, 1 Self=a, 2 Self=b, 3 square
        const bool small = rng.Chance(0.1);
        const int fullCap = la + lb + 1;
        const int cap = small ? rng.Between(1, la + lb) : fullCap;
        MPInt a(aliasing == 1 || aliasing == 3 ? std::max(cap, la) : la);
        MPInt b(aliasing == 2 ? std::max(cap, lb) : lb);
        MPInt r(cap);
        rng.Fill(a, la);
        rng.Fill(b, lb);
        const Mpz va(a), vb(b);
        MPWarned = false;
        switch (aliasing) {
            case 0: r.SetProduct(a, b); mpz_mul(expected, va, vb); break;
            case 1: a.SetProduct(a, b); mpz_mul(expected, va, vb); break;
            case 2: b.SetProduct(a, b); mpz_mul(expected, va, vb); break;
            case 3: a.SetProduct(a, a); mpz_mul(expected, va, va); break;
        }
        const MPInt& result = aliasing == 0 ? r : (aliasing == 2 ? b : a);
        const int resultCap = result.cap;
        const bool tooLong = DigitCount(expected) > resultCap;
        if (tooLong) {
            modulus = PowerOfBase(resultCap);
            mpz_tdiv_r(expected, expected, modulus);
        }
        ASSERT_TRUE(Equals(result, expected))
            << "case " << n << ": " << la << " x " << lb << " digits, aliasing " << aliasing
            << ", cap " << resultCap;
        ASSERT_EQ(MPWarned, tooLong) << "case " << n;
        if (aliasing != 1 && aliasing != 3) {
            ASSERT_TRUE(Equals(a, va));
        }
        if (aliasing != 2) {
            ASSERT_TRUE(Equals(b, vb));
        }
    }
    screen.Take();
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelPathTest, kAllShapes, KernelPathName);

// The eight-row kernel in exact doubles, each width against 128-bit integer
// sums: the extreme digits and multipliers (+-9,999,999, 0, 1) and random
// ones, every column count around the vector widths, accumulators near the
// top of their range and below zero.
TEST(FmaEightRows, EveryWidthGivesTheExactSums) {
    Random rng;
    SCOPED_TRACE(rng.Note());
    using Kernel = void (*)(std::int64_t*, int, const double*, const double*);
    struct Width { const char* name; Kernel kernel; bool runs; };
    const bool fma = platform::HasAvx2() && platform::HasFma();
    const Width widths[] = {{"plain", kernels::FmaEightRowsPlain, true},
                            {"128", kernels::FmaEightRows128, fma},
                            {"256", kernels::FmaEightRows256, fma}};
    auto anyValue = [&](bool signedValue) {
        const double edges[] = {0.0, 1.0, 9999999.0, 9999998.0};
        double x = rng.Chance(0.5) ? edges[rng.Below(4)] : static_cast<double>(rng.Below(kBase));
        return signedValue && rng.Chance(0.5) ? -x : x;
    };
    for (int n = 0; n < Cases(3000); ++n) {
        const int count = rng.Between(0, 40);
        const bool signedValues = rng.Chance(0.5);
        std::vector<double> D(count + 7);
        for (double& d : D) d = anyValue(signedValues);
        double c[8];
        for (double& x : c) x = anyValue(signedValues);
        std::vector<std::int64_t> start(count);
        for (std::int64_t& a : start)
            a = static_cast<std::int64_t>(rng.Below(std::uint64_t{1} << 61)) - (std::int64_t{1} << 58);
        for (const Width& w : widths) {
            if (!w.runs) {
                testsupport::NotePathNotRun(w.name, "this processor has no AVX2 with FMA");
                continue;
            }
            SCOPED_TRACE(w.name);
            std::vector<std::int64_t> acc = start;
            w.kernel(acc.data(), count, D.data() + 7, c);
            for (int t = 0; t < count; ++t) {
                __int128 expected = start[t];
                for (int r = 0; r < 8; ++r)
                    expected += static_cast<__int128>(D[t + 7 - r]) * static_cast<__int128>(c[r]);
                ASSERT_TRUE(acc[t] == static_cast<std::int64_t>(expected)) << "case " << n << " column " << t;
            }
        }
    }
}

// The eight-row kernel in 64-bit lanes on the 52-bit multiply-adds, the
// instruction and its emulation against 128-bit integer sums: signed digits
// and multipliers up to the redundant division's (|x| < 1.05 * 10^7), the
// extremes, column counts around the register width, accumulators near the
// top of their range and below zero.
TEST(IfmaEightRows, BothFormsGiveTheExactSums) {
    Random rng;
    SCOPED_TRACE(rng.Note());
    using Kernel = void (*)(std::int64_t*, int, const std::int64_t*, const std::int64_t*);
    struct Form { const char* name; Kernel kernel; bool runs; };
    const Form forms[] = {{"emulated", kernels::IfmaEightRowsEmulated, true},
                          {"ifma512", kernels::IfmaEightRows512, platform::HasAvx512Ifma()}};
    if (!forms[1].runs) std::printf("[  NOTE    ] no AVX-512 IFMA here: the emulated form only\n");
    auto anyValue = [&](bool signedValue) {
        const std::int64_t edges[] = {0, 1, 9999999, 10499999};
        std::int64_t x = rng.Chance(0.5) ? edges[rng.Below(4)] : static_cast<std::int64_t>(rng.Below(10500000));
        return signedValue && rng.Chance(0.5) ? -x : x;
    };
    for (int n = 0; n < Cases(3000); ++n) {
        const int count = rng.Between(0, 40);
        const bool signedValues = rng.Chance(0.5);
        std::vector<std::int64_t> D(count + 7);
        for (std::int64_t& d : D) d = anyValue(signedValues);
        std::int64_t c[8];
        for (std::int64_t& x : c) x = anyValue(signedValues);
        std::vector<std::int64_t> start(count);
        for (std::int64_t& a : start)
            a = static_cast<std::int64_t>(rng.Below(std::uint64_t{1} << 61)) - (std::int64_t{1} << 58);
        for (const Form& f : forms) {
            if (!f.runs) continue;
            SCOPED_TRACE(f.name);
            std::vector<std::int64_t> acc = start;
            f.kernel(acc.data(), count, D.data() + 7, c);
            for (int t = 0; t < count; ++t) {
                __int128 expected = start[t];
                for (int r = 0; r < 8; ++r) expected += static_cast<__int128>(D[t + 7 - r]) * c[r];
                ASSERT_TRUE(acc[t] == static_cast<std::int64_t>(expected)) << "case " << n << " column " << t;
            }
        }
    }
}

class MultiplyKeysTest : public ArithTest {
protected:
    void SetUp() override {
        ArithTest::SetUp();
        EchoOn();
        Random rng;
        SCOPED_TRACE(rng.Note());
        a.Init(200);
        b.Init(100);
        r.Init(kWorkCapacity);
        rng.Fill(a, 200, false);
        rng.Fill(b, 100, false);
        mpz_mul(expected, Mpz(a), Mpz(b));
    }
    MPInt a, b, r;
    Mpz expected;
};

TEST_F(MultiplyKeysTest, KeyGivesOneProgressLineOnEveryChannel) {
    platform::ScriptKeys("x", 40);
    r.SetProduct(a, b);
    EXPECT_TRUE(Equals(r, expected));
    const std::string shown = screen.Text();
    EXPECT_TRUE(IsProgressLine(shown, "Integer Multiply: ")) << shown;
    EXPECT_EQ(echo.Text(), shown);
    EXPECT_FALSE(KeyHit);
}

// After row j of the shorter factor's q rows: Trunc((j + 1) * 100 / q).
TEST_F(MultiplyTest, PercentageCountsRowsOfTheShorterFactor) {
    MPInt a(20), b(20), r(40);
    Set(a, "1234567890123456789012345678901234567890123456789");   // 7 digits
    Set(b, "98765432109876543210987654321098765432109876543210987654321");  // 9 digits
    platform::ScriptKeys("k", 2);   // seen by the third poll, after row 2 of 0..6
    r.SetProduct(a, b);
    EXPECT_EQ(screen.Take(), "Integer Multiply: 42 Percent done\n");
    platform::UseScriptedKeyboard();
    platform::ScriptKeys("k", 6);   // the seventh poll, after the last row
    r.SetProduct(b, a);
    EXPECT_EQ(screen.Take(), "Integer Multiply: 100 Percent done\n");
}

TEST_F(MultiplyKeysTest, EscapeThenReturnContinues) {
    platform::ScriptKeys("\x1b", 40);
    platform::ScriptKeys("\r", 1000000);   // the answer in the dialogue
    r.SetProduct(a, b);
    EXPECT_TRUE(Equals(r, expected));
    EXPECT_FALSE(MPAborted);
    const std::string dialogue =
        "*** INTERRUPT:  To Continue Press RETURN Key;\nTo Abort Computation Press ESCAPE Key;\n"
        "To Set SoftAbort Flag Press SPACE Bar.\n\nContinuing...\n\n";
    EXPECT_EQ(screen.Text(), dialogue);
    EXPECT_EQ(echo.Text(), dialogue);
}

TEST_F(MultiplyKeysTest, EscapeTwiceAbortsWithZero) {
    const Mpz va(a), vb(b);
    platform::ScriptKeys("\x1b", 40);
    platform::ScriptKeys("\x1b", 1000000);   // the answer in the dialogue
    r.SetProduct(a, b);
    EXPECT_TRUE(MPAborted);
    EXPECT_TRUE(Equals(r, Mpz(0L)));
    EXPECT_TRUE(Equals(a, va));
    EXPECT_TRUE(Equals(b, vb));
    const std::string dialogue =
        "*** INTERRUPT:  To Continue Press RETURN Key;\nTo Abort Computation Press ESCAPE Key;\n"
        "To Set SoftAbort Flag Press SPACE Bar.\n\nComputation aborted by operator!\n\n";
    EXPECT_EQ(screen.Text(), dialogue);
    EXPECT_EQ(echo.Text(), dialogue);

    // Squaring in place aborted: Self is 0 as well.
    MPAborted = false;
    screen.Take();
    platform::UseScriptedKeyboard();
    platform::ScriptKeys("\x1b", 10);
    platform::ScriptKeys("\x1b", 1000000);
    a.Multiply(a);
    EXPECT_TRUE(MPAborted);
    EXPECT_TRUE(Equals(a, Mpz(0L)));
}

// The quiet product gives a factor back after an abort: it multiplies while
// MPAborted is raised, asks the operator nothing (the key stays waiting, no
// progress line) and keeps the overflow rule.
TEST_F(MultiplyKeysTest, QuietProductIgnoresKeysAndAnAbortAlreadyRaised) {
    platform::ScriptKeys("\x1b", 0);
    platform::ScriptKeys("\x1b", 0);
    MPAborted = true;
    r.SetProductQuiet(a, b);
    EXPECT_TRUE(Equals(r, expected));
    EXPECT_TRUE(MPAborted);
    EXPECT_EQ(screen.Text(), "");
    EXPECT_TRUE(platform::KeyWaiting());
    MPAborted = false;

    r.SetTo(a);
    r.SetProductQuiet(r, r);   // in place
    Mpz square;
    mpz_mul(square, Mpz(a), Mpz(a));
    EXPECT_TRUE(Equals(r, square));

    MPInt small(250);
    small.SetProductQuiet(a, b);   // 300 digits cannot fit 250
    EXPECT_TRUE(MPWarned);
    Mpz low = PowerOfBase(250);
    mpz_tdiv_r(low, expected, low);
    EXPECT_TRUE(Equals(small, low));
    EXPECT_EQ(screen.Take(), "Multiplication overflow, continuing...\n\n");
}

}  // namespace
}  // namespace vtest
