// Copy, compare, addition and subtraction, the small-value operations and the
// conversions to and from floating point: the edge cases as tables, then a
// differential test against GMP on random operands of every length up to the
// working capacity, with carry- and borrow-stressing digit patterns, Self as
// an operand and both operands the same object.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "arith/arith.h"
#include "arith/kernels/addsub.h"
#include "arith/kernels/simd.h"
#include "tests/support/channel_capture.h"
#include "tests/support/gmp_convert.h"

namespace {

using vtest::CaptureTest;
using vtest::Mpz;

using vtest::Dec;
using vtest::Set;

std::vector<Digit> DigitsOfNumber(const MPInt& x) { return std::vector<Digit>(x.digits, x.digits + x.len); }

// ---- copy ----

TEST_F(CaptureTest, SetToOntoItselfChangesNothing) {
    MPInt x(5);
    Set(x, "-123456789012345");
    x.SetTo(x);
    EXPECT_EQ(Dec(x), "-123456789012345");
    EXPECT_FALSE(MPWarned);
}

TEST_F(CaptureTest, SetToOverflowKeepsTheLowDigitsUnnormalised) {
    MPInt source(3), target(2);
    vtest::SetDigits(source, {11, 0, 33}, true);
    target.SetTo(source);
    EXPECT_EQ(target.len, 2);
    EXPECT_EQ(DigitsOfNumber(target), (std::vector<Digit>{11, 0})) << "top digit 0 is left as it is";
    EXPECT_TRUE(target.negative);
    EXPECT_TRUE(MPWarned);
    EXPECT_EQ(Both(), "SetTo overflow, continuing...\n\n");
}

// ---- compare ----

TEST(Compare, MagnitudesAndSignedValues) {
    struct Case { const char* a; const char* b; int magnitude; int signedOrder; };
    const Case cases[] = {
        {"10000000", "9999999", 1, 1},          // from the lengths alone
        {"-5", "5", 0, -1},
        {"-5", "3", 1, -1},
        {"-5", "-3", 1, -1},
        {"0", "-1", -1, 1},
        {"0", "0", 0, 0},
        {"-7", "-7", 0, 0},
        {"123456789000000001", "123456789000000002", -1, -1},  // differ in the lowest digit only
        {"-123456789000000001", "-123456789000000002", -1, 1},
        {"99999990000000", "100000000000000", -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        MPInt a(4), b(4);
        Set(a, c.a);
        Set(b, c.b);
        EXPECT_EQ(a.Compare(b), c.magnitude);
        EXPECT_EQ(b.Compare(a), -c.magnitude);
        EXPECT_EQ(a.CompareSigned(b), c.signedOrder);
        EXPECT_EQ(b.CompareSigned(a), -c.signedOrder);
        EXPECT_EQ(a.Compare(a), 0);
    }
}

TEST(Compare, SmallValuesUseTheMagnitude) {
    MPInt x(3);
    Set(x, "-7");
    EXPECT_TRUE(x.EqualsSmall(7));
    EXPECT_FALSE(x.EqualsSmall(-7));
    EXPECT_TRUE(x.GreaterThanSmall(6));
    EXPECT_FALSE(x.GreaterThanSmall(7));
    Set(x, "10000000");
    EXPECT_FALSE(x.EqualsSmall(0)) << "digit 0 is 0 but the length is 2";
    EXPECT_TRUE(x.GreaterThanSmall(9999999));
}

// ---- unsigned addition ----

TEST_F(CaptureTest, UnsignedAddCarriesAndOverflows) {
    struct Case { int cap; std::vector<Digit> self; std::vector<Digit> x; std::vector<Digit> sum; bool warns; };
    const Case cases[] = {
        {3, {9999999}, {1}, {0, 1}, false},
        {1, {9999999}, {1}, {0}, true},
        {4, {9999999, 9999999, 9999999}, {1}, {0, 0, 0, 1}, false},
        {3, {9999999, 9999999, 9999999}, {1}, {0}, true},                  // modulo B^3, normalised
        {3, {9999999, 9999999, 9999999}, {2, 0, 1}, {1, 0, 1}, true},
        {3, {5}, {9999999, 9999999}, {4, 0, 1}, false},                      // Self the shorter
        {3, {1, 2, 3}, {4, 5}, {5, 7, 3}, false},
    };
    for (const Case& c : cases) {
        MPInt self(c.cap), x(3);
        vtest::SetDigits(self, c.self, false);
        vtest::SetDigits(x, c.x, false);
        self.MPNat::Add(x);
        EXPECT_EQ(DigitsOfNumber(self), c.sum);
        EXPECT_EQ(Both(), c.warns ? "Addition overflow, continuing...\n\n" : "");
        EXPECT_EQ(MPWarned, c.warns);
        MPWarned = false;
    }
}

TEST_F(CaptureTest, AddingANumberLongerThanSelfCanHoldLeavesSelf) {
    MPInt self(2), x(3);
    Set(self, "-12345678901234");  // two digits, full
    Set(x, "-100000000000000000000");
    // Unsigned, signed of equal signs, and through SetSum with Self as a.
    self.MPNat::Add(x);
    EXPECT_EQ(Dec(self), "-12345678901234");
    self.Add(x);
    EXPECT_EQ(Dec(self), "-12345678901234");
    self.SetSum(self, x);
    EXPECT_EQ(Dec(self), "-12345678901234");
    const std::string warning = "X too big to add, continuing...\n\n";
    EXPECT_EQ(Both(), warning + warning + warning);
    EXPECT_TRUE(MPWarned);
}

// Operands longer than Self can hold on the paths that copy them into Self:
// the copy warns, the result is in normal form, and no slot outside Self's
// array is read or written (the sanitizer build checks the last).
TEST_F(CaptureTest, OverlongOperandsOnTheSubtractingPathsWarnAndStayInside) {
    const std::string warning = "SetTo overflow, continuing...\n\n";
    {
        MPInt self(2), x(4);
        Set(self, "5");
        Set(x, "-1000000000000000000000");  // four digits, Self the smaller magnitude
        self.Add(x);
        EXPECT_TRUE(vtest::IsNormal(self));
        EXPECT_TRUE(self.negative);
        EXPECT_EQ(Both(), warning);
    }
    {
        MPInt self(2), a(4), b(4);
        Set(a, "2000000000000000000000");
        Set(b, "-1999999999999999999999");
        self.SetSum(a, b);  // a copied (truncated) into Self, then b taken off
        EXPECT_TRUE(vtest::IsNormal(self));
        EXPECT_EQ(Both(), warning);
        self.SetDifference(b, a);  // equal signs then: the copy and the sum both refuse
        EXPECT_TRUE(vtest::IsNormal(self));
        EXPECT_EQ(Both(), warning + "X too big to add, continuing...\n\n");
    }
}

TEST(UnsignedSum, AllAliasings) {
    MPInt a(4), b(4), s(4);
    Set(a, "-99999999999999");  // the unsigned sum ignores and keeps signs
    Set(b, "1");
    s.negative = false;
    s.MPNat::SetSum(a, b);
    EXPECT_EQ(Dec(s), "100000000000000");
    s.MPNat::SetSum(b, a);
    EXPECT_EQ(Dec(s), "100000000000000");
    s.MPNat::SetSum(s, s);
    EXPECT_EQ(Dec(s), "200000000000000");
    a.MPNat::SetSum(a, b);
    EXPECT_EQ(Dec(a), "-100000000000000");
    b.MPNat::SetSum(a, b);
    EXPECT_EQ(Dec(b), "100000000000001");
}

// ---- subtraction of magnitudes (through the signed operations) ----

TEST(SignedAddSubtract, EdgeCases) {
    struct Case { const char* a; const char* b; const char* sum; const char* difference; };
    const Case cases[] = {
        {"3", "-5", "-2", "8"},
        {"-5", "5", "0", "-10"},
        {"100000000000000", "-1", "99999999999999", "100000000000001"},  // borrow through two digits
        {"-100000000000000", "1", "-99999999999999", "-100000000000001"},
        {"1", "-100000000000000", "-99999999999999", "100000000000001"},   // Self the smaller magnitude
        {"0", "-7", "-7", "7"},
        {"-7", "0", "-7", "-7"},
        {"0", "0", "0", "0"},
        {"123456789012345678901", "-123456789012345678900", "1", "246913578024691357801"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " and " + c.b);
        MPInt a(4), b(4), s(4);
        Set(a, c.a);
        Set(b, c.b);
        s.SetSum(a, b);
        EXPECT_EQ(Dec(s), c.sum);
        EXPECT_TRUE(vtest::IsNormal(s));
        s.SetDifference(a, b);
        EXPECT_EQ(Dec(s), c.difference);
        EXPECT_TRUE(vtest::IsNormal(s));
        s.SetTo(a);
        s.Add(b);
        EXPECT_EQ(Dec(s), c.sum);
        s.SetTo(a);
        s.Subtract(b);
        EXPECT_EQ(Dec(s), c.difference);
        EXPECT_EQ(Dec(b), c.b) << "the operand is restored";
        EXPECT_FALSE(MPWarned);
    }
}

TEST(SignedAddSubtract, SelfAsOperand) {
    MPInt a(4), b(4);
    Set(a, "-5000000000001");
    a.Add(a);
    EXPECT_EQ(Dec(a), "-10000000000002");
    a.Subtract(a);
    EXPECT_EQ(Dec(a), "0");
    EXPECT_FALSE(a.negative);

    Set(a, "17");
    Set(b, "-4");
    MPInt s(4);
    Set(s, "99");
    s.SetDifference(b, b);
    EXPECT_EQ(Dec(s), "0") << "a - a is 0 whatever Self is";
    b.SetDifference(a, b);
    EXPECT_EQ(Dec(b), "21") << "Self = b gives a - b";
    a.SetDifference(a, b);
    EXPECT_EQ(Dec(a), "-4") << "Self = a";
    a.SetSum(a, a);
    EXPECT_EQ(Dec(a), "-8");
}

TEST_F(CaptureTest, SignedAdditionOverflowNeverLeavesNegativeZero) {
    MPInt self(1), one(1);
    Set(self, "-9999999");
    Set(one, "-1");
    self.Add(one);
    EXPECT_TRUE(self.IsZero());
    EXPECT_FALSE(self.negative);
    EXPECT_EQ(Both(), "Addition overflow, continuing...\n\n");
}

// ---- small values ----

TEST(SmallValues, SetSmall) {
    struct Case { float x; Digit digit; bool negative; };
    const Case cases[] = {
        {-3.0f, 3, true},
        {0.0f, 0, false},
        {-0.0f, 0, false},
        {9999999.0f, 9999999, false},
        {2.0f * 10000000.0f + 6.0f, 6, false},   // only the remainder modulo the base
        {-10000000.0f, 0, false},                // a remainder of 0 is not negative
        {17179869184.0f, 9869184, false},                 // 2^34
        {1e30f, static_cast<Digit>(std::fmod(static_cast<long double>(1e30f), 1e7L)), false},
        {-2.75f, 2, true},                        // a fraction is dropped
        {INFINITY, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        MPInt x(3);
        Set(x, "123456789012345678");
        x.SetSmall(c.x);
        EXPECT_EQ(x.len, 1);
        EXPECT_EQ(x.digits[0], c.digit);
        EXPECT_EQ(x.negative, c.negative);
    }
}

TEST(SmallValues, AddSmallAndSetSumSmall) {
    struct Case { const char* a; float x; const char* sum; };
    const Case cases[] = {
        {"9999999", 1.0f, "10000000"},
        {"10000000", -1.0f, "9999999"},
        {"-3", 5.0f, "2"},
        {"3", -5.0f, "-2"},
        {"5", -5.0f, "0"},
        {"-99999999999999", -1.0f, "-100000000000000"},
        {"0", 16777217.0f, "6777216"},  // the single-precision value is 16777216
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a);
        MPInt a(3), s(3);
        Set(a, c.a);
        s.SetSumSmall(a, c.x);
        EXPECT_EQ(Dec(s), c.sum);
        EXPECT_TRUE(vtest::IsNormal(s));
        a.AddSmall(c.x);
        EXPECT_EQ(Dec(a), c.sum);
    }
}

// ---- floating point ----

TEST(RealValues, SetRealEdgeCases) {
    struct Case { long double x; const char* value; };
    const Case cases[] = {
        {12345678901.0L, "12345678901"},
        {-1.0L, "-1"},
        {0.0L, "0"},
        {-0.0L, "0"},
        {9999999.0L, "9999999"},
        {10000000.0L, "10000000"},
        {18446744073709551615.0L, "18446744073709551615"},
        {18446744073709551616.0L, "18446744073709551616"},
        {-12.9L, "-12"},                                // a fraction is dropped
        {1180591620717411303424.0L, "1180591620717411303424"},  // 2^70, past the 64-bit integers
        {1267650600228229401496703205376.0L, "7650600228229401496703205376"},  // 2^100: its last 28 figures
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        MPInt x(4);
        x.SetReal(c.x);
        EXPECT_EQ(Dec(x), c.value);
        EXPECT_TRUE(vtest::IsNormal(x));
    }
    MPInt x(4);
    x.SetReal(12345678901.0L);
    EXPECT_EQ(DigitsOfNumber(x), (std::vector<Digit>{5678901, 1234}));
    x.SetDouble(-4.0e15);
    EXPECT_EQ(Dec(x), "-4000000000000000");
    x.SetReal(INFINITY);
    EXPECT_EQ(Dec(x), "0");
}

TEST_F(CaptureTest, SetRealIntoASmallNumberFollowsTheReadingOverflowRule) {
    MPInt x(1);
    x.SetReal(123456789.0L);
    EXPECT_EQ(Dec(x), "1234567");
    EXPECT_EQ(Both(), "Input number overflow, continuing...\n\n");
    MPWarned = false;
    x.SetReal(-9999999.0L);
    EXPECT_EQ(Dec(x), "-9999999");
    EXPECT_FALSE(MPWarned);
}

TEST(RealValues, GetRealUsesTheFourLowestDigits) {
    MPInt x(6);
    vtest::SetDigits(x, {1, 2, 3, 4, 5}, true);
    long double r = 0;
    x.GetReal(r);
    EXPECT_EQ(r, -(4.0L * 1e21L + 3.0L * 1e14L + 2.0L * 1e7L + 1.0L));
    Set(x, "-18446744073709551615");
    x.GetReal(r);
    EXPECT_EQ(r, -18446744073709551615.0L);
    double d = 0;
    x.GetDouble(d);
    EXPECT_EQ(d, -18446744073709551616.0);
    Set(x, "0");
    x.GetReal(r);
    EXPECT_FALSE(std::signbit(r));
}

// ---- differential test against GMP ----

// |v| modulo `modulus` (B^cap), with v's sign; zero not negative.
Mpz WrapToCapacity(const Mpz& v, const Mpz& modulus) {
    Mpz magnitude, result;
    mpz_abs(magnitude, v);
    mpz_mod(result, magnitude, modulus);
    if (mpz_sgn(v.get()) < 0) mpz_neg(result, result);
    return result;
}

// The number as it stands: digits in use and sign, to see that it is untouched.
struct Snapshot {
    explicit Snapshot(const MPInt& x) : digits(x.digits, x.digits + x.len), negative(x.negative) {}
    bool operator==(const Snapshot&) const = default;
    std::vector<Digit> digits;
    bool negative;
};

enum class Op { SetTo, Compare, UnsignedAdd, UnsignedSetSum, Add, Subtract, SetSum, SetDifference, AddSmall, SetSumSmall, kCount };

const char* OpName(Op op) {
    static const char* names[] = {"SetTo", "Compare", "unsigned Add", "unsigned SetSum", "Add", "Subtract",
                                  "SetSum", "SetDifference", "AddSmall", "SetSumSmall"};
    return names[static_cast<int>(op)];
}

// Who is who in a case: the result and the two operands among the objects
// S, A and B. Binary operations of the form Self op x use only `x`.
struct Roles { MPInt* self; MPInt* a; MPInt* b; const char* name; };

// The differential tests run on the AVX2 kernels and on the baseline ones;
// the AVX2 run is skipped where the processor lacks AVX2.
class KernelPath : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (kernels::UseSimd(GetParam()) != GetParam()) GTEST_SKIP() << "no AVX2 on this processor";
    }
    void TearDown() override { kernels::UseSimd(true); }
};

std::string PathName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Avx2" : "Baseline"; }

INSTANTIATE_TEST_SUITE_P(Kernels, KernelPath, ::testing::Bool(), PathName);

// The kernels alone on every length around the eight-digit blocks, with a
// carry or borrow in, in place and out of place: r + carry * B^n equals
// a + b + c, and r - borrow * B^n equals a - b - c.
TEST_P(KernelPath, AddAndSubtractKernelsAgreeWithGmp) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    Mpz va, vb, vr, want, scale;
    auto value = [](const std::vector<Digit>& digits, Mpz& out) {
        MPInt x(static_cast<int>(digits.size()) + 1);
        x.len = static_cast<std::int16_t>(digits.size());
        for (std::size_t i = 0; i < digits.size(); ++i) x.digits[i] = digits[i];
        vtest::MagnitudeToMpz(x, out);
    };
    for (int round = 0; round < vtest::Cases(40); ++round) {
        for (int n = 1; n <= 80; ++n) {
            std::vector<Digit> a = rng.Digits(n), b = rng.Digits(n);
            if (rng.Chance(0.3)) b = std::vector<Digit>(static_cast<std::size_t>(n), rng.Chance(0.5) ? 0 : kMaxDigit);
            const Digit in = static_cast<Digit>(rng.Between(0, 1));
            const int alias = rng.Between(0, 3);  // 0 apart, 1 r is a, 2 r is b, 3 r is a and b
            if (alias == 3) b = a;
            value(a, va);
            value(b, vb);
            mpz_ui_pow_ui(scale, kBase, static_cast<unsigned long>(n));
            for (bool subtract : {false, true}) {
                std::vector<Digit> ra = a, rb = b, r(static_cast<std::size_t>(n));
                Digit* out = alias == 1 || alias == 3 ? ra.data() : alias == 2 ? rb.data() : r.data();
                const Digit* left = ra.data();
                const Digit* right = alias == 3 ? ra.data() : rb.data();
                const Digit flag = subtract ? kernels::SubN(out, left, right, n, in) : kernels::AddN(out, left, right, n, in);
                ASSERT_LE(flag, 1u);
                std::vector<Digit> result(out, out + n);
                for (Digit d : result) ASSERT_LT(d, kBase) << n;
                value(result, vr);
                if (subtract) {
                    mpz_sub(want, va, vb);
                    mpz_sub_ui(want, want, in);
                    mpz_submul_ui(vr, scale, flag);
                } else {
                    mpz_add(want, va, vb);
                    mpz_add_ui(want, want, in);
                    mpz_addmul_ui(vr, scale, flag);
                }
                ASSERT_EQ(mpz_cmp(vr, want), 0) << (subtract ? "SubN" : "AddN") << " n = " << n << " alias " << alias;
            }
        }
    }
}

TEST_P(KernelPath, AddSubAgreesWithGmp) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    const int cap = kWorkCapacity;
    MPInt S(cap), A(cap), B(cap);
    Mpz modulus;
    mpz_ui_pow_ui(modulus, kBase, static_cast<unsigned long>(cap));
    const Roles roles[] = {
        {&S, &A, &B, "S := A op B"}, {&S, &S, &B, "S := S op B"}, {&S, &A, &S, "S := A op S"},
        {&S, &A, &A, "S := A op A"}, {&S, &S, &S, "S := S op S"},
    };
    const int cases = vtest::Cases(120000);
    for (int n = 0; n < cases; ++n) {
        const auto [lenA, lenB] = rng.LengthPair(cap);
        rng.Fill(A, lenA);
        rng.Fill(B, lenB);
        rng.Fill(S, rng.Length(cap));
        const Op op = static_cast<Op>(rng.Between(0, static_cast<int>(Op::kCount) - 1));
        const Roles& r = roles[rng.Between(0, 4)];
        const Mpz self(*r.self), a(*r.a), b(*r.b);
        const Snapshot oldA(A), oldB(B);
        const bool selfNegative = r.self->negative;
        float small = 0;
        if (op == Op::AddSmall || op == Op::SetSumSmall) {
            small = static_cast<float>(rng.Below(kBase));
            if (rng.Chance(0.1)) small = static_cast<float>(rng.Below(1u << 30));
            if (rng.Chance(0.5)) small = -small;
        }
        MPWarned = false;
        MPWarnOn = false;

        Mpz want;
        bool checkValue = true;
        switch (op) {
            case Op::SetTo:
                r.self->SetTo(*r.a);
                want = a;
                break;
            case Op::Compare: {
                checkValue = false;
                const int got = r.a->Compare(*r.b), gotSigned = r.a->CompareSigned(*r.b);
                const int expect = mpz_cmpabs(a, b), expectSigned = mpz_cmp(a, b);
                ASSERT_EQ(got, (expect > 0) - (expect < 0)) << r.name << " case " << n;
                ASSERT_EQ(gotSigned, (expectSigned > 0) - (expectSigned < 0)) << r.name << " case " << n;
                break;
            }
            case Op::UnsignedAdd:
            case Op::UnsignedSetSum: {
                Mpz magA, magB;
                mpz_abs(magA, op == Op::UnsignedAdd ? self.get() : a.get());
                mpz_abs(magB, b);
                mpz_add(want, magA, magB);
                if (op == Op::UnsignedAdd)
                    r.self->MPNat::Add(*r.b);
                else
                    r.self->MPNat::SetSum(*r.a, *r.b);
                // The magnitude operations keep Self's own sign flag.
                const bool negativeAfter = op == Op::UnsignedSetSum && r.self == r.b ? mpz_sgn(b.get()) < 0
                                           : op == Op::UnsignedSetSum && r.self == r.a ? mpz_sgn(a.get()) < 0
                                                                                      : selfNegative;
                ASSERT_EQ(r.self->negative, negativeAfter) << OpName(op) << " " << r.name << " case " << n;
                Mpz magnitude;
                vtest::MagnitudeToMpz(*r.self, magnitude);
                const bool fits = mpz_cmpabs(want, modulus) < 0;
                ASSERT_TRUE(mpz_cmp(magnitude, WrapToCapacity(want, modulus)) == 0)
                    << OpName(op) << " " << r.name << " case " << n;
                ASSERT_EQ(MPWarned, !fits) << OpName(op) << " case " << n;
                checkValue = false;
                break;
            }
            case Op::Add:
                mpz_add(want, self, b);
                r.self->Add(*r.b);
                break;
            case Op::Subtract:
                mpz_sub(want, self, b);
                r.self->Subtract(*r.b);
                break;
            case Op::SetSum:
                mpz_add(want, a, b);
                r.self->SetSum(*r.a, *r.b);
                break;
            case Op::SetDifference:
                mpz_sub(want, a, b);
                r.self->SetDifference(*r.a, *r.b);
                break;
            case Op::AddSmall:
            case Op::SetSumSmall: {
                Mpz x;
                mpz_set_si(x, static_cast<long>(std::fabs(small)) % static_cast<long>(kBase));
                if (small < 0) mpz_neg(x, x);
                if (op == Op::AddSmall) {
                    mpz_add(want, self, x);
                    r.self->AddSmall(small);
                } else {
                    mpz_add(want, a, x);
                    r.self->SetSumSmall(*r.a, small);
                }
                break;
            }
            case Op::kCount:
                break;
        }
        if (checkValue) {
            const bool fits = mpz_cmpabs(want, modulus) < 0;
            ASSERT_TRUE(vtest::Equals(*r.self, WrapToCapacity(want, modulus))) << OpName(op) << " " << r.name << " case " << n;
            ASSERT_EQ(MPWarned, !fits) << OpName(op) << " " << r.name << " case " << n;
        }
        // Operands that are not Self are left as they were.
        if (r.self != &A) {
            ASSERT_TRUE(Snapshot(A) == oldA) << OpName(op) << " " << r.name << " case " << n;
        }
        if (r.self != &B) {
            ASSERT_TRUE(Snapshot(B) == oldB) << OpName(op) << " " << r.name << " case " << n;
        }
    }
    MPWarnOn = true;
    MPWarned = false;
}

// Integral extended values: below 2^64 every one is exact; above, the value
// of the mantissa times a power of two, of which SetReal keeps the last 28
// decimal figures. GetReal of a result of at most two digits is exact, and of
// up to four digits within a few units of the last place.
TEST(RealDifferential, SetRealAndGetRealAgreeWithGmp) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    MPInt x(kWorkCapacity);
    Mpz tenTo28, want, got, error;
    mpz_ui_pow_ui(tenTo28, 10, 28);
    const int cases = vtest::Cases(100000);
    for (int n = 0; n < cases; ++n) {
        const std::uint64_t mantissa = rng.Engine()() >> rng.Between(0, 63);
        const int shift = rng.Chance(0.6) ? 0 : rng.Between(1, 16000);
        const long double value = std::ldexp(static_cast<long double>(mantissa), shift) * (rng.Chance(0.5) ? -1 : 1);
        mpz_set_ui(want, mantissa);
        mpz_mul_2exp(want, want, static_cast<mp_bitcnt_t>(shift));
        mpz_mod(want, want, tenTo28);
        if (value < 0) mpz_neg(want, want);
        x.SetReal(value);
        ASSERT_TRUE(vtest::Equals(x, want)) << "SetReal of " << mantissa << " * 2^" << shift << " case " << n;

        long double back = 0;
        x.GetReal(back);
        // back as an exact integer, beside the value of the (at most four) digits.
        int exponent = 0;
        const long double fraction = std::frexp(std::fabs(back), &exponent);
        mpz_set_ui(got, static_cast<unsigned long>(std::ldexp(fraction, 64)));
        if (exponent >= 64) mpz_mul_2exp(got, got, static_cast<mp_bitcnt_t>(exponent - 64));
        else mpz_fdiv_q_2exp(got, got, static_cast<mp_bitcnt_t>(64 - exponent));
        if (back < 0) mpz_neg(got, got);
        mpz_sub(error, got, want);
        mpz_abs(error, error);
        if (x.len <= 2 || mpz_sizeinbase(want, 2) <= 64) {
            ASSERT_EQ(mpz_sgn(error.get()), 0) << "GetReal case " << n;
        } else {
            mpz_mul_2exp(error, error, 61);
            ASSERT_LE(mpz_cmpabs(error, want), 0) << "GetReal case " << n;
        }
    }
}

}  // namespace
