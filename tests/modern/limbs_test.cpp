// The 64-bit-limb kernels and Nat against GMP: random operands of all sizes
// in carry-heavy patterns, lengths on both sides of the Karatsuba threshold,
// unbalanced products, operands that are the result array, and conversions
// to and from the base-10,000,000 numbers and decimal text.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/cpu_note.h"
#include "factor/modern/limbs52.h"
#include "platform/cpu.h"
#include "tests/modern/limb_support.h"

namespace {

using modern::Limb;
using modern::Nat;
using vtest::Mpz;
using vtest::ToMpz;

// Lengths that exercise every path: short, around the Karatsuba threshold and
// its halves, and up to twice the working capacity (products of two numbers).
std::size_t AnyLength(vtest::Random& rng, std::size_t maxLen = 2 * modern::kMaxWorkLimbs) {
    // The lengths one below, at and one above the Karatsuba threshold, and near twice and four
    // times it, are listed by name because a uniform draw over a wide range would seldom land on
    // them. 1, 2 and 3 do the same for the shortest arrays.
    static const std::size_t edges[] = {1, 2, 3, modern::kKaratsubaLimbs - 1, modern::kKaratsubaLimbs,
                                        modern::kKaratsubaLimbs + 1, 2 * modern::kKaratsubaLimbs - 1,
                                        2 * modern::kKaratsubaLimbs + 1, 4 * modern::kKaratsubaLimbs + 3};
    // Of the ten picks, 0 to 2 take a listed edge, 3 to 6 a length up to 80 limbs and 7 to 9 the
    // whole range, so most rounds stay cheap while long operands still turn up. No branch gives 0
    // for a positive maxLen, which matters because RandomLimbs touches limbs[0] and limbs[n - 1].
    const int pick = rng.Between(0, 9);
    // An edge above maxLen is cut down to maxLen and not redrawn, so with maxLen 1 this branch
    // gives 1 every time. DivisionAgainstGmp needs this cap to keep its divisor no longer than its
    // dividend.
    if (pick < 3) return std::min<std::size_t>(maxLen, edges[rng.Below(std::size(edges))]);
    if (pick < 7) return 1 + rng.Below(std::min<std::size_t>(maxLen, 80));
    return 1 + rng.Below(maxLen);
}

// Each round runs +, *, - and <=> on one pair of operands and compares every result with GMP as an
// integer, not limb by limb, so the check does not depend on how Nat stores its limbs.
TEST(NatArithmetic, SumsDifferencesProductsAgainstGmp) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (int round = 0; round < vtest::Cases(3000); ++round) {
        const Nat a = vtest::RandomNat(rng, AnyLength(rng));
        // Equal operands in a fifth of the rounds reach the zero difference and the equal
        // ordering, which independent random values would hardly ever produce. Half of the
        // remaining rounds use equal lengths, where the comparison is settled by limb values and
        // not by size.
        const Nat b = rng.Chance(0.2) ? a : vtest::RandomNat(rng, rng.Chance(0.5) ? a.Size() : AnyLength(rng));
        Mpz ga = ToMpz(a), gb = ToMpz(b), want;
        mpz_add(want, ga, gb);
        ASSERT_EQ(ToMpz(a + b), want) << "sum, sizes " << a.Size() << " " << b.Size();
        mpz_mul(want, ga, gb);
        ASSERT_EQ(ToMpz(a * b), want) << "product, sizes " << a.Size() << " " << b.Size();
        // The operands are ordered first because Nat subtraction stops at zero while mpz_sub would
        // go negative. When a equals b, both tests choose different names for the same value and
        // the expected difference is 0.
        const Nat& big = a >= b ? a : b;
        const Nat& small = a >= b ? b : a;
        mpz_sub(want, ToMpz(big), ToMpz(small));
        ASSERT_EQ(ToMpz(big - small), want) << "difference, sizes " << big.Size() << " " << small.Size();
        // mpz_cmp promises only the sign of its result, not -1 or 1, so the sign is mapped to an
        // ordering by hand before the comparison.
        ASSERT_EQ(a <=> b, mpz_cmp(ga, gb) < 0 ? std::strong_ordering::less
                           : mpz_cmp(ga, gb) > 0 ? std::strong_ordering::greater
                                                 : std::strong_ordering::equal);
    }
}

// Calls the squaring kernel directly on raw arrays. The expected value is GMP's product of the
// number with itself, so an error shared by Sqr and Mul would still show.
TEST(NatArithmetic, SquaresAgainstGmp) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (int round = 0; round < vtest::Cases(1000); ++round) {
        const std::size_t n = AnyLength(rng);
        const auto limbs = vtest::RandomLimbs(rng, n);
        // A square of n limbs needs up to 2n limbs, and the whole array is read back below. The
        // top limb may be zero, as in 3 * 3 = 9 with n = 1, where the value is {9, 0}; the import
        // into GMP drops such zeros.
        std::vector<Limb> square(2 * n);
        modern::Sqr(square.data(), limbs.data(), n);
        Mpz want, ga = vtest::LimbsToMpz(limbs.data(), n);
        mpz_mul(want, ga, ga);
        ASSERT_EQ(vtest::LimbsToMpz(square.data(), 2 * n), want) << "size " << n;
    }
}

TEST(NatArithmetic, UnbalancedProductsAgainstGmp) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (int round = 0; round < vtest::Cases(300); ++round) {
        const std::size_t bn = modern::kKaratsubaLimbs + rng.Below(100);
        // The longer operand has between bn + 1 and 5 * bn limbs: with bn = 40 that is 41 to 200.
        // Both lengths are therefore at or above the Karatsuba threshold but never equal, which
        // AnyLength alone would not ensure.
        const std::size_t an = bn + 1 + rng.Below(4 * bn);
        const auto a = vtest::RandomLimbs(rng, an), b = vtest::RandomLimbs(rng, bn);
        std::vector<Limb> r(an + bn);
        // Both operand orders.
        for (int order = 0; order < 2; ++order) {
            // The kernel takes its operands as pointer and length pairs, so the shorter one is
            // passed second and then first. The product is the same, and the result array needs an
            // + bn limbs either way.
            if (order == 0)
                modern::Mul(r.data(), a.data(), an, b.data(), bn);
            else
                modern::Mul(r.data(), b.data(), bn, a.data(), an);
            Mpz want;
            mpz_mul(want, vtest::LimbsToMpz(a.data(), an), vtest::LimbsToMpz(b.data(), bn));
            ASSERT_EQ(vtest::LimbsToMpz(r.data(), an + bn), want) << an << " x " << bn << " order " << order;
        }
    }
}

TEST(NatArithmetic, DivisionAgainstGmp) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (int round = 0; round < vtest::Cases(3000); ++round) {
        const Nat a = vtest::RandomNat(rng, AnyLength(rng, modern::kMaxWorkLimbs * 2));
        // The divisor has at most as many limbs as the dividend, and its top limb is made nonzero,
        // so it is never zero. At equal lengths it can still be the larger number, which covers a
        // zero quotient with the dividend as remainder.
        Nat b = vtest::RandomNat(rng, AnyLength(rng, a.Size()));
        // One-limb divisors get a share of their own, since the length draw gives few of them for
        // long dividends. Setting the low bit keeps the divisor from being zero.
        if (rng.Chance(0.1)) b = Nat(rng.Engine()() | 1);
        Nat q, r;
        Nat::DivMod(a, b, q, r);
        Mpz gq, gr;
        // Truncating division matches Nat here because both operands are non-negative, so rounding
        // toward zero and rounding down agree.
        mpz_tdiv_qr(gq, gr, ToMpz(a), ToMpz(b));
        ASSERT_EQ(ToMpz(q), gq) << "quotient, sizes " << a.Size() << " / " << b.Size();
        ASSERT_EQ(ToMpz(r), gr) << "remainder, sizes " << a.Size() << " / " << b.Size();
        // The operators are checked against the same expected values as DivMod, so all three ways
        // to divide must agree.
        ASSERT_EQ(ToMpz(a % b), gr);
        ASSERT_EQ(ToMpz(a / b), gq);
    }
}

// Quotient digits whose first estimate is too large by two, and the rare
// add-back: divisors with a top limb just past a power of two and a second
// limb of all ones, dividends built as q d + r with r close to d.
TEST(NatArithmetic, DivisionCorrectionPaths) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (int round = 0; round < vtest::Cases(2000); ++round) {
        const std::size_t dn = 2 + rng.Below(6);
        std::vector<Limb> d(dn);
        for (auto& l : d) l = rng.Chance(0.5) ? ~Limb{0} : rng.Engine()();
        // The top limb is 2^k or 2^k + 1 with k from 0 to 63, so it is never zero and every
        // normalizing shift can occur, including none at k = 63.
        d[dn - 1] = (Limb{1} << rng.Below(64)) + (rng.Chance(0.5) ? 0 : 1);
        const Nat divisor = Nat::FromLimbs(d.data(), dn);
        const Nat quotient = vtest::RandomNat(rng, 1 + rng.Below(5));
        // The remainder is d - 1, d - 2 or d - 3. With at least two limbs and a nonzero top one, d
        // is at least 2^64, so the subtraction cannot reach zero. The dividend then lies just
        // short of the next multiple: with small numbers, d = 10 and q = 3 give 39, where a
        // quotient digit guessed as 4 is one too many.
        const Nat remainder = divisor - Nat(1 + rng.Below(3));
        const Nat dividend = quotient * divisor + (remainder < divisor ? remainder : Nat());
        Nat q, r;
        Nat::DivMod(dividend, divisor, q, r);
        Mpz gq, gr;
        mpz_tdiv_qr(gq, gr, ToMpz(dividend), ToMpz(divisor));
        ASSERT_EQ(ToMpz(q), gq);
        ASSERT_EQ(ToMpz(r), gr);
    }
}

// Operands that are the output array: r = a, r = b, and r = a = b.
TEST(NatKernels, AliasedOperands) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (int round = 0; round < vtest::Cases(2000); ++round) {
        const std::size_t n = 1 + rng.Below(40);
        // The top limbs may be zero here, since the kernels work on fixed-length arrays and not on
        // normalized numbers.
        auto a = vtest::RandomLimbs(rng, n, false), b = vtest::RandomLimbs(rng, n, false);
        const Mpz ga = vtest::LimbsToMpz(a.data(), n), gb = vtest::LimbsToMpz(b.data(), n);
        Mpz want, modulus;
        // The modulus 2^(64n) is the first value that does not fit n limbs. Results that wrap are
        // compared modulo it, and the carry or borrow is checked separately.
        mpz_ui_pow_ui(modulus, 2, 64 * n);
        const Limb m = rng.Engine()();
        // The shift stays between 1 and 63, so bits cross limb boundaries and those leaving the
        // top fit in one returned limb.
        const unsigned shift = 1 + static_cast<unsigned>(rng.Below(63));
        std::vector<Limb> r;

        r = a;  // r = a + b with r = a
        Limb carry = modern::AddN(r.data(), r.data(), b.data(), n);
        mpz_add(want, ga, gb);
        // The sum of two n-limb numbers is below twice the modulus, so the carry is 1 exactly when
        // the sum reaches the modulus. For n = 1, (2^64 - 1) + 1 leaves limb 0 and carry 1.
        ASSERT_EQ(carry, mpz_cmp(want, modulus) >= 0 ? 1u : 0u);
        mpz_mod(want, want, modulus);
        ASSERT_EQ(vtest::LimbsToMpz(r.data(), n), want);

        r = b;  // r = a - b with r = b
        Limb borrow = modern::SubN(r.data(), a.data(), r.data(), n);
        ASSERT_EQ(borrow, mpz_cmp(ga, gb) < 0 ? 1u : 0u);
        mpz_sub(want, ga, gb);
        // mpz_mod gives a non-negative result even for a negative difference, which is the wrapped
        // value the limbs hold. For n = 1, 0 - 1 becomes 2^64 - 1 with borrow 1.
        mpz_mod(want, want, modulus);
        ASSERT_EQ(vtest::LimbsToMpz(r.data(), n), want);

        r = a;  // r = a + a with all three the same
        carry = modern::AddN(r.data(), r.data(), r.data(), n);
        mpz_mul_2exp(want, ga, 1);
        ASSERT_EQ(carry, mpz_cmp(want, modulus) >= 0 ? 1u : 0u);
        mpz_mod(want, want, modulus);
        ASSERT_EQ(vtest::LimbsToMpz(r.data(), n), want);

        r = a;  // r = a * m in place, high limb returned
        const Limb high = modern::MulLimb(r.data(), r.data(), n, m);
        mpz_mul_ui(want, ga, m);
        // The high limb is appended only after the kernel has returned, because push_back may move
        // the array. The n + 1 limbs together then hold the full product with nothing cut off.
        r.push_back(high);
        ASSERT_EQ(vtest::LimbsToMpz(r.data(), n + 1), want);

        r = a;  // r = a << shift in place
        const Limb outLeft = modern::ShiftLeft(r.data(), r.data(), n, shift);
        r.push_back(outLeft);
        mpz_mul_2exp(want, ga, shift);
        ASSERT_EQ(vtest::LimbsToMpz(r.data(), n + 1), want);

        r = a;  // r = a >> shift in place
        modern::ShiftRight(r.data(), r.data(), n, shift);
        mpz_tdiv_q_2exp(want, ga, shift);
        ASSERT_EQ(vtest::LimbsToMpz(r.data(), n), want);

        r = a;  // q = a / m in place
        // Setting the low bit rules out division by zero, as m may be any limb value.
        const Limb divisor = m | 1;
        const Limb rem = modern::DivLimb(r.data(), r.data(), n, divisor);
        Mpz gq;
        const unsigned long grem = mpz_tdiv_q_ui(gq, ga, divisor);
        ASSERT_EQ(vtest::LimbsToMpz(r.data(), n), gq);
        ASSERT_EQ(rem, grem);
        // ModLimb reads the untouched array a, because r now holds the quotient. It must give the
        // same remainder as DivLimb without writing anything.
        ASSERT_EQ(modern::ModLimb(a.data(), n, divisor), grem);

        r = b;  // r += a * m, and r -= a * m brings it back
        std::vector<Limb> before = r;
        const Limb up = modern::AddMulLimb(r.data(), a.data(), n, m);
        const Limb down = modern::SubMulLimb(r.data(), a.data(), n, m);
        // The addition leaves r + a * m = r' + up * 2^(64n), so undoing it must borrow exactly
        // what was carried. For n = 1 with r = 2^64 - 1 and a = m = 1, r becomes 0 with carry 1,
        // and subtracting 1 restores r with borrow 1.
        ASSERT_EQ(up, down);
        ASSERT_EQ(r, before);
    }
}

// The plain and the ADX multiply-accumulate loops give the same limbs and
// carries for every length (the ADX one takes blocks of four after a head).
TEST(NatKernels, BothMultiplyAccumulateForms) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    // The form in use is a setting that outlives this test, so it is saved here and put back after
    // the loop.
    const bool adx = modern::AdxInUse();
    for (int round = 0; round < vtest::Cases(3000); ++round) {
        // Lengths 1 to 12 meet each remainder modulo four three times, so every split between head
        // and blocks of four comes up often. The longer lengths test carries over many blocks.
        const std::size_t n = 1 + rng.Below(rng.Chance(0.8) ? 12 : 200);
        const auto a = vtest::RandomLimbs(rng, n, false), r0 = vtest::RandomLimbs(rng, n, false);
        // All ones is the largest multiplier. Even with a and r all ones too, a * m + r is
        // (2^(64n) - 1) * 2^64, which still fits in n + 1 limbs, so one returned limb is enough.
        const Limb m = rng.Chance(0.2) ? ~Limb{0} : rng.Engine()();
        Mpz want;
        mpz_mul_ui(want, vtest::LimbsToMpz(a.data(), n), m);
        mpz_add(want, want, vtest::LimbsToMpz(r0.data(), n));
        for (bool form : {false, true}) {
            // UseAdx returns the form actually in force. If that differs from the one asked for,
            // the round notes the path as not run, so the plain loop is not tested twice under the
            // ADX name.
            if (modern::UseAdx(form) != form) {
                testsupport::NotePathNotRun("ADX", "this processor has no BMI2 with ADX");
                continue;
            }
            // Each form starts from a fresh copy of r0 because the kernel accumulates in place.
            std::vector<Limb> r = r0;
            // The argument is evaluated before push_back runs, so the kernel has finished with
            // r.data() before the vector can move.
            r.push_back(modern::AddMulLimb(r.data(), a.data(), n, m));
            ASSERT_EQ(vtest::LimbsToMpz(r.data(), n + 1), want) << "n " << n << (form ? " adx" : " plain");
        }
    }
    modern::UseAdx(adx);
    std::printf("multiply-accumulate: %s form by default\n", adx ? "ADX" : "plain");
}

TEST(NatKernels, CarriesThroughWholeArrays) {
    struct Case {
        std::vector<Limb> a, b;
        std::vector<Limb> sum;
        Limb carry;
    };
    const Limb ones = ~Limb{0};
    // Limbs run from least to most significant. In the first case the carry passes through every
    // limb and out, in the second it stops in the zero top limb, and in the third doubling 2^192 -
    // 1 gives 2^193 - 2, which is a low limb of ones - 1 and a carry.
    const Case cases[] = {
        {{ones, ones, ones}, {1, 0, 0}, {0, 0, 0}, 1},
        {{ones, ones, 0}, {1, 0, 0}, {0, 0, 1}, 0},
        {{ones, ones, ones}, {ones, ones, ones}, {ones - 1, ones, ones}, 1},
        {{0}, {0}, {0}, 0},
    };
    for (const Case& c : cases) {
        std::vector<Limb> r(c.a.size());
        EXPECT_EQ(modern::AddN(r.data(), c.a.data(), c.b.data(), c.a.size()), c.carry);
        EXPECT_EQ(r, c.sum);
        // And back: sum - b = a, with the borrow matching the carry.
        std::vector<Limb> back(c.a.size());
        // The sum is smaller than b exactly when the addition wrapped, so the borrow equals the
        // carry. In the first case {0, 0, 0} minus {1, 0, 0} borrows all the way up and gives
        // three limbs of ones.
        EXPECT_EQ(modern::SubN(back.data(), r.data(), c.b.data(), r.size()), c.carry);
        EXPECT_EQ(back, c.a);
    }
}

TEST(NatArithmetic, ShiftsGcdRootsAgainstGmp) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (int round = 0; round < vtest::Cases(1500); ++round) {
        const Nat a = vtest::RandomNat(rng, 1 + rng.Below(rng.Chance(0.8) ? 20 : modern::kMaxWorkLimbs));
        Nat b = vtest::RandomNat(rng, 1 + rng.Below(20));
        if (rng.Chance(0.3)) b = b * vtest::RandomNat(rng, 1 + rng.Below(3));  // a common factor now and then
        // Multiplying by b makes b itself the greatest common divisor, so large results are tested
        // as well as the small ones that random pairs tend to give.
        const Nat a2 = rng.Chance(0.3) ? a * b : a;
        // Shifts from 0 to 299 include none, whole limbs such as 64 or 128, and mixtures of both.
        // A right shift can exceed the length of a short number, which must then give zero.
        const std::size_t bits = rng.Below(300);
        Mpz ga = ToMpz(a2), gb = ToMpz(b), want;
        mpz_mul_2exp(want, ga, bits);
        ASSERT_EQ(ToMpz(a2 << bits), want);
        mpz_tdiv_q_2exp(want, ga, bits);
        ASSERT_EQ(ToMpz(a2 >> bits), want);
        mpz_gcd(want, ga, gb);
        ASSERT_EQ(ToMpz(Nat::Gcd(a2, b)), want) << a2.ToDecimal() << " " << b.ToDecimal();
        mpz_sqrt(want, ga);
        ASSERT_EQ(ToMpz(Nat::Isqrt(a2)), want);
        // Zero is handled apart because mpz_sizeinbase returns 1 for it, while BitLength gives 0.
        // The next line does the same for mpz_scan1, which finds no set bit in zero.
        ASSERT_EQ(a2.BitLength(), a2.IsZero() ? 0 : mpz_sizeinbase(ga, 2));
        ASSERT_EQ(a2.TrailingZeros(), a2.IsZero() ? 0 : mpz_scan1(ga, 0));
        ASSERT_EQ(a2.ModLimb(b.Low64() | 1), mpz_fdiv_ui(ga, b.Low64() | 1));
    }
}

TEST(NatArithmetic, GcdEdges) {
    struct Case {
        const char *a, *b, *gcd;
    };
    // Zero is neutral, so gcd(0, 12) is 12 and gcd(0, 0) is 0. The powers of two test common
    // factors of whole limbs and of a few bits: 2^128 and 2^64 share 2^64, while 2^65 and 24 = 8 *
    // 3 share 8.
    const Case cases[] = {
        {"0", "0", "0"},
        {"0", "12", "12"},
        {"12", "0", "12"},
        {"1", "340282366920938463463374607431768211456", "1"},
        {"340282366920938463463374607431768211456", "18446744073709551616", "18446744073709551616"},
        {"36893488147419103232", "24", "8"},
        // 2^128 - 1 and 2^192 - 1 share 2^64 - 1.
        {"340282366920938463463374607431768211455",
         "6277101735386680763835789423207666416102355444464034512895", "18446744073709551615"},
    };
    for (const Case& c : cases) {
        const Nat a = *Nat::FromDecimal(c.a), b = *Nat::FromDecimal(c.b);
        EXPECT_EQ(Nat::Gcd(a, b).ToDecimal(), c.gcd) << c.a << " " << c.b;
    }
}

TEST(NatArithmetic, SquaresAndNonSquares) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (int round = 0; round < vtest::Cases(2000); ++round) {
        const Nat root = vtest::RandomNat(rng, 1 + rng.Below(rng.Chance(0.9) ? 4 : 60));
        const Nat square = root * root;
        Nat got;
        ASSERT_TRUE(Nat::IsSquare(square, &got)) << square.ToDecimal();
        ASSERT_EQ(got, root);
        // Neighbours of a square above 1 are never squares.
        if (square > Nat(1)) {
            // The squares of n and n + 1 are 2n + 1 apart, so from n = 2 on neither neighbour can
            // be a square: 4 has 3 and 5. The value 1 is left out because 1 - 1 = 0 is a square.
            ASSERT_FALSE(Nat::IsSquare(square + Nat(1))) << square.ToDecimal();
            ASSERT_FALSE(Nat::IsSquare(square - Nat(1))) << square.ToDecimal();
        }
        const Nat any = vtest::RandomNat(rng, 1 + rng.Below(8));
        // A random value can happen to be a square, for instance the single limb 1, so the answer
        // is compared with GMP and not assumed false.
        ASSERT_EQ(Nat::IsSquare(any), mpz_perfect_square_p(ToMpz(any)) != 0) << any.ToDecimal();
    }
    EXPECT_TRUE(Nat::IsSquare(Nat(0)));
    EXPECT_TRUE(Nat::IsSquare(Nat(1)));
    EXPECT_FALSE(Nat::IsSquare(Nat(2)));
    // (2^64 - 1)^2 and its neighbours, the top of the 128-bit root path.
    const Nat top = Nat(~Limb{0}) * Nat(~Limb{0});
    EXPECT_TRUE(Nat::IsSquare(top));
    EXPECT_FALSE(Nat::IsSquare(top + Nat(1)));
    // The next square after (2^64 - 1)^2 is 2^128, so the root stays 2^64 - 1 up to the largest
    // 128-bit value, tested on the next line. Rounding up would give 2^64, which no longer fits a
    // limb.
    EXPECT_EQ(Nat::Isqrt(top + Nat(1)), Nat(~Limb{0}));
    EXPECT_EQ(Nat::Isqrt(Nat::FromU128(~modern::DLimb{0})), Nat(~Limb{0}));
}

TEST(NatConversion, DecimalTextRoundTrips) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (int round = 0; round < vtest::Cases(500); ++round) {
        const Nat a = vtest::RandomNat(rng, AnyLength(rng, modern::kMaxWorkLimbs));
        // The text comes from GMP, so printing and parsing are each checked on their own; a round
        // trip alone would miss errors that cancel out.
        const std::string text = ToMpz(a).Decimal();
        ASSERT_EQ(a.ToDecimal(), text);
        ASSERT_EQ(Nat::FromDecimal(text), a);
    }
    struct Case {
        const char* text;
        bool valid;
    };
    // Only plain digits are accepted, with leading zeros allowed. An empty text, a sign, a letter,
    // a separator or a space gives an empty optional and not a partly read number.
    const Case cases[] = {{"0", true},     {"000123", true}, {"18446744073709551616", true},
                          {"", false},     {"-1", false},    {"12a", false},
                          {"1,000", false}, {" 1", false}};
    for (const Case& c : cases) EXPECT_EQ(Nat::FromDecimal(c.text).has_value(), c.valid) << "'" << c.text << "'";
    EXPECT_EQ(Nat::FromDecimal("000123")->ToDecimal(), "123");
    EXPECT_EQ(Nat().ToDecimal(), "0");
    // 10^19 is one piece past a whole limb of decimal figures.
    EXPECT_EQ(Nat::FromDecimal("10000000000000000000")->ToDecimal(), "10000000000000000000");
}

TEST(NatConversion, BaseTenMillionNumbersRoundTrip) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    MPInt x(kWorkCapacity), back(kWorkCapacity);
    for (int round = 0; round < vtest::Cases(300); ++round) {
        rng.Fill(x, rng.Length(kWorkCapacity));
        const Nat n = Nat::FromMP(x);
        Mpz magnitude;
        // Only the magnitude is compared, since Nat holds no negative values.
        vtest::MagnitudeToMpz(x, magnitude);
        ASSERT_EQ(ToMpz(n), magnitude);
        // ToMP reports whether the value fits. The target has the same capacity as the source, so
        // refusal here would be an error.
        ASSERT_TRUE(n.ToMP(back));
        ASSERT_TRUE(vtest::Equals(back, magnitude));
    }
    // A value with more digits than the target holds is refused, target unchanged.
    MPInt small(2);
    vtest::Set(small, "5");
    EXPECT_FALSE(Nat::FromDecimal("100000000000000")->ToMP(small));
    EXPECT_EQ(vtest::Dec(small), "5");
    EXPECT_TRUE(Nat::FromDecimal("99999999999999")->ToMP(small));
    EXPECT_EQ(vtest::Dec(small), "99999999999999");
    // Zero is written over a full two-digit value, so digits left from before would show in the
    // normal-form check or in the text.
    EXPECT_TRUE(Nat().ToMP(small));
    EXPECT_TRUE(vtest::IsNormal(small));
    EXPECT_EQ(vtest::Dec(small), "0");
}

TEST(NatArithmetic, PowersAndSmallHelpers) {
    EXPECT_EQ(Nat::Pow(Nat(2), 127).ToDecimal(), "170141183460469231731687303715884105728");
    EXPECT_EQ(Nat::Pow(Nat(10), 0), Nat(1));
    EXPECT_EQ(Nat::Pow(Nat(0), 5), Nat());
    EXPECT_EQ(modern::GcdLimb(0, 0), 0u);
    EXPECT_EQ(modern::GcdLimb(48, 18), 6u);
    // As a double, 2^64 - 1 rounds to 2^64, whose root is 2^32, so this input catches a
    // floating-point root that is not corrected downward.
    EXPECT_EQ(modern::IsqrtLimb(~Limb{0}), 4294967295u);
    EXPECT_EQ(modern::IsqrtLimb(4294967296ull * 4294967296ull - 1), 4294967295u);
    EXPECT_EQ(Nat(5) - Nat(7), Nat());  // a difference below zero is zero
}

}  // namespace

namespace {

// The products and squares in 52-bit lanes (limbs52.h) on both forms, the emulated one
// everywhere and IFMA where the processor has it: every length to 80 limbs
// on each side (the column blocks of 32 and their edges), then sampled
// lengths to the working capacity, balanced and not, in the carry-heavy
// patterns (all ones makes every column as full as it gets).
TEST(NatKernels, LaneProductsAgainstGmp) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    // The form is passed with each call below, so this test changes no setting and has nothing to
    // restore.
    std::vector<modern::Lanes52> forms = {modern::Lanes52::Emulated};
    if (platform::HasAvx512Ifma())
        forms.push_back(modern::Lanes52::Ifma);
    else
        testsupport::NotePathNotRun("52-bit lane products on IFMA", "this processor has no AVX-512 IFMA");
    std::vector<std::pair<std::size_t, std::size_t>> shapes;
    for (std::size_t n = 1; n <= 80; ++n) shapes.push_back({n, 1 + rng.Below(n)});
    for (std::size_t n = 1; n <= 80; ++n) shapes.push_back({n, n});
    for (int extra = 0; extra < vtest::Cases(16); ++extra) {
        // Lengths run from 81 to kMaxLanes52ProductLimbs inclusive, continuing where the two full
        // sweeps stop. In each shape the first operand is at least as long as the second.
        const std::size_t an = 81 + rng.Below(modern::kMaxLanes52ProductLimbs - 80);
        shapes.push_back({an, rng.Chance(0.5) ? an : 1 + rng.Below(an)});
    }
    // The largest size is added by hand because sampling may miss it, and it is where the most
    // products add up in one column.
    shapes.push_back({modern::kMaxLanes52ProductLimbs, modern::kMaxLanes52ProductLimbs});
    for (const auto& [an, bn] : shapes) {
        const auto a = vtest::RandomLimbs(rng, an), b = vtest::RandomLimbs(rng, bn);
        Mpz want;
        mpz_mul(want, vtest::LimbsToMpz(a.data(), an), vtest::LimbsToMpz(b.data(), bn));
        Mpz square;
        mpz_mul(square, vtest::LimbsToMpz(a.data(), an), vtest::LimbsToMpz(a.data(), an));
        for (modern::Lanes52 form : forms) {
            // The result starts filled with a nonzero pattern, so a limb the kernel fails to write
            // shows as a wrong value and does not pass for a zero.
            std::vector<Limb> r(an + bn, 0x5a5a5a5a5a5a5a5a);
            modern::MulLanes52(r.data(), a.data(), an, b.data(), bn, form);
            ASSERT_EQ(vtest::LimbsToMpz(r.data(), an + bn), want)
                << an << " x " << bn << " limbs, " << modern::Lanes52Name(form);
            std::vector<Limb> s(2 * an, 0x5a5a5a5a5a5a5a5a);
            modern::SqrLanes52(s.data(), a.data(), an, form);
            ASSERT_EQ(vtest::LimbsToMpz(s.data(), 2 * an), square) << an << " limbs squared, " << modern::Lanes52Name(form);
        }
    }
}

// Mul and Sqr give the same on the lanes and on the 64-bit limbs, on both
// sides of the thresholds where they change hands.
TEST(NatKernels, ProductsOnAndOffTheLanes) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    const modern::Lanes52 before = modern::Lanes52InUse();
    // The last length is one limb past the lane limit, where Mul and Sqr must still give the right
    // result. The literals are written as std::size_t because a braced list in a range loop needs
    // one common type.
    for (std::size_t n : {modern::kLanes52ProductMinLimbs - 1, modern::kLanes52ProductMinLimbs,
                          modern::kLanes52SquareMinLimbs - 1, modern::kLanes52SquareMinLimbs, std::size_t{64},
                          std::size_t{260}, modern::kMaxLanes52ProductLimbs, modern::kMaxLanes52ProductLimbs + 1}) {
        const auto a = vtest::RandomLimbs(rng, n), b = vtest::RandomLimbs(rng, n);
        Mpz product, square;
        mpz_mul(product, vtest::LimbsToMpz(a.data(), n), vtest::LimbsToMpz(b.data(), n));
        mpz_mul(square, vtest::LimbsToMpz(a.data(), n), vtest::LimbsToMpz(a.data(), n));
        for (modern::Lanes52 form : {modern::Lanes52::Off, modern::Lanes52::Ifma}) {
            // A form that cannot be switched on is skipped, so on a processor without it the
            // products are checked with the lanes off only.
            if (!modern::UseLanes52(form)) continue;
            std::vector<Limb> r(2 * n);
            modern::Mul(r.data(), a.data(), n, b.data(), n);
            ASSERT_EQ(vtest::LimbsToMpz(r.data(), 2 * n), product) << n << " limbs, " << modern::Lanes52Name(form);
            modern::Sqr(r.data(), a.data(), n);
            ASSERT_EQ(vtest::LimbsToMpz(r.data(), 2 * n), square) << n << " limbs, " << modern::Lanes52Name(form);
        }
    }
    // Mul and Sqr choose their path from this setting, so the saved form is put back for whatever
    // runs next in the process.
    modern::UseLanes52(before);
}

}  // namespace
