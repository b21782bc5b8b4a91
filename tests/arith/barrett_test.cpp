// The remainder through the modulus' reciprocal (the reductions of the IFMA
// shapes): the kernel against GMP on moduli of every length, the carry
// patterns, dividends at the top of the range (just below B^(2m)) and next to
// multiples of the modulus, the result over the dividend; and the reduction
// of a number, which must ask the operator exactly as the long division it
// replaces: the same progress line for a key at every poll, the same abort.
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "arith/interrupt.h"
#include "arith/kernels/barrett.h"
#include "arith/kernels/simd.h"
#include "tests/arith/muldiv_fixture.h"

namespace vtest {
namespace {

Mpz FromDigits(const std::vector<Digit>& digits) {
    MPInt x(static_cast<int>(digits.size()) + 1);
    SetDigits(x, digits, false);
    return Mpz(x);
}

class ReciprocalTest : public KernelPathTest {};

TEST_P(ReciprocalTest, RemainderMatchesGmp) {
    if (!kernels::IfmaInUse()) GTEST_SKIP() << "the reduction by the reciprocal runs under the IFMA shapes only";
    Random rng;
    SCOPED_TRACE(rng.Note());
    const int cases = Cases(kernels::ShapeInUse() == kernels::KernelShape::Ifma512 ? 3000 : 800);
    Mpz M, mu, x, power, want;
    for (int c = 0; c < cases; ++c) {
        const int m = rng.Chance(0.2) ? rng.Between(2, 4) : rng.Between(2, kWorkCapacity);
        std::vector<Digit> md = rng.Digits(m);
        if (md[m - 1] == 0) md[m - 1] = 1;
        if (rng.Chance(0.05)) {   // B^(m-1): mu has m + 2 digits
            std::fill(md.begin(), md.end(), 0);
            md[m - 1] = 1;
        }
        M = FromDigits(md);
        mpz_ui_pow_ui(power, kBase, 2 * static_cast<unsigned long>(m));
        mpz_tdiv_q(mu, power, M);
        std::vector<Digit> mud = DigitsOf(mu);
        // The dividend: random of m .. 2m digits, B^(2m) - 1 - small, or
        // k M + small for a random k.
        std::vector<Digit> xd;
        switch (rng.Below(3)) {
            case 0: xd = rng.Digits(rng.Between(m, 2 * m)); break;
            case 1:
                mpz_sub_ui(x, power, 1 + rng.Below(3));
                xd = DigitsOf(x);
                break;
            default: {
                Mpz k = FromDigits(rng.Digits(rng.Between(1, m)));
                mpz_mul(x, k, M);
                if (rng.Chance(0.5)) mpz_sub_ui(x, x, rng.Below(3));
                else mpz_add_ui(x, x, rng.Below(3));
                if (mpz_cmp(x, power) >= 0) mpz_sub_ui(x, power, 1);
                if (mpz_cmp(x, M) < 0) mpz_set(x, M);
                xd = DigitsOf(x);
            }
        }
        while (xd.size() > 1 && xd.back() == 0) xd.pop_back();
        if (static_cast<int>(xd.size()) < m) xd.resize(m, 0);   // m digits, top ones 0 allowed
        const int n = static_cast<int>(xd.size());
        x = FromDigits(xd);
        mpz_tdiv_r(want, x, M);
        std::vector<Digit> scratch(kernels::BarrettDigitScratch(m, static_cast<int>(mud.size())), 4242);
        std::vector<std::uint64_t> pairs(kernels::BarrettPairScratch(m, static_cast<int>(mud.size())));
        std::vector<Digit> r(xd);   // the result over the dividend
        kernels::BarrettRemainder(r.data(), r.data(), n, md.data(), m, mud.data(), static_cast<int>(mud.size()),
                                  scratch.data(), pairs.data());
        r.resize(m);
        ASSERT_TRUE(FromDigits(r) == want) << "case " << c << ": " << n << " digits mod " << m;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, ReciprocalTest,
                         ::testing::Values(kernels::KernelShape::Ifma512, kernels::KernelShape::Ifma512Emulated),
                         KernelPathName);

// What the operator sees of a reduction with a key at poll `at`, and the
// value left, under one shape.
struct Seen {
    std::string text;
    std::string value;
    bool aborted;
};

class ReductionPollsTest : public ArithTest {
protected:
    Seen Reduce(kernels::KernelShape shape, const std::string& keys, long at, const MPInt& x, const MPInt& M) {
        kernels::UseShape(shape);
        platform::UseScriptedKeyboard();
        if (!keys.empty()) platform::ScriptKeys(keys, at);
        if (keys == "\x1b") platform::ScriptKeys("\x1b", at + 1000000);
        MPAborted = false;
        MPModulus->SetTo(M);
        MPInt r(kWorkCapacity);
        r.SetTo(x);
        r.ReduceModulus();
        MPModulus->SetZero();
        Seen seen{screen.Take(), Dec(r), MPAborted};
        MPAborted = false;
        return seen;
    }
};

// A key at every poll of the reduction, and ESC twice at a few: the lines
// and the value under the reciprocal (IFMA, emulated) and under the long
// division (the plain shape) agree. Moduli with a top digit that scales and
// one that does not (f = 1), dividends whose scaling carries and not.
TEST_F(ReductionPollsTest, KeysAndAbortsAsUnderTheLongDivision) {
    if (!kernels::UseShape(kernels::KernelShape::Ifma512Emulated))
        GTEST_SKIP() << "this processor cannot run the emulated IFMA shape";
    Random rng;
    SCOPED_TRACE(rng.Note());
    struct Case {
        int m, n;
        Digit top;       // the modulus' top digit
        Digit dividendTop;
    };
    const Case cases[] = {{2, 4, 3, 9999999}, {5, 9, 9999999, 1}, {12, 24, 4999999, 9999999},
                          {30, 41, 1, 5000000}, {143, 286, 7, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE("m " + std::to_string(c.m) + ", n " + std::to_string(c.n));
        std::vector<Digit> md = rng.Digits(c.m), xd = rng.Digits(c.n);
        md[c.m - 1] = c.top;
        xd[c.n - 1] = c.dividendTop;
        MPInt M(c.m + 1), x(c.n + 1);
        SetDigits(M, md, false);
        SetDigits(x, xd, false);
        const long polls = c.n - c.m + 1 + 2;
        for (long at = 0; at <= polls; ++at) {
            for (const std::string keys : {"k", "\x1b"}) {
                if (keys == "\x1b" && at % 3 != 0) continue;
                const Seen plain = Reduce(kernels::KernelShape::Plain, keys, at, x, M);
                const Seen emulated = Reduce(kernels::KernelShape::Ifma512Emulated, keys, at, x, M);
                EXPECT_EQ(emulated.text, plain.text) << "key at poll " << at;
                EXPECT_EQ(emulated.value, plain.value) << "key at poll " << at;
                EXPECT_EQ(emulated.aborted, plain.aborted) << "key at poll " << at;
                if (kernels::UseShape(kernels::KernelShape::Ifma512)) {
                    const Seen real = Reduce(kernels::KernelShape::Ifma512, keys, at, x, M);
                    EXPECT_EQ(real.text, plain.text) << "key at poll " << at;
                    EXPECT_EQ(real.value, plain.value) << "key at poll " << at;
                }
            }
        }
    }
}

// A deadline counts the skipped polls too: a power under a passed deadline
// stops at the same poll under every shape, and the next power, after the
// deadline is cleared, runs through.
TEST_F(ReductionPollsTest, DeadlineStopsThePowerUnderEveryShape) {
    MPInt M(kWorkCapacity), e(kWorkCapacity), base(2), r(kWorkCapacity);
    Set(M, "1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000007");
    Set(e, "99999999999999999999999999999999999999999999999999999");
    base.SetSmall(3.0f);
    for (kernels::KernelShape shape : {kernels::KernelShape::Plain, kernels::KernelShape::Ifma512Emulated}) {
        if (!kernels::UseShape(shape)) continue;
        SCOPED_TRACE(kernels::ShapeName(shape));
        platform::UseScriptedKeyboard();
        MPAborted = false;
        SetAbortDeadline(-1.0);
        MPModulus->SetTo(M);
        r.SetPower(base, e);
        EXPECT_TRUE(MPAborted);
        EXPECT_TRUE(MPDeadlinePassed);
        EXPECT_EQ(Dec(r), "0");
        ClearAbortDeadline();
        MPAborted = false;
        r.SetPower(base, e);
        MPModulus->SetZero();
        EXPECT_FALSE(MPAborted);
        EXPECT_NE(Dec(r), "0");
    }
}


// Without a terminal the idle polls after a product in digit pairs are
// counted in one step; a deadline still reads the clock at the 64th poll, so
// a passed deadline ends a product of 64 rows and more at that poll, and
// one of fewer rows runs through, under every shape alike.
TEST_F(ReductionPollsTest, SkippedPollsStillCountTowardsTheDeadline) {
    if (isatty(0)) GTEST_SKIP() << "standard input is a terminal: the polls would ask it";
    Random rng;
    SCOPED_TRACE(rng.Note());
    MPInt a(300), longRows(100), shortRows(40), r(kWorkCapacity);
    rng.Fill(a, 300, false);
    rng.Fill(longRows, 100, false);
    rng.Fill(shortRows, 40, false);
    Mpz full;
    mpz_mul(full, Mpz(a), Mpz(shortRows));
    for (kernels::KernelShape shape : {kernels::KernelShape::Plain, kernels::KernelShape::Ifma512Emulated,
                                       kernels::KernelShape::Ifma512}) {
        if (!kernels::UseShape(shape)) continue;
        SCOPED_TRACE(kernels::ShapeName(shape));
        platform::UseRealKeyboard();
        MPAborted = false;
        SetAbortDeadline(-1.0);
        r.SetProduct(a, shortRows);   // 40 polls: the clock is not read yet
        EXPECT_FALSE(MPAborted);
        EXPECT_TRUE(Equals(r, full));
        SetAbortDeadline(-1.0);
        r.SetProduct(a, longRows);    // the 64th poll reads it
        EXPECT_TRUE(MPAborted);
        EXPECT_TRUE(MPDeadlinePassed);
        EXPECT_EQ(Dec(r), "0");
        ClearAbortDeadline();
        MPAborted = false;
    }
    platform::UseScriptedKeyboard();
}

}  // namespace
}  // namespace vtest
