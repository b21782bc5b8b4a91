// The modern pipeline called directly: known factorisations, a corpus of
// composites that fool weaker tests (none may come out prime), random
// products checked against GMP, and stops at every stage, after which the
// parts must still multiply to the number.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "arith/arith.h"
#include "factor/modern/poll.h"
#include "factor/pipeline.h"
#include "factor/primes.h"
#include "factor/report.h"
#include "lib/job.h"
#include "platform/keyboard.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/gmp_convert.h"
#include "tests/support/split_methods.h"

namespace {

using pipeline::Certainty;
using pipeline::Outcome;
using pipeline::Part;
using vtest::Mpz;

Mpz NatToMpz(const modern::Nat& x) { return Mpz(x.ToDecimal().c_str()); }

class Pipeline : public vtest::EngineTest {
protected:
    void SetUp() override {
        vtest::EngineTest::SetUp();
        CountThreshold = 21;
    }
    void TearDown() override {
        platform::UseRealKeyboard();
        ClearAbortDeadline();
        vtest::CaptureTest::TearDown();
    }

    // The dialogue's lines and a fresh context, as the dialogue hands them over.
    ChannelReport lines;
    FactorContext context{lines};

    Outcome Factor(const Mpz& value, modern::Poll& poll, pipeline::Settings settings = {}) {
        auto n = std::make_unique<MPInt>(kWorkCapacity);
        EXPECT_TRUE(vtest::FromMpz(value.get(), *n));
        auto start = std::make_unique<MPInt>(kWorkCapacity);
        start->SetSmall(2);
        Outcome outcome = pipeline::Factorize(*n, *start, settings, poll, context);
        CheckAccount(value, outcome);
        MPAborted = false;
        return outcome;
    }
    Outcome Factor(const Mpz& value, pipeline::Settings settings = {}) {
        modern::NoPoll poll;
        return Factor(value, poll, settings);
    }

    // The parts multiply to |value|; a part called prime is prime (GMP, 40
    // rounds); a part called proven is prime; a part left is composite.
    static void CheckAccount(const Mpz& value, const Outcome& outcome) {
        Mpz product(1), magnitude;
        mpz_abs(magnitude, value);
        bool anyLeft = false;
        for (const Part& part : outcome.parts) {
            Mpz v = NatToMpz(part.value);
            Mpz power;
            mpz_pow_ui(power, v, static_cast<unsigned long>(part.exponent));
            mpz_mul(product, product, power);
            const bool prime = mpz_probab_prime_p(v, 40) != 0;
            if (part.certainty == Certainty::Untested) {
                // Only a large part may be left untested: the small ones
                // are tested after a stop.
                anyLeft = true;
                EXPECT_GT(mpz_sizeinbase(v, 10), 300u) << "a small part left untested: " << v.Decimal();
                EXPECT_TRUE(part.proof.empty());
            } else if (part.certainty == Certainty::Composite) {
                anyLeft = true;
                EXPECT_FALSE(prime) << "a prime was left as unfactored: " << v.Decimal();
                EXPECT_TRUE(part.proof.empty());
            } else {
                EXPECT_TRUE(prime) << "composite called prime: " << v.Decimal();
            }
            if (part.certainty == Certainty::Proven) {
                EXPECT_FALSE(part.proof.empty());
            }
            if (part.certainty == Certainty::Probable) {
                EXPECT_TRUE(part.proof.empty());
            }
            EXPECT_GE(part.exponent, 1);
        }
        EXPECT_EQ(product.Decimal(), magnitude.Decimal()) << "the parts do not multiply back";
        EXPECT_EQ(outcome.complete, !anyLeft);
    }

    // "p^e" for each part, ascending; probable primes marked '?', composites
    // left in brackets, untested parts in braces.
    static std::string Written(Outcome outcome) {
        std::sort(outcome.parts.begin(), outcome.parts.end(),
                  [](const Part& a, const Part& b) { return a.value < b.value; });
        std::string text;
        for (const Part& part : outcome.parts) {
            if (!text.empty()) text += ' ';
            const bool left = part.certainty == Certainty::Composite;
            const bool untested = part.certainty == Certainty::Untested;
            if (left) text += '[';
            if (untested) text += '{';
            text.append(part.value.ToDecimal());
            if (left) text += ']';
            if (untested) text += '}';
            text += '^';
            text.append(std::to_string(part.exponent));
            if (part.certainty == Certainty::Probable) text += '?';
        }
        return text;
    }
};

struct KnownCase {
    const char* name;
    const char* value;
    const char* parts;
};

void PrintTo(const KnownCase& c, std::ostream* os) { *os << c.name; }

class KnownFactorisations : public Pipeline, public testing::WithParamInterface<KnownCase> {};

TEST_P(KnownFactorisations, Split) {
    const KnownCase& c = GetParam();
    Outcome outcome = Factor(Mpz(c.value));
    EXPECT_EQ(Written(outcome), c.parts);
    EXPECT_TRUE(outcome.complete);
}

INSTANTIATE_TEST_SUITE_P(
    Pipeline, KnownFactorisations,
    testing::Values(
        KnownCase{"Two", "2", "2^1"},
        KnownCase{"TablePrimes", "1000", "2^3 5^3"},
        KnownCase{"LastTablePrimeSquared", "1072497001", "32749^2"},
        KnownCase{"PrimeAboveTable", "1000000007", "1000000007^1"},
        KnownCase{"Mersenne67", "147573952589676412927", "193707721^1 761838257287^1"},
        // Two primes 12 apart above 2^64: the square search finds them at its first step.
        KnownCase{"CloseFactors", "1024000000000079012928000001524180368893",
                  "32000000000001234571^1 32000000000001234583^1"},
        // 1000003^3 * 12, and the fifth power of a prime above 2^63.
        KnownCase{"Cube", "12000108000324000324", "2^2 3^1 1000003^3"},
        KnownCase{"FifthPower",
                  "100000000000000002550000000000000026010000000000000132651000000000000338260050000000000345025251",
                  "10000000000000000051^5"},
        // p^2 * q: the prime that comes out first is divided out of the other piece.
        KnownCase{"SquareTimesPrime", "100000000007800000039152100003042000000059319",
                  "1000000000039^2 100000000000000000039^1"},
        // 2^128 + 1 = 59649589127497217 * 5704689200685129054721.
        KnownCase{"FermatSeven", "340282366920938463463374607431768211457",
                  "59649589127497217^1 5704689200685129054721^1"}),
    [](const testing::TestParamInfo<KnownCase>& info) { return std::string(info.param.name); });

// Composites that pass weaker tests: strong pseudoprimes to many bases,
// Carmichael numbers, Lucas pseudoprimes, alone and times a prime beyond
// the table. Whatever the pipeline says of them, nothing composite is prime.
TEST_F(Pipeline, PseudoprimeCorpusNeverPrime) {
    const char* corpus[] = {
        "3825123056546413051",          // strong pseudoprime to the bases 2 .. 23
        "318665857834031151167461",     // strong pseudoprime to the bases 2 .. 37
        "3317044064679887385961981",    // strong pseudoprime to the bases 2 .. 41
        "2152302898747", "3474749660383", "341550071728321",
        "561", "41041", "825265", "321197185", "5394826801", "232250619601", "9746347772161",
        "5459", "5777", "10877", "16109", "18971", "22499", "24569", "25199", "40309", "58519",
        "4294967297",                   // 2^32 + 1 = 641 * 6700417
        "18446744073709551617",         // 2^64 + 1
        "1152921504606846977",          // 2^60 + 1
    };
    const Mpz bigPrime("1000000000000000000000000000057");
    for (const char* text : corpus) {
        SCOPED_TRACE(text);
        Mpz c(text);
        ASSERT_EQ(mpz_probab_prime_p(c, 40), 0) << "the corpus holds composites only";
        Factor(c);
        Mpz times;
        mpz_mul(times, c, bigPrime);
        Factor(times);
    }
}

// Chernick's Carmichael numbers (6k+1)(12k+1)(18k+1) with three large prime
// factors: every base prime to them is a Fermat liar.
TEST_F(Pipeline, LargeCarmichaelNumbersNeverPrime) {
    int found = 0;
    for (unsigned long k = 1000000; found < 6; ++k) {
        Mpz a(6 * k + 1), b(12 * k + 1), c(18 * k + 1);
        if (!mpz_probab_prime_p(a, 30) || !mpz_probab_prime_p(b, 30) || !mpz_probab_prime_p(c, 30))
            continue;
        ++found;
        Mpz n;
        mpz_mul(n, a, b);
        mpz_mul(n, n, c);
        SCOPED_TRACE(n.Decimal());
        Outcome outcome = Factor(n);
        EXPECT_TRUE(outcome.complete);
        EXPECT_EQ(outcome.parts.size(), 3u);
    }
}

// Random products of two to four primes of 16 to 40 bits, and pairs of
// close primes of 60 to 100 bits.
TEST_F(Pipeline, RandomProductsAgainstGmp) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    gmp_randstate_t state;
    gmp_randinit_mt(state);
    gmp_randseed_ui(state, static_cast<unsigned long>(rng.Seed()));
    for (int i = 0; i < vtest::Cases(160); ++i) {
        Mpz n(1);
        const int primes = rng.Between(2, 4);
        for (int j = 0; j < primes; ++j) {
            Mpz p;
            mpz_urandomb(p, state, static_cast<unsigned long>(rng.Between(16, 40)));
            mpz_nextprime(p, p);
            mpz_pow_ui(p, p, static_cast<unsigned long>(rng.Chance(0.2) ? 2 : 1));
            mpz_mul(n, n, p);
        }
        SCOPED_TRACE(n.Decimal());
        EXPECT_TRUE(Factor(n).complete);
    }
    for (int i = 0; i < vtest::Cases(40); ++i) {
        Mpz p, q;
        mpz_urandomb(p, state, static_cast<unsigned long>(rng.Between(60, 100)));
        mpz_setbit(p, 59);
        mpz_nextprime(p, p);
        mpz_add_ui(q, p, rng.Below(1000000) + 1);
        mpz_nextprime(q, q);
        Mpz n;
        mpz_mul(n, p, q);
        SCOPED_TRACE(n.Decimal());
        EXPECT_TRUE(Factor(n).complete);
    }
    gmp_randclear(state);
}

// The poll says stop after k checks, for k = 0, 1, 2, ...: whatever stage
// the work was in, the parts are consistent (CheckAccount) and nothing is
// called prime that is not.
TEST_F(Pipeline, StopAtEveryStageKeepsTheAccount) {
    // 6 * RSA-100: table primes, then a piece no method here can split.
    Mpz n("9135630167535200163213710268795824578308408689768284131947450967480737779553717385924002104152036834");
    for (long allowed = 0; allowed < 12; ++allowed) {
        SCOPED_TRACE(allowed);
        modern::CountdownPoll poll(allowed);
        Outcome outcome = Factor(n, poll);
        EXPECT_FALSE(outcome.complete);
    }
    // A number that completes: stopped early it is incomplete, late complete;
    // both consistent.
    Mpz m("147573952589676412927");
    for (long allowed = 0; allowed < 4; ++allowed) {
        modern::CountdownPoll poll(allowed);
        Factor(m, poll);
    }
}

// Stopped after every number of polls (just after a split, in the middle of
// a test or a search), every part says what is known of it (CheckAccount):
// the primes a split produced just before the stop are tested, never left
// as composites, and what is left unsplit is composite.
TEST_F(Pipeline, StoppedAnywhereEachPartIsMarkedAsWhatIsKnown) {
    struct Row {
        const char* number;
        // The polls of these methods are counted, not timed, so the stop
        // just after the split is among the stops tried.
        bool countedPolls;
    };
    const Row rows[] = {
        {"1024000000000079012928000001524180368893", true},    // a close pair: the square search's first step
        {"10000000900000000009600000351000000002223", true},   // a close pair after 101,249 steps
        {"147573952589676412927", true},                       // 2^67 - 1: rho
        {"340282366920938463463374607431768211457", false},    // 2^128 + 1: the curves, the sieve
    };
    pipeline::Settings settings;
    settings.threads = 1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.number);
        const Mpz n(row.number);
        modern::CountdownPoll count(1L << 40);
        ASSERT_TRUE(Factor(n, count, settings).complete);
        const long polls = (1L << 40) - count.Left();
        const long stride = std::max(1L, polls / 40);
        int completeButStopped = 0;
        for (long allowed = 0; allowed < polls; allowed += stride) {
            SCOPED_TRACE(allowed);
            modern::CountdownPoll poll(allowed);
            Outcome outcome = Factor(n, poll, settings);
            if (outcome.complete) ++completeButStopped;
            for (const Part& part : outcome.parts) EXPECT_NE(part.certainty, Certainty::Untested);
        }
        // Stopped after the split, the primes are tested after the stop.
        if (row.countedPolls) {
            EXPECT_GT(completeButStopped, 0);
        }
    }
}

// The prime that the classic methods left unproven at the deadline is a
// probable prime, the composite they left is a composite.
TEST_F(Pipeline, TheClassicCofactorIsTestedBeforeItIsWritten) {
    pipeline::Settings classic;
    classic.classicOnly = true;
    // 35! - 1 = 37 * 71 * p37; the classic proof of p37 needs the factors of
    // a 36-digit part of p37 - 1, far beyond the deadline.
    SetAbortDeadline(0.3);
    pipeline::EnginePoll poll;
    Outcome outcome = Factor(Mpz("10333147966386144929666651337523199999999"), poll, classic);
    ClearAbortDeadline();
    EXPECT_EQ(Written(outcome), "37^1 71^1 3933440413546305645095794190149676437^1?");
    EXPECT_TRUE(outcome.complete);
}

// A perfect power above 2^64 whose root no other method here would find:
// the cube of a 50-digit prime.
TEST_F(Pipeline, PerfectPowerOfALargePrime) {
    const Mpz p("10000000000000000000000000000000000000000000000009");
    Mpz cube;
    mpz_pow_ui(cube, p, 3);
    pipeline::Settings settings;
    settings.showLines = true;
    SetAbortDeadline(30);  // a missing method must fail, not hang
    pipeline::EnginePoll poll;
    Outcome outcome = Factor(cube, poll, settings);
    ClearAbortDeadline();
    EXPECT_EQ(Written(outcome), std::string(p.Decimal()) + "^3");
    const std::string shown = screen.Take();
    EXPECT_NE(shown.find("Perfect power found 10000,00000,00000,00000,00000,00000,00000,00000,00000,00009 (50) ^ 3\n"),
              std::string::npos)
        << shown;
}

// Two primes near 10^20, 9 * 10^12 apart: x = (p + q)/2 lies 101,249 steps
// above sqrt(pq), so the search must step (and keep its residues right)
// that far; rho's short budget cannot find a 21-digit factor.
TEST_F(Pipeline, SquareSearchFindsACloseFactorAfterManySteps) {
    pipeline::Settings settings;
    settings.showLines = true;
    settings.threads = 1;
    Outcome outcome = Factor(Mpz("10000000900000000009600000351000000002223"), settings);
    EXPECT_EQ(Written(outcome), "100000000000000000039^1 100000009000000000057^1");
    const std::string shown = screen.Take();
    EXPECT_NE(shown.find("Square search found 1,00000,00000,00000,00039 (21)\n"), std::string::npos) << shown;
}

// The lines the prompt shows under X, as the pipeline writes them: a factor
// line per prime, the mark of a probable prime, one line per event.
struct PromptLinesCase {
    const char* name;
    const char* value;
    bool prove;
    const char* lines;
};

void PrintTo(const PromptLinesCase& c, std::ostream* os) { *os << c.name; }

class PromptLines : public Pipeline, public testing::WithParamInterface<PromptLinesCase> {};

TEST_P(PromptLines, AsTheDialogueShowsThem) {
    const PromptLinesCase& c = GetParam();
    pipeline::Settings settings;
    settings.showLines = true;
    settings.prove = c.prove;
    settings.threads = 1;
    Factor(Mpz(c.value), settings);
    EXPECT_EQ(screen.Take(), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Pipeline, PromptLines,
    testing::Values(
        PromptLinesCase{"TablePrimes", "1000", true, "2 ^ 3\n5 ^ 3\n"},
        PromptLinesCase{"ProvenPrime", "618970019642690137449562111", true,
                        "61,89700,19642,69013,74495,62111 (27) has no small factors\n"
                        "61,89700,19642,69013,74495,62111 (27) ^ 1 (proven: N-1)\n"},
        PromptLinesCase{"ProbablePrime", "2000000000000000000000000000114", false,
                        "2 ^ 1\n"
                        "1,00000,00000,00000,00000,00000,00057 (31) has no small factors\n"
                        "1,00000,00000,00000,00000,00000,00057 (31) ^ 1 (probable prime)\n"},
        PromptLinesCase{"ProbablePrimeProven", "2000000000000000000000000000114", true,
                        "2 ^ 1\n"
                        "1,00000,00000,00000,00000,00000,00057 (31) has no small factors\n"
                        "1,00000,00000,00000,00000,00000,00057 (31) ^ 1 (proven: ECPP)\n"},
        PromptLinesCase{"Rho", "147573952589676412927", true,
                        "1,47573,95258,96764,12927 (21) has no small factors\n"
                        "Pollard rho found 1937,07721\n"
                        "1937,07721 ^ 1\n"
                        "76,18382,57287 ^ 1\n"}),
    [](const testing::TestParamInfo<PromptLinesCase>& info) { return std::string(info.param.name); });

// One row per splitting method of the table: a number that method splits
// first, and the event line that names it.
struct MethodCase {
    const char* name;
    const char* value;
    const char* line;
};

void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.name; }

class SplitMethods : public Pipeline, public testing::WithParamInterface<MethodCase> {};

TEST_P(SplitMethods, TheEventNamesTheMethod) {
    const MethodCase& c = GetParam();
    pipeline::Settings settings;
    settings.showLines = true;
    settings.threads = 1;
    EXPECT_TRUE(Factor(Mpz(c.value), settings).complete);
    const std::string shown = screen.Take();
    EXPECT_NE(shown.find(c.line), std::string::npos) << shown;
}

INSTANTIATE_TEST_SUITE_P(
    Pipeline, SplitMethods,
    testing::Values(
        MethodCase{"PerfectPower",
                   "1000000000000000000000000000000000000000000000002700000000000000000000000000000000000000000000002"
                   "430000000000000000000000000000000000000000000000729",
                   "\nPerfect power found 10000,00000,00000,00000,00000,00000,00000,00000,00000,00009 (50) ^ 3\n"},
        MethodCase{"SquareSearch", "1024000000000079012928000001524180368893",
                   "\nSquare search found 32000,00000,00012,34571\n"},
        MethodCase{"Rho", "147573952589676412927", "\nPollard rho found 1937,07721\n"},
        // 10^12 + 39 times 2^127 - 1: rho's short run misses the 13-digit
        // factor, the curves find it.
        MethodCase{"Ecm", "170141183467104737886645603753419910571919480123353",
                   "\nECM found 100,00000,00039 (curve "},
        // 2^128 + 1: the curves' short run for 39 digits misses 17 and 22
        // digits, the sieve splits it.
        MethodCase{"Siqs", "340282366920938463463374607431768211457",
                   "\nSIQS found "}),  // either factor, as the dependency falls
    [](const testing::TestParamInfo<MethodCase>& info) { return std::string(info.param.name); });

// The pipeline's events as a receiver records them: "kind|method|value".
class Recorder final : public pipeline::Receiver {
public:
    void Receive(const pipeline::Event& event) override {
        std::string line = pipeline::EventName(event.kind);
        line.append("|").append(event.method).append("|");
        if (event.value != nullptr) line += event.value->ToDecimal();
        if (event.kind == pipeline::EventKind::PrimeRecorded) line.append("^").append(std::to_string(event.exponent));
        events.push_back(line);
        if (event.kind == pipeline::EventKind::Progress) {
            EXPECT_EQ(event.value, nullptr);
        } else {
            EXPECT_NE(event.value, nullptr) << line;
        }
    }
    bool Has(const std::string& prefix) const {
        return std::any_of(events.begin(), events.end(),
                           [&](const std::string& e) { return e.rfind(prefix, 0) == 0; });
    }
    std::string All() const {
        std::string all;
        for (const std::string& e : events) all += e + "\n";
        return all;
    }
    std::vector<std::string> events;
};

class SplitMethodEvents : public Pipeline, public testing::WithParamInterface<SplitMethodCase> {};

// Through the receiver: the factor found names the table's row, the row was
// started before on that piece (the table division starts none), the primes
// recorded are the parts; and nothing of the prompt's lines is written but
// the table division's own.
TEST_P(SplitMethodEvents, TheFactorFoundNamesTheMethod) {
    const SplitMethodCase& c = GetParam();
    Recorder recorder;
    pipeline::Settings settings;
    settings.threads = 1;
    settings.receiver = &recorder;
    const Outcome outcome = Factor(Mpz(c.value), settings);
    EXPECT_TRUE(outcome.complete);
    const std::string method = c.method;
    EXPECT_TRUE(recorder.Has("factor found|" + method + "|")) << recorder.All();
    if (method != "Trial division") {
        EXPECT_TRUE(recorder.Has("method started|" + method + "|")) << recorder.All();
        EXPECT_TRUE(recorder.Has("piece tested||")) << recorder.All();
        const auto started = std::find_if(recorder.events.begin(), recorder.events.end(), [&](const std::string& e) {
            return e.rfind("method started|" + method + "|", 0) == 0;
        });
        const auto found = std::find_if(recorder.events.begin(), recorder.events.end(), [&](const std::string& e) {
            return e.rfind("factor found|" + method + "|", 0) == 0;
        });
        EXPECT_LT(started, found) << recorder.All();
    }
    for (const Part& part : outcome.parts)
        EXPECT_TRUE(recorder.Has("prime recorded|" + std::string(part.certainty == Certainty::Proven &&
                                                                          part.proof == "trial division"
                                                                      ? "Trial division"
                                                                      : "") +
                                 "|" + part.value.ToDecimal() + "^" + std::to_string(part.exponent)))
            << recorder.All();
    EXPECT_EQ(screen.Take().find("found"), std::string::npos);
}

// The prompt's receiver (PromptLines, by showLines) writes the factor found
// as "<Method> found <d>", except the table division's, whose lines the
// classic report writes.
TEST_P(SplitMethodEvents, ThePromptsLineNamesTheMethod) {
    const SplitMethodCase& c = GetParam();
    pipeline::Settings settings;
    settings.threads = 1;
    settings.showLines = true;
    EXPECT_TRUE(Factor(Mpz(c.value), settings).complete);
    const std::string shown = screen.Take();
    if (std::string(c.method) == "Trial division") {
        EXPECT_EQ(shown.find("found"), std::string::npos) << shown;
    } else {
        std::string line = "\n";
        line.append(c.method).append(" found ");
        EXPECT_NE(shown.find(line), std::string::npos) << shown;
    }
}

INSTANTIATE_TEST_SUITE_P(Pipeline, SplitMethodEvents, testing::ValuesIn(kSplitMethodCases),
                         [](const testing::TestParamInfo<SplitMethodCase>& info) {
                             return std::string(info.param.name);
                         });

// firstSplit ends the work at the first divisor, whichever row finds it.
TEST_P(SplitMethodEvents, FirstSplitStopsAfterTheFirstFactorFound) {
    const SplitMethodCase& c = GetParam();
    Recorder recorder;
    pipeline::Settings settings;
    settings.threads = 1;
    settings.receiver = &recorder;
    settings.firstSplit = true;
    Factor(Mpz(c.value), settings);
    const auto found = std::count_if(recorder.events.begin(), recorder.events.end(),
                                     [](const std::string& e) { return e.rfind("factor found|", 0) == 0; });
    // The table division is one step, with all its primes; the root of a
    // perfect power is one piece, whose test follows.
    EXPECT_GE(found, 1) << recorder.All();
    if (std::string(c.method) != "Trial division") {
        EXPECT_EQ(found, 1) << recorder.All();
    }
}

// (2^61 - 1)(2^89 - 1)(2^107 - 1), 78 digits: the 19-digit factor is ECM's
// before the sieve (the curves' plan by expected time), not the sieve's
// after a minute or more.
TEST_F(Pipeline, A19DigitFactorOf78DigitsComesFromTheCurves) {
    Recorder recorder;
    pipeline::Settings settings;
    settings.threads = 2;
    settings.receiver = &recorder;
    settings.firstSplit = true;
    const Mpz n("231584178474632390746708341877043077080763485702193985759174890302071266869247");
    Factor(n, settings);
    const auto found = std::find_if(recorder.events.begin(), recorder.events.end(),
                                    [](const std::string& e) { return e.rfind("factor found|", 0) == 0; });
    ASSERT_NE(found, recorder.events.end()) << recorder.All();
    EXPECT_EQ(*found, "factor found|ECM|2305843009213693951") << recorder.All();
    EXPECT_FALSE(recorder.Has("method started|SIQS|")) << recorder.All();
}

// With a receiver the methods' progress lines are events, not the poll's.
TEST_F(Pipeline, ProgressLinesAreEventsForAReceiver) {
    class Asking final : public modern::Poll {
    public:
        bool Check() override { return false; }
        bool ProgressWanted() const override { return true; }
        void Progress(std::string_view) override { ++lines; }
        int lines = 0;
    };
    Recorder recorder;
    pipeline::Settings settings;
    settings.threads = 1;
    settings.receiver = &recorder;
    Asking poll;
    EXPECT_TRUE(Factor(Mpz(kSplitMethodCases[5].value), poll, settings).complete);
    EXPECT_EQ(poll.lines, 0);
    EXPECT_TRUE(recorder.Has("progress|SIQS|")) << recorder.All();
    // Without one, the poll has them.
    settings.receiver = nullptr;
    EXPECT_TRUE(Factor(Mpz(kSplitMethodCases[5].value), poll, settings).complete);
    EXPECT_GT(poll.lines, 0);
}

TEST_F(Pipeline, DeadlineStopsTheClassicFallbackToo) {
    // The product of two 15-digit primes far apart, with only the classic
    // methods: the deadline ends the work, the number is left whole.
    Mpz n("100000000000029899999999999659");
    pipeline::Settings classic;
    classic.classicOnly = true;
    SetAbortDeadline(0.05);
    pipeline::EnginePoll poll;
    Outcome outcome = Factor(n, poll, classic);
    EXPECT_EQ(Written(outcome), "[100000000000029899999999999659]^1");
}

// ECM alone (--b1, --b2, --curves): exactly the curves asked for on each
// composite piece, one report line per curve and the expectations after;
// a piece they do not split is left whole, the other pieces still settled.
TEST_F(Pipeline, EcmAloneRunsExactlyTheCurvesAskedFor) {
    pipeline::Settings ecm;
    ecm.ecm.b1 = 1000;
    ecm.ecm.b2 = 50000;
    ecm.ecm.curves = 10;
    ecm.threads = 2;
    std::vector<std::string> reports;
    ecm.ecm.report = [&](const std::string& line) { reports.push_back(line); };
    // 3 * (two 25-digit primes): nothing for ten curves of B1 = 1000.
    const Mpz n("6000000000000000000000051000000000000000000000063");
    Outcome outcome = Factor(n, ecm);
    EXPECT_EQ(Written(outcome), "3^1 [2000000000000000000000017000000000000000000000021]^1");
    ASSERT_EQ(reports.size(), 11u);
    std::vector<bool> seen(10, false);
    for (std::size_t i = 0; i < 10; ++i) {
        ASSERT_EQ(reports[i].rfind("ECM curve ", 0), 0u) << reports[i];
        EXPECT_NE(reports[i].find("B1=1000 B2=50000, stage 1 "), std::string::npos) << reports[i];
        const int curve = std::stoi(reports[i].substr(10));
        ASSERT_GE(curve, 1);
        ASSERT_LE(curve, 10);
        EXPECT_FALSE(seen[static_cast<std::size_t>(curve - 1)]) << "curve " << curve << " twice";
        seen[static_cast<std::size_t>(curve - 1)] = true;
    }
    EXPECT_NE(reports[10].find("Expected curves"), std::string::npos);
    EXPECT_NE(reports[10].find("60 digits"), std::string::npos);
    // A factor within reach: 2^128 + 1, whose 17-digit prime the ninth curve of
    // B1 = 11000 finds.
    reports.clear();
    ecm.ecm = {};
    ecm.ecm.b1 = 11000;
    ecm.ecm.curves = 40;
    outcome = Factor(Mpz("340282366920938463463374607431768211457"), ecm);
    EXPECT_EQ(Written(outcome), "59649589127497217^1 5704689200685129054721^1");
}

TEST_F(Pipeline, WithoutProofLargePrimesAreProbable) {
    pipeline::Settings noProof;
    noProof.prove = false;
    Outcome outcome = Factor(Mpz("2000000000000000000000000000114"), noProof);
    EXPECT_EQ(Written(outcome), "2^1 1000000000000000000000000000057^1?");
    // Below 2^64 the test is a proof whatever the setting.
    outcome = Factor(Mpz("18446744073709551557"), noProof);  // the largest prime below 2^64
    EXPECT_EQ(Written(outcome), "18446744073709551557^1");
}

TEST_F(Pipeline, ProvenPrimeSaysHow) {
    Outcome outcome = Factor(Mpz("618970019642690137449562111"));  // 2^89 - 1
    ASSERT_EQ(outcome.parts.size(), 1u);
    EXPECT_EQ(outcome.parts[0].certainty, Certainty::Proven);
    EXPECT_EQ(outcome.parts[0].proof, "N-1");
    outcome = Factor(Mpz("761838257287"));
    EXPECT_EQ(outcome.parts[0].proof, "BPSW below 2^64");
}

// The dialogue's entry: the primes in the list, what is left in N.
TEST_F(Pipeline, ForTheDialogueTheListAndCofactorMultiplyBack) {
    auto n = std::make_unique<MPInt>(kWorkCapacity);
    auto start = std::make_unique<MPInt>(kWorkCapacity);
    const Mpz value("1024000000000079012928000001524180368893");
    vtest::FromMpz(value.get(), *n);
    start->SetSmall(2);
    FactorList list;
    libvexolan::FactorAtPrompt(*n, *start, list, context);
    EXPECT_TRUE(n->EqualsSmall(1));
    ASSERT_EQ(list.NF, 2);
    EXPECT_EQ(vtest::Dec(*list.Factors[1]), "32000000000001234571");
    EXPECT_EQ(vtest::Dec(*list.Factors[2]), "32000000000001234583");
    const std::string lines = screen.Take();
    EXPECT_NE(lines.find("Square search found 32000,00000,00012,34571\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("32000,00000,00012,34571 ^ 1 (proven: N-1)\n"), std::string::npos) << lines;
}

TEST_F(Pipeline, ForTheDialogueAnAbortInTheTableDivisionLeavesTheRestInN) {
    platform::UseScriptedKeyboard();
    // ESC, and ESC again when the interrupt dialogue asks.
    platform::ScriptKeys("\x1b", 3);
    platform::ScriptKeys("\x1b", 1L << 40);
    auto n = std::make_unique<MPInt>(kWorkCapacity);
    auto start = std::make_unique<MPInt>(kWorkCapacity);
    const Mpz value("9135630167535200163213710268795824578308408689768284131947450967480737779553717385924002104152036834");
    vtest::FromMpz(value.get(), *n);
    start->SetSmall(2);
    FactorList list;
    libvexolan::FactorAtPrompt(*n, *start, list, context);
    EXPECT_TRUE(MPAborted);
    Mpz product(vtest::ToMpz(*n));
    for (int i = 1; i <= list.NF; ++i) {
        Mpz f(vtest::ToMpz(*list.Factors[i]));
        for (int p = 0; p < list.Powers[i]; ++p) mpz_mul(product, product, f);
    }
    EXPECT_EQ(product.Decimal(), value.Decimal());
    EXPECT_NE(screen.Take().find("Computation aborted by operator!"), std::string::npos);
}

}  // namespace
