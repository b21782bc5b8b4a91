// The engine as a second front end meets it: a context of its own, a report
// of its own. A silent report must leave every channel untouched while the
// factors come out the same (so no engine line bypasses the report); a
// collecting report receives the events with their values; the sieve's line
// names the context's subject, not the cofactor; the 64-bit bound of
// continued division sits exactly at 2^64 - 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "arith/arith.h"
#include "factor/factor.h"
#include "factor/primes.h"
#include "factor/report.h"
#include "factor/state.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/gmp_convert.h"

namespace {

using vtest::Mpz;
using Factors = std::vector<std::pair<std::string, std::int32_t>>;

std::string Decimal(const MPInt& x) { return vtest::ToMpz(x).Decimal(); }

// Records the events that carry the results, as a front end of its own would.
class CollectingReport : public EngineReport {
public:
    std::vector<std::string> events;
    void FactorLine(const MPInt& factor, std::int32_t po) override {
        events.push_back("factor " + Decimal(factor) + "^" + std::to_string(po));
    }
    void NoSmallFactors(const MPInt& N) override { events.push_back("no small factors " + Decimal(N)); }
    void LargeFactorPrime(const MPInt& N) override { events.push_back("prime " + Decimal(N)); }
    void HardNut(const MPInt& subject) override { events.push_back("hard nut " + Decimal(subject)); }
    void BigFactor(const MPInt& F, const MPInt& N) override {
        events.push_back("big factor " + Decimal(F) + " of " + Decimal(N));
    }
    void FindPrimeAnswer(bool prime) override { events.push_back(prime ? "is prime" : "not prime"); }
    void MoreDivStarts() override { events.push_back("more division"); }
    void Trace(std::string_view label) override { ++traces; (void)label; }
    int traces = 0;
};

class Context : public vtest::EngineTest {
protected:
    void SetUp() override {
        vtest::EngineTest::SetUp();
        CountThreshold = 21;
    }

    struct Run {
        Factors factors;
        std::string left;
        bool findPrime = false;
    };

    // FactorN as the dialogue calls it, through the given report.
    Run Factor(EngineReport& report, const FactorSwitches& switches, const char* value, long start,
               bool findPrime = false, bool withSubject = true) {
        FactorContext context(report);
        context.Switches = switches;
        context.FindPrime = findPrime;
        MPInt work(kWorkCapacity), subject(kWorkCapacity), from(kWorkCapacity);
        EXPECT_TRUE(vtest::FromMpz(Mpz(value).get(), work));
        subject.SetTo(work);
        if (withSubject) context.Subject = &subject;
        from.SetSmall(static_cast<float>(start));
        auto list = std::make_unique<FactorList>();
        FactorN(work, from, true, *list, context);
        Run run;
        for (int i = 1; i <= list->NF; ++i) run.factors.emplace_back(Decimal(*list->Factors[i]), list->Powers[i]);
        run.left = Decimal(work);
        run.findPrime = context.FindPrime;
        ClearFactors(*list);
        return run;
    }
};

struct SilentCase {
    const char* value;
    long start;
    FactorSwitches switches;
    bool findPrime;
};

TEST_F(Context, SilentReportWritesNothingAndFactorsTheSame) {
    const FactorSwitches diag{true, false, false};
    const std::vector<SilentCase> cases = {
        {"1000", 2, diag, false},                          // table division
        {"1072497011", 2, diag, false},                    // the N-1 proof of a prime above SqrMaxP
        {"1600880117", 2, diag, false},                    // continued division in MethodX
        {"91", 40000, diag, false},                        // the sieve, with its set-up trace
        {"18446744202558570721", 2, diag, false},          // a square found by the sieve
        {"1000036000099", 40000, {true, false, true}, false},  // the sieve alone, S
        {"15", 2, diag, true},                             // find-a-prime: not prime
        {"13", 2, diag, true},                             // find-a-prime: prime
        {"4294967311", 2, diag, true},                     // find-a-prime: a large prime
        // 40009 * 10000079 * 2000000000003 above 2^64: batched one-digit
        // divisions, then long division, then the sieve's turn
        {"800186321423200279482133", 40000, diag, false},
    };
    for (const SilentCase& c : cases) {
        SCOPED_TRACE(c.value);
        ChannelReport lines;
        const Run shown = Factor(lines, c.switches, c.value, c.start, c.findPrime);
        EXPECT_NE(screen.Take(), "") << "the dialogue's report writes its lines";
        EXPECT_NE(echo.Take(), "");

        EngineReport silent;
        const Run quiet = Factor(silent, c.switches, c.value, c.start, c.findPrime);
        EXPECT_EQ(screen.Take(), "");
        EXPECT_EQ(echo.Take(), "");
        EXPECT_EQ(quiet.factors, shown.factors);
        EXPECT_EQ(quiet.left, shown.left);
        EXPECT_EQ(quiet.findPrime, shown.findPrime);
    }
}

TEST_F(Context, CollectingReportReceivesTheResults) {
    struct CollectCase {
        const char* value;
        long start;
        bool findPrime;
        std::vector<std::string> events;
        bool findPrimeAfter;
    };
    const std::vector<CollectCase> cases = {
        {"1000", 2, false, {"factor 2^3", "factor 5^3"}, false},
        {"1072497011", 2, false, {"no small factors 1072497011", "prime 1072497011", "factor 1072497011^1"}, false},
        {"91", 40000, false,
         {"more division", "hard nut 91", "big factor 7 of 91", "prime 7", "factor 7^1", "prime 13", "factor 13^1"},
         false},
        {"15", 2, true, {"factor 3^1", "not prime"}, true},
        {"13", 2, true, {"factor 13^1", "is prime"}, false},
    };
    for (const CollectCase& c : cases) {
        SCOPED_TRACE(c.value);
        CollectingReport report;
        const Run run = Factor(report, {}, c.value, c.start, c.findPrime);
        EXPECT_EQ(report.events, c.events);
        EXPECT_EQ(run.findPrime, c.findPrimeAfter);
        EXPECT_EQ(report.traces, 0) << "no trace without Diag";
        EXPECT_EQ(Both(), "");
    }
    CollectingReport traced;
    Factor(traced, {true, false, false}, "91", 40000);
    EXPECT_GT(traced.traces, 10);
}

TEST_F(Context, SieveLineNamesTheSubjectNotTheCofactor) {
    // 40009 * 10000079 * 2000000000003 from 40000: continued division takes
    // 40009, and the sieve has its turn on the cofactor above 2^64 before
    // continued division reaches 10000079.
    CollectingReport report;
    Run run = Factor(report, {}, "800186321423200279482133", 40000);
    EXPECT_EQ(run.factors, (Factors{{"40009", 1}, {"10000079", 1}, {"2000000000003", 1}}));
    const auto has = [](const CollectingReport& r, const std::string& event) {
        return std::find(r.events.begin(), r.events.end(), event) != r.events.end();
    };
    EXPECT_TRUE(has(report, "hard nut 800186321423200279482133"));
    EXPECT_FALSE(has(report, "hard nut 20000158000030000237"));

    CollectingReport noSubject;
    Factor(noSubject, {}, "800186321423200279482133", 40000, false, /*withSubject=*/false);
    EXPECT_TRUE(has(noSubject, "hard nut 20000158000030000237"));
}

TEST_F(Context, DialoguesLinesForTheSieveSubject) {
    ChannelReport lines;
    Factor(lines, {}, "800186321423200279482133", 40000);
    const std::string out = echo.Take();
    screen.Take();
    EXPECT_NE(out.find("\n\n8001,86321,42320,02794,82133 (24) is a hard nut to crack\n"), std::string::npos)
        << out;
}

TEST_F(Context, FirstCallFillsThePrimeTable) {
    // As a front end finds it that never filled the table itself.
    std::fill(std::begin(Primes), std::end(Primes), std::int16_t{0});
    MaxP = 0;
    SqrMaxP = 0;
    EngineReport silent;
    const Run run = Factor(silent, {}, "1072497001", 2);  // 32749^2
    EXPECT_EQ(run.factors, (Factors{{"32749", 2}}));
    EXPECT_EQ(MaxP, 32749);
    EXPECT_EQ(Primes[kPrimeCount], 32749);
}

TEST(Max64, BoundOfContinuedDivisionIn64Bits) {
    struct Bound {
        const char* value;
        bool atMost;
    };
    const Bound cases[] = {
        {"0", true},
        {"99999999999999", true},           // two digits
        {"100000000000000", true},          // three digits
        {"18446744073709551615", true},     // 2^64 - 1
        {"18446744073709551616", false},    // 2^64
        {"18446744083709551615", false},    // above in the middle digit
        {"999999999999999999999", false},   // three digits, far above
        {"1000000000000000000000", false},  // four digits
        {"-1000000000000000000000", true},  // below, as a signed comparison has it
    };
    for (const Bound& c : cases) {
        SCOPED_TRACE(c.value);
        MPInt x(kWorkCapacity);
        ASSERT_TRUE(vtest::FromMpz(Mpz(c.value).get(), x));
        EXPECT_EQ(AtMostMax64(x), c.atMost);
    }
    EXPECT_EQ(Max64, 18446744073709551615ull);
}

}  // namespace
