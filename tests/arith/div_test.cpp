// Division with remainder: the sign convention, exact quotients and
// remainders against GMP for one-digit and long divisors of every size up to
// the working capacity with every aliasing the operations allow, the add-back
// step of the long division (shown to run), division by zero, a quotient too
// long for its number, the modulus reduction, and the operator's keys.

#include <cstdio>
#include <utility>

#include "arith/kernels/div.h"
#include "arith/kernels/longdiv.h"
#include "arith/kernels/sqrt.h"
#include "platform/cpu.h"
#include "tests/arith/muldiv_fixture.h"

namespace vtest {
namespace {

using DivideTest = ArithTest;

struct DivModCase {
    const char* a;
    const char* b;
    const char* quotient;
    const char* remainder;
};

TEST_F(DivideTest, SignConventionAndKnownResults) {
    const std::string b2 = "100000000000000";   // 10^14
    const DivModCase cases[] = {
        {"7", "2", "3", "1"},
        {"-7", "2", "-3", "-1"},
        {"7", "-2", "-3", "1"},
        {"-7", "-2", "3", "-1"},
        {"-6", "3", "-2", "0"},
        {"5", "123456789012345", "0", "5"},
        {"-5", "123456789012345", "0", "-5"},
        {"-123456789012345678901", "-123456789012345678901", "1", "0"},
        {b2.c_str(), "10000001", "9999999", "1"},
        {"625124203020382837894329134", "771650625308299999993", "810112",
         "771650625308299999918"},
        {"-625124203020382837894329134", "771650625308299999993", "-810112",
         "-771650625308299999918"},
        {"-100000000000000000000000000000", "99999999999999", "-1000000000000010",
         "-10"},
    };
    for (const DivModCase& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        MPInt a(kWorkCapacity), b(kWorkCapacity), q(kWorkCapacity), r(kWorkCapacity);
        Set(a, c.a);
        Set(b, c.b);
        q.SetDivMod(a, b, r);
        EXPECT_TRUE(Equals(q, Mpz(c.quotient)));
        EXPECT_TRUE(Equals(r, Mpz(c.remainder)));
        MPInt q2(kWorkCapacity);
        q2.SetQuotient(a, b);
        EXPECT_TRUE(Equals(q2, Mpz(c.quotient)));
        EXPECT_TRUE(Equals(a, Mpz(c.a)));
        EXPECT_TRUE(Equals(b, Mpz(c.b)));
    }
    EXPECT_FALSE(MPWarned);
}

TEST_F(DivideTest, OneDigitDivisions) {
    MPInt x(kWorkCapacity), y(kWorkCapacity);
    Set(x, "-123456789012345678901234567");
    float r = 99;
    x.RemainderSmall(1000.0f, r);
    EXPECT_EQ(r, -567.0f);
    EXPECT_TRUE(Equals(x, Mpz("-123456789012345678901234567")));
    y.SetQuotientSmall(x, -1000.0f);
    EXPECT_TRUE(Equals(y, Mpz("123456789012345678901234")));
    x.DivideSmall(16777216.0f);   // 2^24, the largest one-digit divisor
    EXPECT_TRUE(Equals(x, Mpz("-7358598054191212588")));
    Set(x, "-6");
    x.DivideSmall(-3.0f);
    EXPECT_TRUE(Equals(x, Mpz("2")));
    EXPECT_FALSE(MPWarned);
}

// The quiet one-digit quotient, for every divisor size up to 2^32 - 1 (the
// engine's divisors pass 2^24), with the dividend's sign, while an abort is
// raised and without asking the operator.
TEST_F(DivideTest, QuietOneDigitQuotientMatchesGmp) {
    Random rng;
    SCOPED_TRACE(rng.Note());
    platform::ScriptKeys("\x1b", 0);
    platform::ScriptKeys("\x1b", 0);
    MPAborted = true;
    const std::uint32_t fixed[] = {1, 2, 3, 7, 1u << 24, (1u << 24) + 1, 9999999, 10000000, 10000001,
                                   1u << 31, 4294967291u, 4294967295u};
    const int cases = Cases(3000);
    for (int n = 0; n < cases; ++n) {
        const std::uint32_t d = n < static_cast<int>(std::size(fixed))
                                    ? fixed[n]
                                    : static_cast<std::uint32_t>(1 + rng.Below(rng.Chance(0.5) ? 0xFFFFFFFFull : 20000000));
        MPInt a(kWorkCapacity), q(kWorkCapacity);
        rng.Fill(a, rng.Length(kWorkCapacity));
        const Mpz va(a);
        Mpz expected;
        mpz_tdiv_q_ui(expected, va, d);
        q.SetQuotientSmallQuiet(a, d);
        ASSERT_TRUE(Equals(q, expected)) << "case " << n << " d " << d;
        a.SetQuotientSmallQuiet(a, d);   // in place
        ASSERT_TRUE(Equals(a, expected)) << "case " << n << " d " << d;
    }
    EXPECT_TRUE(MPAborted);
    EXPECT_TRUE(platform::KeyWaiting());
    EXPECT_EQ(screen.Text(), "");
    MPAborted = false;

    MPInt a(5), q(5);
    Set(a, "12345");
    Set(q, "77");
    q.SetQuotientSmallQuiet(a, 0);
    EXPECT_TRUE(Equals(q, Mpz("77")));
    EXPECT_EQ(screen.Take(), "Cannot divide by zero, continuing...\n\n");
}

// The digit loops ask their poll once per digit, in order, and stop at the
// first false: the long division with positions n down to m, the square root
// with the count of root digits found, 2 .. L/2.
TEST(DigitLoopPoll, AskedOncePerDigitAndStopsAtTheFirstNo) {
    Random rng;
    SCOPED_TRACE(rng.Note());
    const int n = 40, m = 9;
    std::vector<Digit> u = rng.Digits(n, Pattern::Uniform), d = rng.Digits(m, Pattern::Uniform);
    d[m - 1] = 6000000;   // no scaling needed
    std::vector<std::uint64_t> v(m + 2, 0);
    for (int i = 0; i < m; ++i) v[i + 1] = d[i];
    for (const int stopAt : {-1, n, n - 1, m + 3, m}) {
        SCOPED_TRACE(stopAt);
        std::vector<std::int64_t> w(n + 1);
        kernels::ScaleIntoWindow(u.data(), n, 1, w.data());
        std::vector<Digit> q(n - m + 1, 0);
        std::vector<int> asked;
        auto ask = [&](int j) {
            asked.push_back(j);
            return j != stopAt;
        };
        const bool finished = kernels::DivideWindow(w.data(), n, v.data() + 1, m, q.data(), kernels::DigitPoll(ask));
        std::vector<int> expected;
        for (int j = n; j >= m; --j) {
            expected.push_back(j);
            if (j == stopAt) break;
        }
        EXPECT_EQ(asked, expected);
        EXPECT_EQ(finished, stopAt == -1);
        if (finished) {
            MPInt uu(n), dd(m), qq(n), rr(m);
            SetDigits(uu, u, false);
            SetDigits(dd, d, false);
            std::vector<Digit> rem(w.begin(), w.begin() + m);
            SetDigits(qq, q, false);
            SetDigits(rr, rem, false);
            Mpz qexp, rexp;
            mpz_tdiv_qr(qexp, rexp, Mpz(uu), Mpz(dd));
            EXPECT_TRUE(Equals(qq, qexp));
            EXPECT_TRUE(Equals(rr, rexp));
        }
    }
    const int L = 20;
    for (const int stopAt : {-1, 2, 5, L / 2}) {
        SCOPED_TRACE(stopAt);
        std::vector<std::int64_t> w(L + 1, 0);
        std::vector<Digit> x = rng.Digits(L, Pattern::Uniform);
        for (int i = 0; i < L; ++i) w[i] = x[i];
        std::vector<std::uint64_t> twoRoot(L / 2 + 2, 0);
        std::vector<int> asked;
        auto ask = [&](int j) {
            asked.push_back(j);
            return j != stopAt;
        };
        const bool finished = kernels::RootWindow(w.data(), L, twoRoot.data(), kernels::DigitPoll(ask));
        std::vector<int> expected;
        for (int j = 2; j <= L / 2; ++j) {
            expected.push_back(j);
            if (j == stopAt) break;
        }
        EXPECT_EQ(asked, expected);
        EXPECT_EQ(finished, stopAt == -1);
        if (finished) {
            MPInt xx(L), twice(L), rr(L + 1);
            SetDigits(xx, x, false);
            SetDigits(twice, std::vector<Digit>(twoRoot.begin(), twoRoot.end() - 1), false);
            SetDigits(rr, std::vector<Digit>(w.begin(), w.begin() + L), false);
            Mpz root, rem, twiceRoot;
            mpz_sqrtrem(root, rem, Mpz(xx));
            mpz_mul_ui(twiceRoot, root, 2);
            EXPECT_TRUE(Equals(twice, twiceRoot));
            EXPECT_TRUE(Equals(rr, rem));
        }
    }
}

TEST_F(DivideTest, DivisionByZeroWarnsAndLeavesTheDividend) {
    MPInt a(10), zero(10), q(10), r(10);
    Set(a, "-98765432109876");
    q.DivideSmall(0.0f);
    EXPECT_EQ(screen.Take(), "Cannot divide by zero, continuing...\n\n");
    EXPECT_TRUE(MPWarned);
    MPWarned = false;

    q.SetDivMod(a, zero, r);
    EXPECT_TRUE(MPWarned);
    EXPECT_TRUE(Equals(q, Mpz("-98765432109876")));
    EXPECT_TRUE(Equals(r, Mpz(0L)));
    q.SetQuotient(a, zero);
    EXPECT_TRUE(Equals(q, Mpz("-98765432109876")));
    float rs = 5;
    a.RemainderSmall(0.0f, rs);
    EXPECT_EQ(rs, 0.0f);
    EXPECT_EQ(screen.Take(), "Cannot divide by zero, continuing...\n\n"
                                 "Cannot divide by zero, continuing...\n\n"
                                 "Cannot divide by zero, continuing...\n\n");
}

TEST_F(DivideTest, QuotientAndRemainderInOnePlaceRefused) {
    MPInt a(10), b(10), q(10);
    Set(a, "100");
    Set(b, "7");
    Set(q, "55");
    q.SetDivMod(a, b, q);
    EXPECT_EQ(screen.Take(), "Cannot set same location to both quotient and remainder, continuing...\n\n");
    EXPECT_TRUE(MPWarned);
    EXPECT_TRUE(Equals(q, Mpz("55")));
}

TEST_F(DivideTest, DivisorSharedWithResultOrRemainder) {
    const char* a = "-987654321098765432109876543210987654321";
    const char* b = "12345678901234567890123";
    Mpz qa, ra;
    mpz_tdiv_qr(qa, ra, Mpz(a), Mpz(b));
    MPInt x(kWorkCapacity), y(kWorkCapacity), z(kWorkCapacity);
    Set(x, a);
    Set(y, b);
    y.SetDivMod(x, y, z);   // b is Self
    EXPECT_TRUE(Equals(y, qa));
    EXPECT_TRUE(Equals(z, ra));
    Set(y, b);
    z.SetTo(y);
    y.SetDivMod(x, z, z);   // b is rem
    EXPECT_TRUE(Equals(y, qa));
    EXPECT_TRUE(Equals(z, ra));
    Set(y, b);
    y.SetQuotient(x, y);    // b is Self
    EXPECT_TRUE(Equals(y, qa));
    Set(y, b);
    x.SetQuotient(x, y);    // a is Self
    EXPECT_TRUE(Equals(x, qa));
    Set(x, a);
    x.SetDivMod(x, y, z);   // a is Self
    EXPECT_TRUE(Equals(x, qa));
    EXPECT_TRUE(Equals(z, ra));
    EXPECT_FALSE(MPWarned);
}

// A divisor whose top digits are 0 (a copy cut short by its capacity leaves
// such a number) divides as its value: no division by a zero top digit.
TEST_F(DivideTest, DivisorWithLeadingZeroDigits) {
    MPInt a(10), b(10), q(10), r(10);
    Set(a, "123456789012345678901234567");
    Set(b, "98765432109876");   // 2 digits
    b.digits[2] = 0;
    b.digits[3] = 0;
    b.len = 4;
    Mpz qexp, rexp;
    mpz_tdiv_qr(qexp, rexp, Mpz("123456789012345678901234567"), Mpz("98765432109876"));
    q.SetDivMod(a, b, r);
    EXPECT_TRUE(Equals(q, qexp));
    EXPECT_TRUE(Equals(r, rexp));
    b.len = 3;
    b.digits[1] = 0;
    b.digits[0] = 0;   // zero: the one-digit division's warning
    q.SetDivMod(a, b, r);
    EXPECT_TRUE(MPWarned);
    EXPECT_EQ(screen.Take(), "Cannot divide by zero, continuing...\n\n");
}

// The add-back of the exact-digit division (the integer shapes; the FMA ones
// use it only for divisors too short for the redundant one): the worked example
// needs it in its only step; a family built so that the estimate is one too
// large needs it in every case.
class IntegerDivisionTest : public KernelPathTest {};

TEST_P(IntegerDivisionTest, AddBackRunsAndGivesTheRightResult) {
    MPInt a(kWorkCapacity), b(kWorkCapacity), q(kWorkCapacity), r(kWorkCapacity);
    Set(a, "625124203020382837894329134");
    Set(b, "771650625308299999993");
    const long before = kernels::AddBackCount();
    q.SetDivMod(a, b, r);
    EXPECT_EQ(kernels::AddBackCount(), before + 1);
    EXPECT_TRUE(Equals(q, Mpz("810112")));
    EXPECT_TRUE(Equals(r, Mpz("771650625308299999918")));

    // A generated family: v has top digits d1 (>= B/2, so no scaling) and d2
    // and a non-zero low part; u = qhat * (v - low). The top three digits of u
    // are exactly qhat * (d1 B + d2), so the estimate and its two-digit
    // correction settle on qhat, while qhat * v exceeds u by qhat * low: every
    // case needs the add-back, and the quotient is qhat - 1.
    Random rng;
    SCOPED_TRACE(rng.Note());
    const int cases = Cases(400);
    for (int n = 0; n < cases; ++n) {
        const int m = rng.Between(3, 80);
        std::vector<Digit> v = rng.Digits(m, Pattern::Uniform);
        v[m - 1] = static_cast<Digit>(5000000 + rng.Below(5000000));
        v[0] = 1 + static_cast<Digit>(rng.Below(kBase - 1));
        MPInt vb(m), ub(m + 1), qb(2), rb(m + 1);
        SetDigits(vb, v, rng.Chance(0.5));
        std::vector<Digit> top(m, 0);
        top[m - 1] = v[m - 1];
        top[m - 2] = v[m - 2];
        MPInt topPart(m);
        SetDigits(topPart, top, false);
        const unsigned long qhat = 1 + rng.Below(kBase - 1);
        Mpz u, qexp, rexp;
        mpz_mul_ui(u, Mpz(topPart), qhat);
        ASSERT_TRUE(FromMpz(u, ub));
        if (rng.Chance(0.5)) ub.Negate();
        mpz_tdiv_qr(qexp, rexp, Mpz(ub), Mpz(vb));
        ASSERT_EQ(mpz_cmpabs_ui(qexp, qhat - 1), 0);
        const long start = kernels::AddBackCount();
        qb.SetDivMod(ub, vb, rb);
        ASSERT_EQ(kernels::AddBackCount(), start + 1) << "case " << n;
        ASSERT_TRUE(Equals(qb, qexp)) << "case " << n;
        ASSERT_TRUE(Equals(rb, rexp)) << "case " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, IntegerDivisionTest,
                         ::testing::Values(kernels::KernelShape::Plain, kernels::KernelShape::Avx2), KernelPathName);

// The redundant division's end: dividends next to a multiple of the divisor,
// Q V - 1, Q V and Q V + 1, put the last ratio next to an integer, where the
// estimate in doubles comes out one too large or one too small about as often
// as not. Then the remainder is settled: V added back (below zero) or taken
// off (V or more). Both must have run, with exact results.
class RedundantDivisionTest : public KernelPathTest {};

TEST_P(RedundantDivisionTest, RemainderNextToAMultipleIsSettled) {
    Random rng;
    SCOPED_TRACE(rng.Note());
    const long addBacksBefore = kernels::AddBackCount(), takeOffsBefore = kernels::TakeOffCount();
    const int cases = Cases(1600);
    for (int n = 0; n < cases; ++n) {
        const int m = rng.Between(kernels::kRedundantFrom, 400);
        const int quotientLength = rng.Between(1, 30);
        MPInt v(m), quotient(quotientLength), u(m + quotientLength + 1), q(quotientLength + 1), r(u.cap);
        rng.Fill(v, m, true);
        rng.Fill(quotient, quotientLength, false);
        if (quotient.IsZero()) continue;
        Mpz dividend;
        mpz_mul(dividend, Mpz(quotient), Mpz(v));
        const long nearBy = static_cast<long>(rng.Below(3)) - 1;
        if (nearBy < 0) mpz_sub_ui(dividend, dividend, 1);
        if (nearBy > 0) mpz_add_ui(dividend, dividend, 1);
        if (rng.Chance(0.5)) mpz_neg(dividend, dividend);
        ASSERT_TRUE(FromMpz(dividend, u));
        Mpz qexp, rexp;
        mpz_tdiv_qr(qexp, rexp, dividend, Mpz(v));
        q.SetDivMod(u, v, r);
        ASSERT_TRUE(Equals(q, qexp)) << "case " << n << ": " << u.len << " by " << v.len << " digits";
        ASSERT_TRUE(Equals(r, rexp)) << "case " << n;
    }
    if (cases >= 400) {
        EXPECT_GT(kernels::AddBackCount(), addBacksBefore);
        EXPECT_GT(kernels::TakeOffCount(), takeOffsBefore);
    }
    EXPECT_FALSE(MPWarned);
}

// Divisors whose top digit is small, under dividends long enough for many
// quotient digits: the lazy positions then grow large beside the divisor's
// top, and an estimate read from them without scaling was off by several
// units, which broke the exact sums of the passes. Worst: the top digit, a
// run of zeros, then digits of 9,999,999, under a dividend of 9,999,999s,
// so that every quotient digit and every product is near its largest.
TEST_P(RedundantDivisionTest, SmallTopDigitsUnderManyQuotientDigits) {
    // Found failing: u of `length` digits 9,999,999; v the top digit 1,
    // `zeros` zeros, the rest 9,999,999.
    struct Worst { int length, m, zeros; };
    const Worst worst[] = {{1422, 561, 158}, {1429, 538, 212}};
    for (const Worst& c : worst) {
        SCOPED_TRACE(c.m);
        MPInt u(kWorkCapacity), v(kWorkCapacity), q(kWorkCapacity), r(kWorkCapacity);
        std::vector<Digit> digits(c.m, kMaxDigit);
        for (int i = c.m - 1 - c.zeros; i < c.m; ++i) digits[i] = 0;
        digits.back() = 1;
        SetDigits(u, std::vector<Digit>(c.length, kMaxDigit), false);
        SetDigits(v, digits, false);
        Mpz qexp, rexp;
        mpz_tdiv_qr(qexp, rexp, Mpz(u), Mpz(v));
        q.SetDivMod(u, v, r);
        EXPECT_TRUE(Equals(q, qexp));
        EXPECT_TRUE(Equals(r, rexp));
    }
    Random rng;
    SCOPED_TRACE(rng.Note());
    const Digit tops[] = {1, 2, 9, 10, 11, 99, 100000, 4999999, 5000000, 9999999};
    for (const Digit top : tops) {
        SCOPED_TRACE(top);
        for (int n = 0; n < Cases(16); ++n) {
            const int m = rng.Between(kernels::kRedundantFrom, 700);
            const int length = rng.Between(m + (kWorkCapacity - m) / 2, kWorkCapacity);
            MPInt u(kWorkCapacity), v(kWorkCapacity), q(kWorkCapacity), r(kWorkCapacity);
            const Pattern patterns[] = {Pattern::Nines, Pattern::Runs, Pattern::Uniform};
            SetDigits(u, rng.Digits(length, n % 2 == 0 ? Pattern::Nines : patterns[rng.Below(3)]), rng.Chance(0.5));
            std::vector<Digit> digits = rng.Digits(m, rng.Chance(0.5) ? Pattern::Nines : Pattern::Runs);
            if (n % 2 == 0) {
                const int zeros = rng.Between(0, m - 2);
                for (int i = m - 1 - zeros; i < m - 1; ++i) digits[i] = 0;
                for (int i = 0; i < m - 1 - zeros; ++i) digits[i] = kMaxDigit;
            }
            digits.back() = top;
            SetDigits(v, digits, rng.Chance(0.5));
            Mpz qexp, rexp;
            mpz_tdiv_qr(qexp, rexp, Mpz(u), Mpz(v));
            q.SetDivMod(u, v, r);
            ASSERT_TRUE(Equals(q, qexp)) << "case " << n << ": " << length << " by " << m << " digits";
            ASSERT_TRUE(Equals(r, rexp)) << "case " << n << ": " << length << " by " << m << " digits";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, RedundantDivisionTest,
                         ::testing::Values(kernels::KernelShape::Fma128, kernels::KernelShape::Fma256,
                                           kernels::KernelShape::Ifma512, kernels::KernelShape::Ifma512Emulated),
                         KernelPathName);

// A dividend that fills its number and whose top digit carries when the
// divisor is normalised: the scaled dividend needs the slot above it.
TEST_F(DivideTest, FullDividendCarryingOnNormalisation) {
    Random rng;
    SCOPED_TRACE(rng.Note());
    for (int n = 0; n < 50; ++n) {
        const int len = rng.Between(3, 300);
        MPInt a(len), b(len), q(len), r(len);
        std::vector<Digit> da = rng.Digits(len, Pattern::Uniform);
        da.back() = 9999999;
        SetDigits(a, da, rng.Chance(0.5));
        rng.Fill(b, rng.Between(2, len), true);
        b.digits[b.len - 1] = 1 + static_cast<Digit>(rng.Below(100));   // large factor f
        Mpz qexp, rexp;
        mpz_tdiv_qr(qexp, rexp, Mpz(a), Mpz(b));
        const Mpz vb(b);
        q.SetDivMod(a, b, r);
        ASSERT_TRUE(Equals(q, qexp));
        ASSERT_TRUE(Equals(r, rexp));
        ASSERT_TRUE(Equals(b, vb));
    }
    EXPECT_FALSE(MPWarned);
}

TEST_F(DivideTest, QuotientTooLongKeepsLowDigitsAndWarns) {
    MPInt a(10), b(10), q(2), r(10);
    Set(a, "123456789012345678901234567890");   // 5 digits
    Set(b, "1000000000000000");                 // 3 digits: quotient of 3 digits
    Mpz qexp, rexp, low = PowerOfBase(2);
    mpz_tdiv_qr(qexp, rexp, Mpz(a), Mpz(b));
    mpz_tdiv_r(qexp, qexp, low);
    q.SetDivMod(a, b, r);
    EXPECT_EQ(screen.Take(), "Quotient overflow, continuing...\n\n");
    EXPECT_TRUE(Equals(q, qexp));
    EXPECT_TRUE(Equals(r, rexp));

    // The room the digit counts ask for (3 digits here) is not needed when
    // the true quotient is shorter (2 digits); a one-digit divisor's quotient
    // too long for its number warns as well.
    MPWarned = false;
    Set(a, "1" + std::string(28, '0'));                 // B^4, 5 digits
    Set(b, "9999999" + std::string(14, '0'));           // 3 digits
    q.SetQuotient(a, b);
    EXPECT_TRUE(Equals(q, Mpz("10000001")));
    EXPECT_FALSE(MPWarned);
    Set(a, "99999999999999");
    MPInt q1(1);
    Set(b, "100");              // quotient 999999999999, two digits
    q1.SetQuotient(a, b);
    EXPECT_TRUE(MPWarned);
    EXPECT_EQ(screen.Take(), "Quotient overflow, continuing...\n\n");
    EXPECT_TRUE(Equals(q1, Mpz("9999999")));
}

struct ReduceCase {
    const char* modulus;
    const char* value;
    const char* reduced;
};

TEST_F(DivideTest, ReduceModulus) {
    const ReduceCase cases[] = {
        {"0", "100", "100"},
        {"7", "100", "2"},
        {"7", "-100", "-2"},
        {"7", "5", "5"},
        {"7", "-5", "-5"},
        {"7", "7", "0"},
        {"-7", "100", "2"},
        {"771650625308299999993", "625124203020382837894329134", "771650625308299999918"},
    };
    for (const ReduceCase& c : cases) {
        SCOPED_TRACE(std::string(c.value) + " mod " + c.modulus);
        MPInt x(kWorkCapacity);
        Set(*MPModulus, c.modulus);
        Set(x, c.value);
        x.ReduceModulus();
        EXPECT_TRUE(Equals(x, Mpz(c.reduced)));
        EXPECT_TRUE(Equals(*MPModulus, Mpz(c.modulus)));
    }
    EXPECT_FALSE(MPWarned);
}

// Random dividends and divisors of every length up to the working capacity,
// every sign, through SetDivMod, SetQuotient and ReduceModulus, with Self as
// the dividend or the divisor.
TEST_P(KernelPathTest, DivisionsMatchGmp) {
    Random rng;
    SCOPED_TRACE(rng.Note());
    const int cases = Cases(12000);
    const long exactFoldsBefore = kernels::ExactFoldCount();
    Mpz qexp, rexp;
    for (int n = 0; n < cases; ++n) {
        auto [la, lb] = rng.LengthPair(kWorkCapacity);
        if (la < lb && rng.Chance(0.8)) std::swap(la, lb);
        MPInt a(kWorkCapacity), b(kWorkCapacity), q(kWorkCapacity), r(kWorkCapacity);
        rng.Fill(a, la);
        rng.Fill(b, lb);
        if (b.IsZero()) continue;
        const Mpz va(a), vb(b);
        mpz_tdiv_qr(qexp, rexp, va, vb);
        const int way = rng.Between(0, 4);
        switch (way) {
            case 0: q.SetDivMod(a, b, r); break;
            case 1: a.SetDivMod(a, b, r); break;          // Self is the dividend
            case 2: b.SetDivMod(a, b, r); break;          // Self is the divisor
            case 3: q.SetQuotient(a, b); break;
            case 4:
                MPModulus->SetTo(b);
                r.SetTo(a);
                r.ReduceModulus();
                MPModulus->SetZero();
                break;
        }
        const MPInt& quotient = way == 1 ? a : (way == 2 ? b : q);
        if (way != 4) {
            ASSERT_TRUE(Equals(quotient, qexp)) << "case " << n << " way " << way;
        }
        if (way != 3) {
            ASSERT_TRUE(Equals(r, rexp)) << "case " << n << " way " << way;
        }
        if (way != 1) {
            ASSERT_TRUE(Equals(a, va));
        }
        if (way != 2) {
            ASSERT_TRUE(Equals(b, vb));
        }
    }
    EXPECT_FALSE(MPWarned);
    // The rare exact fold of the window (undecided carry from below) ran too.
    if (cases >= 1000) {
        EXPECT_GT(kernels::ExactFoldCount(), exactFoldsBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, KernelPathTest, kAllShapes, KernelPathName);

class DivideKeysTest : public ArithTest {
protected:
    void SetUp() override {
        ArithTest::SetUp();
        EchoOn();
        Random rng;
        SCOPED_TRACE(rng.Note());
        a.Init(kWorkCapacity);
        b.Init(kWorkCapacity);
        q.Init(kWorkCapacity);
        r.Init(kWorkCapacity);
        rng.Fill(a, 143, true);   // about 1,000 decimal figures
        rng.Fill(b, 72, true);    // about 500
        b.digits[b.len - 1] = 12345;   // a divisor that needs scaling
        mpz_tdiv_qr(qexp, rexp, Mpz(a), Mpz(b));
    }
    MPInt a, b, q, r;
    Mpz qexp, rexp;
};

TEST_F(DivideKeysTest, KeyGivesOneProgressLineOnEveryChannel) {
    platform::ScriptKeys("k", 30);
    q.SetDivMod(a, b, r);
    EXPECT_TRUE(Equals(q, qexp));
    EXPECT_TRUE(Equals(r, rexp));
    const std::string shown = screen.Text();
    EXPECT_TRUE(IsProgressLine(shown, "Integer Divide: ")) << shown;
    EXPECT_EQ(echo.Text(), shown);
}

// The percentage counts the remainder's length L, one more than the
// dividend's when the scaling carried into a slot the number had room for:
// after the first of eight quotient digits, (L - (j - 1)) * 100 / (L - m + 1).
// Every shape counts it alike, the FMA shapes' unscaled division included.
class DividePercentTest : public KernelPathTest {};

TEST_P(DividePercentTest, DividePercentageCountsTheScalingCarry) {
    struct Case {
        int dividendCap;
        std::vector<Digit> divisor;
        const char* expected;
    };
    // 10-digit dividend, top digit 9999999, under divisors of 3 and 5 digits.
    const Case cases[] = {
        // top digit 1, f = 5,000,000
        {20, {7654321, 1, 1}, "Integer Divide: 22 Percent done\n"},   // L = 11: 2 * 100 / 9
        {10, {7654321, 1, 1}, "Integer Divide: 12 Percent done\n"},   // full: L = 10, 1 * 100 / 8
        {20, {7654321, 1, 1, 1, 1}, "Integer Divide: 28 Percent done\n"},   // L = 11: 2 * 100 / 7
        {10, {7654321, 1, 1, 1, 1}, "Integer Divide: 16 Percent done\n"},   // L = 10: 1 * 100 / 6
        // top digit 12, f = 769,230: carries, though not scaled under the FMA shapes
        {20, {7654321, 1, 1, 1, 12}, "Integer Divide: 28 Percent done\n"},
        {10, {7654321, 1, 1, 1, 12}, "Integer Divide: 16 Percent done\n"},
        // top digit 6,000,000, f = 1: no carry
        {20, {7654321, 1, 1, 1, 6000000}, "Integer Divide: 16 Percent done\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dividendCap) + " / top digit " + std::to_string(c.divisor.back()));
        MPInt a(c.dividendCap), b(5), q(20), r(c.dividendCap);
        std::vector<Digit> da(10, 1234567), db = c.divisor;
        da.back() = 9999999;
        SetDigits(a, da, false);
        SetDigits(b, db, false);
        platform::UseScriptedKeyboard();
        platform::ScriptKeys("k", 0);   // seen by the first poll, after the first digit
        q.SetDivMod(a, b, r);
        EXPECT_EQ(screen.Take(), c.expected);
        Mpz qexp, rexp;
        mpz_tdiv_qr(qexp, rexp, Mpz(a), Mpz(b));
        EXPECT_TRUE(Equals(q, qexp));
        EXPECT_TRUE(Equals(r, rexp));
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, DividePercentTest, kAllShapes, KernelPathName);

// The lazy window folded into digits, against GMP: positions anywhere in
// the range the divisions leave (|w| < 3.4 10^18, of either sign), positions
// that fold to digits at the ends of [0, B) so that carries run on, and the
// carry out of the top (negative too) exact.
TEST(NormalizeWindow, FoldsEveryRangeIntoDigitsAndTheCarryOut) {
    std::vector<std::pair<const char*, std::int64_t (*)(std::int64_t*, int)>> forms = {
        {"one position at a time", kernels::NormalizeWindowPlain}};
    if (platform::HasAvx512()) forms.push_back({"AVX-512 lanes", kernels::NormalizeWindowAvx512});
    else std::printf("this processor has no AVX-512: the fold's lanes are not run, its plain steps are\n");
    Random rng;
    SCOPED_TRACE(rng.Note());
    for (const auto& [name, normalize] : forms) {
        SCOPED_TRACE(name);
        const std::int64_t limit = 3400000000000000000;
        for (int n = 0; n < Cases(4000); ++n) {
            const int length = rng.Between(1, 60);
            std::vector<std::int64_t> w(length);
            const int kind = static_cast<int>(rng.Below(4));
            for (auto& position : w) {
                switch (kind) {
                    case 0: position = static_cast<std::int64_t>(rng.Below(2 * static_cast<std::uint64_t>(limit))) - limit; break;
                    case 1: position = static_cast<std::int64_t>(rng.Below(kBase)); break;
                    case 2: position = rng.Chance(0.5) ? kMaxDigit : 0; break;   // 9s or 0s under a carry or a borrow
                    default: position = static_cast<std::int64_t>(rng.Below(3)) - 1 + (rng.Chance(0.5) ? kBase : 0); break;
                }
            }
            if (kind >= 2) w[0] += rng.Chance(0.5) ? kBase : -kBase;   // start a run
            Mpz value, term;
            for (int k = length - 1; k >= 0; --k) {
                mpz_mul_ui(value, value, kBase);
                if (w[k] >= 0) mpz_add_ui(value, value, static_cast<unsigned long>(w[k]));
                else mpz_sub_ui(value, value, static_cast<unsigned long>(-w[k]));
            }
            std::vector<std::int64_t> folded = w;
            const std::int64_t carry = normalize(folded.data(), length);
            Mpz back;
            mpz_set_si(back, carry);
            for (int k = length - 1; k >= 0; --k) {
                ASSERT_TRUE(folded[k] >= 0 && folded[k] < kBase) << "position " << k << ", case " << n;
                mpz_mul_ui(back, back, kBase);
                mpz_add_ui(back, back, static_cast<unsigned long>(folded[k]));
            }
            ASSERT_EQ(mpz_cmp(back, value), 0) << "case " << n << " (kind " << kind << ")";
        }
    }
}

// Whether the scaling carries, from the top three digits or, when they
// cannot tell, from all of them: against GMP at the boundary B^n / f.
TEST(ScalingCarries, AgreesWithGmpAtTheBoundary) {
    Random rng;
    SCOPED_TRACE(rng.Note());
    for (int n = 0; n < Cases(4000); ++n) {
        const int length = rng.Between(1, 40);
        const auto f = static_cast<std::uint32_t>(1 + rng.Below(kBase - 1));
        Mpz boundary = PowerOfBase(length), u;
        mpz_cdiv_q_ui(u, boundary, f);   // the least u with u f >= B^length
        const long offset = static_cast<long>(rng.Below(5)) - 2;
        if (offset < 0) mpz_sub_ui(u, u, static_cast<unsigned long>(-offset));
        else mpz_add_ui(u, u, static_cast<unsigned long>(offset));
        // Near the boundary the top three digits cannot tell (for more than
        // three digits); further off they can.
        if (rng.Chance(0.3)) mpz_sub_ui(u, u, static_cast<unsigned long>(rng.Below(1000000000000000000ull)));
        if (mpz_sgn(u.get()) <= 0 || DigitCount(u) != length) continue;
        std::vector<Digit> digits = DigitsOf(u);
        Mpz scaled;
        mpz_mul_ui(scaled, u, f);
        const bool expected = mpz_cmp(scaled, boundary) >= 0;
        ASSERT_EQ(kernels::ScalingCarries(digits.data(), length, f), expected) << "case " << n << " f " << f;
    }
}

TEST_F(DivideKeysTest, EscapeThenReturnContinues) {
    platform::ScriptKeys("\x1b", 30);
    platform::ScriptKeys("\r", 1000000);   // the answer in the dialogue
    q.SetDivMod(a, b, r);
    EXPECT_FALSE(MPAborted);
    EXPECT_TRUE(Equals(q, qexp));
    EXPECT_TRUE(Equals(r, rexp));
    EXPECT_NE(screen.Text().find("Continuing...\n\n"), std::string::npos);
    EXPECT_EQ(echo.Text(), screen.Text());
}

TEST_F(DivideKeysTest, EscapeTwiceAbortsWithZerosAndTheDivisorIntact) {
    const Mpz va(a), vb(b);
    platform::ScriptKeys("\x1b", 30);
    platform::ScriptKeys("\x1b", 1000000);   // the answer in the dialogue
    q.SetDivMod(a, b, r);
    EXPECT_TRUE(MPAborted);
    EXPECT_TRUE(Equals(q, Mpz(0L)));
    EXPECT_TRUE(Equals(r, Mpz(0L)));
    EXPECT_TRUE(Equals(a, va));
    EXPECT_TRUE(Equals(b, vb));
    EXPECT_NE(screen.Text().find("Computation aborted by operator!\n\n"), std::string::npos);
    EXPECT_EQ(echo.Text(), screen.Text());

    // An abort already raised: the one-digit division gives 0 at once.
    MPInt x(5);
    Set(x, "123456789");
    x.DivideSmall(7.0f);
    EXPECT_TRUE(Equals(x, Mpz(0L)));
}

}  // namespace
}  // namespace vtest
