// Faults found in use, each shown on the engine called directly: continued
// division above 2^64 against a one-divisor-per-pass model, cofactors too
// large for the Fermat test, a start divisor above a factor (a cofactor shown
// composite must never be recorded as a prime; a cofactor 2 mod 4 must not
// keep the methods running for ever) and the operator's abort at every
// keyboard poll of the sieve.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "arith/arith.h"
#include "factor/factor.h"
#include "factor/kernels/trialdiv.h"
#include "factor/primes.h"
#include "factor/report.h"
#include "factor/state.h"
#include "platform/keyboard.h"
#include "tests/support/cpu_note.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/gmp_convert.h"

namespace {

using vtest::Mpz;
using Recorded = std::vector<std::pair<std::string, std::int32_t>>;

class EngineMends : public vtest::EngineTest {
protected:
    void SetUp() override {
        vtest::EngineTest::SetUp();
        context.Subject = &subject;
    }
    void TearDown() override {
        platform::UseRealKeyboard();
        factor_kernels::UseAvx2(true);
        vtest::CaptureTest::TearDown();
    }

    // The dialogue's lines and a fresh context, whose switches the cases set
    // by the names of the dialogue's commands.
    ChannelReport report_;
    FactorContext context{report_};
    bool& Diag = context.Switches.Diag;
    bool& ForceMoreDiv = context.Switches.ForceMoreDiv;
    bool& ForceSieve = context.Switches.ForceSieve;
    bool& FindPrime = context.FindPrime;
    MPInt subject{kWorkCapacity};
    MPInt startDivisor{kWorkCapacity};

    struct Result {
        Recorded factors;
        std::string left;
        std::string out;
        bool productMatches = false;
    };

    // FactorN as the dialogue calls it, from the start divisor given.
    Result Factor(const Mpz& value, const Mpz& start, bool findPrime = false) {
        auto work = std::make_unique<MPInt>(kWorkCapacity);
        EXPECT_TRUE(vtest::FromMpz(value.get(), *work));
        vtest::FromMpz(value.get(), subject);
        vtest::FromMpz(start.get(), startDivisor);
        FindPrime = findPrime;
        auto list = std::make_unique<FactorList>();
        FactorN(*work, startDivisor, true, *list, context);
        Result r;
        Mpz product(vtest::ToMpz(*work));
        for (int i = 1; i <= list->NF; ++i) {
            Mpz f(vtest::ToMpz(*list->Factors[i]));
            r.factors.emplace_back(f.Decimal(), list->Powers[i]);
            for (std::int32_t p = 0; p < list->Powers[i]; ++p) mpz_mul(product, product, f);
        }
        r.left = vtest::ToMpz(*work).Decimal();
        r.productMatches = (product == value);
        ClearFactors(*list);
        r.out = screen.Take();
        echo.Take();
        return r;
    }
};

bool IsPrime(const std::string& decimal) { return mpz_probab_prime_p(Mpz(decimal.c_str()), 30) != 0; }

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// ---- continued division above 2^64, one divisor per pass ----

// One stretch of continued division as the one-divisor-per-pass loop runs it
// above 2^64: after each wheel step (and the checkpoint it may bring) one
// long division by that divisor, repeated while it divides. The numbers are
// chosen so that N stays above 2^64 for the whole stretch.
struct Stretch {
    Recorded recorded;
    std::string n, start;
    bool cubeRootPassed = false;
    std::string lines;
};

Stretch LiteralStretch(const Mpz& value, const Mpz& startValue, bool cubeRootPassed) {
    static const int steps[9] = {0, 4, 2, 4, 2, 4, 6, 2, 6};
    Mpz n(value), limit, factor, quotient(0L), remainder;
    mpz_add_ui(limit, startValue, 1000000);
    mpz_sub_ui(factor, startValue, 7);
    mpz_fdiv_q_ui(factor, factor, 1020);
    mpz_mul_ui(factor, factor, 1020);
    mpz_add_ui(factor, factor, 7);
    int w = 1, turns = 0;
    bool done = false;
    std::int32_t po = 0;
    Stretch out;
    out.lines = "\nTry the division method some more\n";
    do {
        mpz_add_ui(factor, factor, static_cast<unsigned long>(steps[w]));
        if (w < 8) {
            ++w;
        } else {
            w = 1;
            if (++turns == 34) {
                turns = 0;
                if (cubeRootPassed) {
                    done = mpz_cmp(factor, limit) > 0;
                } else {
                    mpz_fdiv_q(quotient, quotient, factor);
                    done = mpz_cmp(factor, quotient) > 0;
                }
            }
        }
        for (;;) {
            mpz_fdiv_qr(quotient, remainder, n, factor);
            if (mpz_sgn(remainder.get()) != 0) break;
            mpz_set(n, quotient);
            ++po;
            done = true;
        }
    } while (!done);
    if (po > 0) out.recorded.emplace_back(factor.Decimal(), po);
    out.n = n.Decimal();
    Mpz next;
    mpz_add_ui(next, factor, 2);
    out.start = next.Decimal();
    mpz_fdiv_q(quotient, quotient, factor);
    out.cubeRootPassed = mpz_cmp(factor, quotient) > 0;
    return out;
}

// The stretches of numbers above 2^64, with divisors below and above 10^7
// (the two batched paths), some with a factor just past a checkpoint, must
// end exactly where the one-divisor-per-pass loop ends them.
TEST_F(EngineMends, BatchedDivisionAbove2To64MatchesOneDivisorPerPass) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    auto nextPrime = [](const Mpz& from) {
        Mpz p;
        mpz_nextprime(p, from);
        return p;
    };
    auto around = [&](unsigned long centre, unsigned long span) {
        return Mpz(static_cast<long>(centre - span / 2 + rng.Below(span)));
    };
    const unsigned long centres[] = {40000, 3000000, 9990000, 10000000, 10010000, 50000000, 4294967296ul};
    for (int c = 0; c < vtest::Cases(240); ++c) {
        factor_kernels::UseAvx2(c % 2 == 0);
        if (!factor_kernels::Avx2Usable())
            testsupport::NotePathNotRun("avx2", "this processor has no AVX2 with FMA: the dispatched kernels run scalar");
        const unsigned long centre = centres[static_cast<std::size_t>(c) % 7];
        const Mpz start = around(centre, centre < 200000 ? 10000 : 200000);
        // A prime factor a little past the start (often just past a
        // checkpoint), times a prime cofactor far above 2^64.
        Mpz p = nextPrime(around(centre + 150000, 100000));
        if (c % 5 == 0) {
            // the first prime after some checkpoint 1020 k + 7 of the stretch
            Mpz checkpoint;
            mpz_sub_ui(checkpoint, start, 7);
            mpz_fdiv_q_ui(checkpoint, checkpoint, 1020);
            mpz_add_ui(checkpoint, checkpoint, 1 + rng.Below(60));
            mpz_mul_ui(checkpoint, checkpoint, 1020);
            mpz_add_ui(checkpoint, checkpoint, 7);
            p = nextPrime(checkpoint);
        }
        Mpz cofactor, value;
        mpz_ui_pow_ui(cofactor, 10, 22 + rng.Below(40));
        mpz_add_ui(cofactor, cofactor, rng.Below(1000000));
        cofactor = nextPrime(cofactor);
        mpz_mul(value, p, cofactor);
        if (c % 7 == 3) mpz_mul(value, value, p);          // p^2
        const bool noFactor = (c % 11 == 4);  // none in reach: a bounded stretch
        if (noFactor) mpz_set(value, cofactor);
        const bool cube = noFactor || (c % 3 == 0);
        SCOPED_TRACE("N=" + value.Decimal() + " start=" + start.Decimal() + " cube=" + std::to_string(cube));
        const Stretch expected = LiteralStretch(value, start, cube);

        MPInt number(kWorkCapacity), from(kWorkCapacity);
        vtest::FromMpz(value.get(), number);
        vtest::FromMpz(start.get(), from);
        auto list = std::make_unique<FactorList>();
        FactorState s(number, from, true, *list, context);
        s.CubeRootPassed = cube;
        ASSERT_EQ(MoreDiv(s), Next::GoOn);
        Recorded recorded;
        for (int i = 1; i <= list->NF; ++i)
            recorded.emplace_back(vtest::ToMpz(*list->Factors[i]).Decimal(), list->Powers[i]);
        std::string lines = expected.lines;
        for (const auto& [f, e] : expected.recorded) {
            MPInt shown(kWorkCapacity);
            vtest::FromMpz(Mpz(f.c_str()).get(), shown);
            platform::StringChannel text(true);
            shown.WriteDecimal(text);
            lines += text.Take() + " ^ " + std::to_string(e) + "\n";
        }
        ASSERT_EQ(recorded, expected.recorded);
        ASSERT_EQ(vtest::ToMpz(number).Decimal(), expected.n);
        ASSERT_EQ(vtest::ToMpz(from).Decimal(), expected.start);
        ASSERT_EQ(s.CubeRootPassed, expected.cubeRootPassed);
        ASSERT_EQ(screen.Take(), lines);
        echo.Take();
        ClearFactors(*list);
    }
}

// 3000017 lies 190 past the checkpoint that ends the first stretch: the
// sieve's stretch and a second stretch of division come before it.
TEST_F(EngineMends, FactorJustPastTheCheckpointComesInTheNextStretch) {
    for (bool avx2 : {true, false}) {
        factor_kernels::UseAvx2(avx2);
        if (!factor_kernels::Avx2Usable())
            testsupport::NotePathNotRun("avx2", "this processor has no AVX2 with FMA: the dispatched kernels run scalar");
        Result r = Factor(Mpz("26994519370883282573"), Mpz(2L));
        EXPECT_EQ(r.factors, (Recorded{{"3000017", 1}, {"8998122134269", 1}}));
        EXPECT_EQ(r.out,
                  "26994,51937,08832,82573 has no small factors\n"
                  "\nTry the division method some more\n"
                  "\n26994,51937,08832,82573 is a hard nut to crack\n"
                  "\nTry the division method some more\n"
                  "30,00017 ^ 1\n"
                  "899,81221,34269 ^ 1\n");
    }
}

// ---- cofactors beyond the Fermat test's reach ----

TEST_F(EngineMends, DecimalDigitsDecideTheLimit) {
    const struct {
        const char* value;
        int digits;
    } cases[] = {{"0", 1}, {"9", 1}, {"10000000", 8}, {"9999999", 7}, {"12345678901234", 14}};
    for (const auto& c : cases) {
        MPInt x(kWorkCapacity);
        vtest::FromMpz(Mpz(c.value).get(), x);
        EXPECT_EQ(DecimalDigits(x), c.digits) << c.value;
    }
    Mpz largest, smallestAbove;
    mpz_ui_pow_ui(smallestAbove, 10, 5001);
    mpz_sub_ui(largest, smallestAbove, 1);
    MPInt a(kWorkCapacity), b(kWorkCapacity);
    vtest::FromMpz(largest.get(), a);
    vtest::FromMpz(smallestAbove.get(), b);
    EXPECT_FALSE(TooLargeForFermat(a));
    EXPECT_TRUE(TooLargeForFermat(b));
}

TEST_F(EngineMends, CofactorAboveTheLimitEndsTheWorkWithOneLine) {
    const std::string line = "Cofactor too large for the primality test (over 5001 digits): no method can finish it\n";
    Mpz mersenne, plusOne, small;
    mpz_ui_pow_ui(mersenne, 2, 19937);
    mpz_add_ui(plusOne, mersenne, 1);  // 3 divides it; the cofactor stays huge
    mpz_sub_ui(mersenne, mersenne, 1);  // a prime of 6002 digits
    mpz_ui_pow_ui(small, 10, 10002);    // the table takes it apart
    struct Case {
        Mpz value;
        Mpz start;
        bool limitLine;
        Recorded factors;
    };
    const std::vector<Case> cases = {
        {mersenne, Mpz(2L), true, {}},
        {plusOne, Mpz(2L), true, {{"3", 1}}},
        {mersenne, Mpz(40000L), true, {}},
        {small, Mpz(2L), false, {{"2", 10002}, {"5", 10002}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.Decimal().substr(0, 20) + " start " + c.start.Decimal());
        Result r = Factor(c.value, c.start);
        EXPECT_EQ(Count(r.out, line), c.limitLine ? 1u : 0u) << r.out.substr(0, 300);
        EXPECT_EQ(r.out.find("Large factor"), std::string::npos);
        EXPECT_EQ(r.out.find("Multiplication overflow"), std::string::npos);
        EXPECT_EQ(r.out.find("Try the division method"), std::string::npos);
        EXPECT_EQ(r.factors, c.factors);
        EXPECT_TRUE(r.productMatches);
        if (c.limitLine) {
            EXPECT_NE(r.left, "1");
        }
    }
}

TEST_F(EngineMends, FindAPrimeStartAboveTheLimitIsRefused) {
    Mpz start;
    mpz_ui_pow_ui(start, 2, 19937);
    mpz_add_ui(start, start, 1);
    Result r = Factor(start, Mpz(2L), true);
    EXPECT_EQ(r.out, "Too large to search for a prime: the primality test takes at most 5001 digits\n");
    EXPECT_FALSE(FindPrime);
    EXPECT_TRUE(r.factors.empty());
    EXPECT_EQ(r.left, start.Decimal());
}

// ---- a start divisor above a factor ----

// Cofactors 2 mod 4 from a start divisor past the table: the wheel never
// tries 2 and the sieve cannot split them, so the work ends unfactored when
// the sieve's turn comes.
TEST_F(EngineMends, TwoModFourPastTheStartDivisorEndsUnfactored) {
    const struct {
        long value, start;
    } cases[] = {{1234, 40000}, {6, 40000}, {6, -40000}, {2 * 32771, 70000}};
    for (bool sieveOnly : {false, true}) {
        ForceSieve = sieveOnly;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.value) + "s" + std::to_string(c.start) + (sieveOnly ? " under S" : ""));
            Result r = Factor(Mpz(c.value), Mpz(c.start));
            EXPECT_TRUE(r.factors.empty());
            EXPECT_EQ(r.left, std::to_string(c.value));
            EXPECT_EQ(r.out, sieveOnly ? "" : "\nTry the division method some more\n");
        }
    }
    ForceSieve = false;
    // Above 2^64, after an odd factor found by division: 2 * 40009 * q.
    Mpz q("100000000000000000039"), value;
    mpz_mul_ui(value, q, 2 * 40009);
    Result r = Factor(value, Mpz(40000L));
    EXPECT_EQ(r.factors, (Recorded{{"40009", 1}}));
    Mpz left;
    mpz_mul_ui(left, q, 2);
    EXPECT_EQ(r.left, left.Decimal());
    EXPECT_EQ(r.out.find("hard nut"), std::string::npos);
}

// A cofactor the Fermat test has shown composite is never recorded as a
// prime, whether continued division passes its square root or the sieve
// finds two factors after the cube root.
TEST_F(EngineMends, CofactorShownCompositeIsNeverRecordedAsPrime) {
    struct Case {
        const char* value;
        long start;
        bool diag;
        Recorded factors;
    };
    const std::vector<Case> cases = {
        {"1000000", 40000, false, {{"2", 6}, {"5", 6}}},
        {"1000000", 40000, true, {{"2", 6}, {"5", 6}}},
        {"3000009", 40000, false, {{"3", 1}, {"1000003", 1}}},
        // 91 = 7 * 13 passes the Fermat test to the base 3
        {"3640819", 40000, false, {{"40009", 1}, {"7", 1}, {"13", 1}}},
        // 15 * 40009: the cofactor 15 after the factor was found
        {"600135", 40000, false, {{"40009", 1}, {"3", 1}, {"5", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.value) + "s" + std::to_string(c.start) + (c.diag ? " under D" : ""));
        Diag = c.diag;
        Result r = Factor(Mpz(c.value), Mpz(c.start));
        Diag = false;
        EXPECT_TRUE(r.productMatches);
        EXPECT_EQ(r.left, "1");
        Recorded sorted = r.factors, want = c.factors;
        std::sort(sorted.begin(), sorted.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(sorted, want) << r.out.substr(0, 2000);
        for (const auto& [f, e] : r.factors) EXPECT_TRUE(IsPrime(f)) << f << " recorded as a factor";
    }
}

// 32771 * 32779 * 32783 from 40000 under D: the Fermat test shows N
// composite, and neither the end of a stretch nor the sieve may then record
// N, or X + Y = 32779 * 32783, as a prime.
// The whole search would take long (the factors lie far from the square
// root and below the start divisor), so the operator stops it once division
// has passed 10^7, well beyond the square root of N, 5934267, where the
// cofactor used to be taken for a prime.
TEST_F(EngineMends, ThreePrimesBelowTheStartAreNotOnePrime) {
    platform::UseScriptedKeyboard();
    platform::ScriptKeys("\x1b", 60000);
    platform::ScriptKeys("\x1b", 1L << 40);
    Result r = Factor(Mpz("35215518564847"), Mpz(40000L));
    EXPECT_TRUE(MPAborted) << r.out;
    EXPECT_GT(mpz_cmp_ui(vtest::ToMpz(startDivisor).get(), 10000000), 0) << vtest::ToMpz(startDivisor).Decimal();
    EXPECT_TRUE(r.productMatches);
    for (const auto& [f, e] : r.factors) EXPECT_TRUE(IsPrime(f)) << f;
    EXPECT_EQ(r.out.find("3521,55185,64847 ^ 1"), std::string::npos);
}

// ---- the operator's abort in the sieve ----

// ESC, ESC at every keyboard poll of a sieve run on a number above 2^64:
// after the abort no method goes on with the zeros of a cut-short operation
// (no warning, no factor), and the product still checks.
TEST_F(EngineMends, AbortAtEveryPollOfTheSieveWarnsOfNothing) {
    // Two primes 4 * 10^7 apart near 10^10: the sieve needs a few hundred
    // candidates, continued division is switched off.
    const Mpz value("100400000460760000513");  // 10000000019 * 10040000027
    ASSERT_NE(mpz_divisible_p(value, Mpz("10000000019")), 0);
    ForceSieve = true;
    long polls = 1;
    for (; polls < 200000; polls += (polls < 400 ? 1 : 7)) {
        SCOPED_TRACE("abort after " + std::to_string(polls) + " polls");
        platform::UseScriptedKeyboard();
        platform::ScriptKeys("\x1b", polls);
        platform::ScriptKeys("\x1b", 1L << 40);  // the dialogue's answer: abort
        MPAborted = false;
        context.Sieve().SieveN.SetZero();
        Result r = Factor(value, Mpz(40000L));
        const bool aborted = MPAborted;
        MPAborted = false;
        platform::UseRealKeyboard();
        ASSERT_EQ(r.out.find("Cannot take square root"), std::string::npos) << r.out;
        ASSERT_EQ(r.out.find("continuing"), std::string::npos) << r.out;
        ASSERT_TRUE(r.productMatches) << r.out;
        if (!aborted) break;  // the work ended before the key came
        // Once the operator has aborted, no method writes another line.
        const std::string mark = "Computation aborted by operator!\n";
        const std::size_t at = r.out.find(mark);
        ASSERT_NE(at, std::string::npos) << r.out;
        ASSERT_EQ(r.out.find_first_not_of('\n', at + mark.size()), std::string::npos) << r.out;
    }
    EXPECT_GT(polls, 20) << "the sieve ran without polling";
    EXPECT_LT(polls, 200000) << "the sieve did not finish";
}

}  // namespace
