// The factoring engine called directly, with every channel captured: the
// factor list, the cofactor left in N, the lines written, the recursion, the
// find-a-prime answers, the mends (start divisor beyond N with the sieve
// switched off, a negative start divisor, exponents beyond 16 bits) and the
// operator abort, after which the recorded factors times the cofactor must
// still give the number.
#include <gtest/gtest.h>

#include <cfloat>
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

class Engine : public vtest::EngineTest {
protected:
    void SetUp() override {
        vtest::EngineTest::SetUp();
        CountThreshold = 21;
        context.Subject = &subject;
    }
    void TearDown() override {
        platform::UseRealKeyboard();
        vtest::CaptureTest::TearDown();
    }

    // The dialogue's lines, a fresh context (switches off), the number the
    // user typed and the start divisor, as the dialogue hands them over.
    ChannelReport lines;
    FactorContext context{lines};
    FactorSwitches& switches = context.Switches;
    MPInt subject{kWorkCapacity};
    MPInt startDivisor{kWorkCapacity};

    struct Result {
        std::vector<std::pair<std::string, std::int32_t>> factors;
        std::string left;  // the cofactor, GMP decimal
        std::string out;
    };

    // FactorN on the value, as the dialogue calls it (the subject is set too).
    Result Factor(const Mpz& value, long start = 2, bool report = true) {
        auto work = std::make_unique<MPInt>(kWorkCapacity);
        EXPECT_TRUE(vtest::FromMpz(value.get(), *work));
        vtest::FromMpz(value.get(), subject);
        startDivisor.SetSmall(static_cast<float>(start));
        auto list = std::make_unique<FactorList>();
        FactorN(*work, startDivisor, report, *list, context);
        Result r;
        for (int i = 1; i <= list->NF; ++i)
            r.factors.emplace_back(vtest::ToMpz(*list->Factors[i]).Decimal(), list->Powers[i]);
        r.left = vtest::ToMpz(*work).Decimal();
        // N times the recorded powers gives the number passed in.
        Mpz product(vtest::ToMpz(*work));
        for (int i = 1; i <= list->NF; ++i) {
            Mpz f(vtest::ToMpz(*list->Factors[i]));
            for (std::int32_t p = 0; p < list->Powers[i]; ++p) mpz_mul(product, product, f);
        }
        if (!MPAborted && list->NF < MaxFactors) {
            EXPECT_EQ(product.Decimal(), value.Decimal()) << "product check";
        }
        lastProductMatches = (product == value);
        ClearFactors(*list);
        EXPECT_EQ(list->NF, 0);
        // The echo channel wraps long lines where the screen does not: the
        // screen's text is the one compared.
        r.out = screen.Take();
        echo.Take();
        return r;
    }
    bool lastProductMatches = false;
};

using Factors = std::vector<std::pair<std::string, std::int32_t>>;

TEST(PrimeTable, EntriesAreTheFirstPrimesAndTheSquareOfTheLast) {
    FillPrimeTable();
    EXPECT_EQ(Primes[1], 2);
    EXPECT_EQ(Primes[2], 3);
    EXPECT_EQ(Primes[3511], 32719);
    EXPECT_EQ(Primes[3512], 32749);
    EXPECT_EQ(MaxP, 32749);
    EXPECT_EQ(SqrMaxP, 1072497001.0);
    int next = 1;
    for (int a = 2; a < 32768; ++a) {
        if (mpz_probab_prime_p(Mpz(a), 25) == 0) continue;
        ASSERT_LE(next, kPrimeCount);
        ASSERT_EQ(Primes[next], a) << "entry " << next;
        ++next;
    }
    EXPECT_EQ(next, kPrimeCount + 1);
}

struct Case {
    const char* value;
    long start;
    Factors factors;
    const char* left;
    std::vector<std::string> lines;  // each must appear, in this order
};

TEST_F(Engine, FactorsAndLinesOfTheDialoguesCall) {
    const std::vector<Case> cases = {
        {"1000", 2, {{"2", 3}, {"5", 3}}, "1", {"2 ^ 3\n", "5 ^ 3\n"}},
        {"210", 2, {{"2", 1}, {"3", 1}, {"5", 1}, {"7", 1}}, "1", {"7 ^ 1\n"}},
        {"202", 2, {{"2", 1}, {"101", 1}}, "1", {"2 ^ 1\n101 ^ 1\n"}},
        {"10000019", 2, {{"10000019", 1}}, "1", {"100,00019 ^ 1\n"}},
        {"1072497011", 2, {{"1072497011", 1}}, "1",
         {"10724,97011 has no small factors\n", "Large factor 10724,97011 is prime\n",
          "10724,97011 ^ 1\n"}},
        {"1073217479", 2, {{"32749", 1}, {"32771", 1}}, "1", {"32749 ^ 1\n32771 ^ 1\n"}},
        {"1600880117", 2, {{"40009", 1}, {"40013", 1}}, "1",
         {"has no small factors\n\nTry the division method some more\n40009 ^ 1\n40013 ^ 1\n"}},
        {"4294967311", 2, {{"4294967311", 1}}, "1", {"Large factor 42949,67311 is prime\n"}},
        {"91", 40000, {{"7", 1}, {"13", 1}}, "1",
         {"Try the division method some more\n", "91 is a hard nut to crack\n",
          "7 is a big factor of 91\n"}},
        {"18446744073709551615", 2,
         {{"3", 1}, {"5", 1}, {"17", 1}, {"257", 1}, {"641", 1}, {"65537", 1}, {"6700417", 1}},
         "1", {}},
        // 1000003 * 1000033 from a negative start divisor: the wheel runs from 40000.
        {"1000036000099", -40000, {{"1000003", 1}, {"1000033", 1}}, "1", {}},
        // A perfect square of a prime above 2^32: the sieve finds the root at once.
        {"18446744202558570721", 2, {{"4294967311", 2}}, "1",
         {"42949,67311 is a big factor of"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Result r = Factor(Mpz(c.value), c.start);
        EXPECT_EQ(r.factors, c.factors);
        EXPECT_EQ(r.left, c.left);
        std::size_t at = 0;
        for (const std::string& line : c.lines) {
            const std::size_t found = r.out.find(line, at);
            ASSERT_NE(found, std::string::npos) << "missing " << line << " in\n" << r.out;
            at = found + line.size();
        }
    }
}

TEST_F(Engine, OneLeavesNothingAndAdvancesTheStart) {
    Result r = Factor(Mpz(1L));
    EXPECT_TRUE(r.factors.empty());
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(vtest::ToMpz(startDivisor).Decimal(), "32751");
}

TEST_F(Engine, RecursiveCallStopsAfterItsFirstFactor) {
    Result r = Factor(Mpz(12L), 2, false);
    EXPECT_EQ(r.factors, (Factors{{"2", 2}}));
    EXPECT_EQ(r.left, "3");
    EXPECT_EQ(r.out, "");  // no factor lines for a recursive call
}

TEST_F(Engine, FindAPrimeAnswers) {
    bool& FindPrime = context.FindPrime;
    FindPrime = true;
    Result composite = Factor(Mpz(15L));
    EXPECT_EQ(composite.factors, (Factors{{"3", 1}}));
    EXPECT_EQ(composite.left, "5");
    EXPECT_EQ(composite.out, "3 ^ 1\nN is not prime\n");
    EXPECT_TRUE(FindPrime);

    Result prime = Factor(Mpz(13L));
    EXPECT_EQ(prime.out, "13 ^ 1\nN is prime\n");
    EXPECT_FALSE(FindPrime);

    // A large composite without small factors fails a Fermat test and is left.
    FindPrime = true;
    Result large = Factor(Mpz("1600880117"));
    EXPECT_TRUE(large.factors.empty());
    EXPECT_EQ(large.left, "1600880117");
    EXPECT_TRUE(FindPrime);

    Result largePrime = Factor(Mpz("4294967311"));
    EXPECT_EQ(largePrime.factors, (Factors{{"4294967311", 1}}));
    EXPECT_FALSE(FindPrime);
}

TEST_F(Engine, ExponentsBeyondSixteenBits) {
    Mpz value;
    mpz_ui_pow_ui(value, 2, 33000);
    Result r = Factor(value);
    EXPECT_EQ(r.factors, (Factors{{"2", 33000}}));
    EXPECT_NE(r.out.find("2 ^ 33000\n"), std::string::npos);
}

TEST_F(Engine, StartBeyondNWithTheSieveOffEndsUnfactored) {
    switches.ForceMoreDiv = true;
    Result r = Factor(Mpz(91L), 40000);
    EXPECT_TRUE(r.factors.empty());
    EXPECT_EQ(r.left, "91");
    EXPECT_EQ(r.out, "\nTry the division method some more\n");
}

TEST_F(Engine, MoreDivAloneReachesThePrimeVerdictThroughTheWheel) {
    // The stretch from 32751 on the prime 4294967311: MethodX divides up to
    // its square root, and the next checkpoint ends the stretch, although the
    // wheel's position is left odd (this used to run for ever).
    for (long startValue : {32751L, 32753L, 40000L, 65000L}) {
        SCOPED_TRACE(startValue);
        MPInt n(kWorkCapacity), start(kWorkCapacity);
        n.SetReal(4294967311.0L);
        start.SetSmall(static_cast<float>(startValue));
        auto list = std::make_unique<FactorList>();
        FactorState s(n, start, true, *list, context);
        EXPECT_EQ(MoreDiv(s), Next::GoOn);
        ASSERT_EQ(list->NF, 1);
        EXPECT_EQ(vtest::ToMpz(*list->Factors[1]).Decimal(), "4294967311");
        EXPECT_TRUE(n.EqualsSmall(1));
        EXPECT_EQ(screen.Take(), "\nTry the division method some more\n42949,67311 ^ 1\n");
        echo.Take();
        ClearFactors(*list);
    }
    // From the prompt, 3000009s40000: nothing below the start divisor is
    // tried again, but the cofactor fails the Fermat test, so it is not taken
    // as prime. Past the square root MethodX steps the wheel after its one
    // division and MoreDiv steps it again, so 1000003 is passed over; with
    // the sieve off the work ends once the start divisor reaches N.
    switches.ForceMoreDiv = true;
    Result a = Factor(Mpz(3000009L), 40000);
    EXPECT_TRUE(a.factors.empty());
    EXPECT_EQ(a.left, "3000009");
}

TEST_F(Engine, DiagnosticsTraceEveryStep) {
    switches.Diag = true;
    Result r = Factor(Mpz(91L), 40000);
    EXPECT_EQ(r.factors, (Factors{{"7", 1}, {"13", 1}}));
    for (const char* text :
         {"sec.  Enter FactorN\n", "N= 91 Start= 40000\n", "sec.  Enter LargeFactor\n",
          "3 ^ 90 mod 91 = 1\n", "2 ^ 90 mod 91 = 64\n", "Large factor is not prime\n",
          "sec.  Enter SieveMethod\n", "KS[1]=2\nKS[2]=0\nKS[3]=4\nKS[4]=1\nKS[5]=3\nKS[6]=7\nKS[7]=9\nKS[8]=13\n",
          "Sqrt=9 Rem=10\n", "DelX=X-Root(N)=1\n", "91 / 7  SieveMethod\n", "Y=Root(X*X - N)=3 Rem=0\n",
          "Report=False NF=1 Po=1 Factor=7\n", "Report=True NF=1 Po=1 Factor=7\n",
          "sec.  ReportFactor exit SieveMethod\n", "sec.  Exit FactorN\n"}) {
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
    }
    // The rows of 7 and 13 are all true, since both divide 91.
    for (int j = 0; j < 7; ++j)
        EXPECT_NE(r.out.find("I=3 J=" + std::to_string(j) + " MATCH=True\n"), std::string::npos);
}

TEST_F(Engine, LargeFactorOnSevenFindsTheWitnesses) {
    switches.Diag = true;
    Result r = Factor(Mpz(7L), 40000);
    EXPECT_EQ(r.factors, (Factors{{"7", 1}}));
    for (const char* text : {"3 ^ 6 mod 7 = 1\n", "2 ^ 6 mod 7 = 1\n", "5 ^ 6 mod 7 = 1\n", "7 ^ 6 mod 7 = 0\n",
                             "2 ^ 3 mod 7 = 1\n", "3 ^ 3 mod 7 = 6\n", "2 ^ 2 mod 7 = 4\n",
                             "Large factor 7 is prime\n"}) {
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
    }
    EXPECT_TRUE(MPModulus->IsZero());
}

TEST_F(Engine, PrimeWhoseNMinusOneHasALargePrimeFactor) {
    // 2 * 1072497143 + 1 = 2144994287 is prime; N - 1 has the prime factor
    // 1072497143, above SqrMaxP.
    ASSERT_NE(mpz_probab_prime_p(Mpz("2144994287"), 25), 0);
    ASSERT_NE(mpz_probab_prime_p(Mpz("1072497143"), 25), 0);
    Result r = Factor(Mpz("2144994287"));
    EXPECT_EQ(r.factors, (Factors{{"2144994287", 1}}));
    const std::size_t inner = r.out.find("10724,97143 has no small factors\n");
    const std::size_t innerPrime = r.out.find("Large factor 10724,97143 is prime\n");
    const std::size_t outer = r.out.find("Large factor 21449,94287 is prime\n");
    ASSERT_NE(inner, std::string::npos);
    ASSERT_NE(innerPrime, std::string::npos);
    ASSERT_NE(outer, std::string::npos);
    EXPECT_LT(inner, innerPrime);
    EXPECT_LT(innerPrime, outer);
}

// ESC, ESC after a number of keyboard polls aborts the work wherever it is
// then: table division, continued division above and below 2^64, the proof,
// the sieve. Whatever was recorded, N times it gives the number.
TEST_F(Engine, AbortKeepsTheProductCheckTrue) {
    struct AbortCase {
        const char* value;
        std::vector<long> polls;  // each before the work would end by itself
    };
    const std::vector<AbortCase> cases = {
        // 2^3 * 3^2 * 101 * two primes near 10^12 (above 2^64 together, then below)
        {"72720000000000054539999999999", {1, 3, 10, 40, 200, 1000, 5000, 20000}},
        // many small factors, then a 30-digit product of two 15-digit primes
        {"3099044504245996706400000000000000000000000003", {1, 3, 10, 200, 5000, 100000, 1000000}},
        {"1000000000000037000000000000000003", {1, 3, 10, 40, 1000, 20000}},
        // 999999937 * 999999929, below 2^64: MethodX polls every 1000 divisions
        {"999999866000004473", {1, 10, 1000, 20000, 100000}},
    };
    for (const AbortCase& c : cases) {
        const char* value = c.value;
        for (long polls : c.polls) {
            SCOPED_TRACE(std::string(value) + " after polls " + std::to_string(polls));
            platform::UseScriptedKeyboard();
            platform::ScriptKeys("\x1b", polls);
            platform::ScriptKeys("\x1b", 1L << 40);  // the dialogue's answer: abort
            MPAborted = false;
            Result r = Factor(Mpz(value));
            EXPECT_TRUE(lastProductMatches) << r.out;
            EXPECT_TRUE(MPAborted) << "the work ended before the key came";
            MPAborted = false;
            platform::UseRealKeyboard();
        }
    }
}

TEST_F(Engine, KeyDuringLongDivisionPrintsOneProgressLine) {
    platform::UseScriptedKeyboard();
    platform::ScriptKeys("x", 20000);
    switches.ForceMoreDiv = true;
    // 10^15 + 37 is prime, so is 10^15 + 91 (confirmed below): trial division
    // runs far beyond 2^64 digits after one key.
    ASSERT_NE(mpz_probab_prime_p(Mpz("1000000000000037"), 25), 0);
    Mpz value("1000000000000037");
    mpz_mul(value, value, Mpz("1000000000000091"));
    ASSERT_NE(mpz_probab_prime_p(Mpz("1000000000000091"), 25), 0);
    // Stop the work after the key by aborting later.
    platform::ScriptKeys("\x1b", 200000);
    platform::ScriptKeys("\x1b", 1L << 40);
    Result r = Factor(value);
    std::size_t lines = 0;
    for (std::size_t at = r.out.find("  MoreDiv\n"); at != std::string::npos; at = r.out.find("  MoreDiv\n", at + 1)) ++lines;
    std::size_t methodX = 0;
    for (std::size_t at = r.out.find("  MethodX\n"); at != std::string::npos; at = r.out.find("  MethodX\n", at + 1)) ++methodX;
    EXPECT_EQ(lines + methodX, 1u) << r.out;
    EXPECT_NE(r.out.find("1,00000,00000,00128,00000,00000,03367 (31) / "), std::string::npos) << r.out;
    MPAborted = false;
}

TEST(MethodXQuotient, MatchesExtendedPrecisionRounding) {
#if LDBL_MANT_DIG == 64
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (int i = 0; i < vtest::Cases(200000); ++i) {
        const std::uint64_t n = rng.Engine()() >> rng.Below(40);
        std::uint64_t d = 32651 + rng.Below(i % 2 ? (1ull << 33) : 100000);
        if (rng.Chance(0.2) && n > 2) d = n / (2 + rng.Below(5)) + rng.Below(3);
        if (d == 0) d = 1;
        const long double q = static_cast<long double>(n) / static_cast<long double>(d);
        const std::uint64_t expected = static_cast<std::uint64_t>(std::roundl(q));
        ASSERT_EQ(RoundedQuotient(n, d), expected) << n << " / " << d;
    }
#else
    GTEST_SKIP() << "no 64-bit mantissa here to compare with";
#endif
}

}  // namespace

namespace {

#if LDBL_MANT_DIG == 64
// One stretch of continued division as the extended-precision description
// gives it (with every wheel wrap counted as a turn), for comparison.
struct Stretch {
    std::uint64_t n, start;
    bool cubeRootPassed;
    std::vector<std::pair<std::uint64_t, std::int32_t>> recorded;
};

Stretch ReferenceStretch(std::uint64_t n, std::uint64_t start, bool cubeRootPassed) {
    static const int steps[9] = {0, 4, 2, 4, 2, 4, 6, 2, 6};
    Stretch out{n, start, cubeRootPassed, {}};
    const std::uint64_t limit = start + 1000000;
    bool done = false;
    int turns = 0, w = 1;
    std::int32_t po = 0;
    std::uint64_t factor = (start - 7) / 1020 * 1020 + 7, quotient = 0;
    auto step = [&](std::uint64_t& d) {
        d += steps[w];
        if (w < 8) ++w; else { w = 1; ++turns; }
    };
    do {
        step(factor);
        if (turns >= 34) {
            turns = 0;
            if (cubeRootPassed) {
                done = factor > limit;
            } else {
                quotient /= factor;
                done = factor > quotient;
            }
        }
        long double nn = static_cast<long double>(n), dd = static_cast<long double>(factor), q;
        for (;;) {
            q = nn / dd;
            const long double r = nn - truncl(q) * dd;
            const bool exact = (r == 0 || r == dd);
            if (exact) { nn = q; ++po; done = true; continue; }
            if (!done) {
                std::uint64_t d = static_cast<std::uint64_t>(dd);
                step(d);
                dd = static_cast<long double>(d);
            }
            if (q > dd && !done) continue;
            break;
        }
        quotient = static_cast<std::uint64_t>(roundl(q));
        n = static_cast<std::uint64_t>(nn);
        factor = static_cast<std::uint64_t>(dd);
    } while (!done);
    if (po > 0) out.recorded.emplace_back(factor, po);
    // The cofactor is taken as prime only when it is one (a start divisor
    // above a factor leaves that factor untried).
    if (n != 1 && factor >= quotient && mpz_probab_prime_p(Mpz(std::to_string(n).c_str()), 30) != 0) {
        out.recorded.emplace_back(n, 1);
        factor = n;
        n = 1;
    }
    out.n = n;
    out.start = factor + 2;
    quotient /= factor;
    out.cubeRootPassed = factor > quotient;
    return out;
}
#endif

TEST_F(Engine, MoreDivBelow2To64MatchesTheExtendedPrecisionDescription) {
#if LDBL_MANT_DIG == 64
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    auto prime = [&](std::uint64_t lo, std::uint64_t span) {
        Mpz p(static_cast<long>(lo + rng.Below(span)));
        mpz_nextprime(p, p);
        return static_cast<std::uint64_t>(mpz_get_ui(p));
    };
    for (int c = 0; c < vtest::Cases(300); ++c) {
        // Half the cases with the scalar kernels, half with the dispatched ones.
        factor_kernels::UseAvx2((c / 4) % 2 == 0);
        if (!factor_kernels::Avx2Usable())
            testsupport::NotePathNotRun("avx2", "this processor has no AVX2 with FMA: the dispatched kernels run scalar");
        std::uint64_t n;
        switch (c % 4) {
            case 0: n = prime(32768, 1000000) * prime(32768, 1000000000000ull); break;  // small factor first
            case 1: n = prime(32768, 1u << 30); break;                                 // a prime
            case 2: n = prime(32768, 2000000) * prime(32768, 2000000); break;           // two close-ish
            default: {
                const std::uint64_t p = prime(32768, 50000);
                n = p * p * (c % 8 == 3 ? p : 1);                                       // powers
            }
        }
        const std::uint64_t start = 32751 + rng.Below(c % 3 == 0 ? 200000 : 3000);
        if (start >= n) continue;
        const bool cube = rng.Chance(0.3);
        SCOPED_TRACE("n=" + std::to_string(n) + " start=" + std::to_string(start) + " cube=" + std::to_string(cube));
        const Stretch expected = ReferenceStretch(n, start, cube);

        MPInt number(kWorkCapacity), from(kWorkCapacity);
        SetU64(number, n);
        SetU64(from, start);
        auto list = std::make_unique<FactorList>();
        FactorState s(number, from, true, *list, context);
        s.CubeRootPassed = cube;
        ASSERT_EQ(MoreDiv(s), Next::GoOn);
        screen.Take();
        echo.Take();
        std::vector<std::pair<std::uint64_t, std::int32_t>> recorded;
        for (int i = 1; i <= list->NF; ++i) recorded.emplace_back(ToU64(*list->Factors[i]), list->Powers[i]);
        ASSERT_EQ(recorded, expected.recorded);
        ASSERT_EQ(ToU64(number), expected.n);
        ASSERT_EQ(ToU64(from), expected.start);
        ASSERT_EQ(s.CubeRootPassed, expected.cubeRootPassed);
        ClearFactors(*list);
    }
    factor_kernels::UseAvx2(true);
#else
    GTEST_SKIP() << "no 64-bit mantissa here to compare with";
#endif
}

}  // namespace
