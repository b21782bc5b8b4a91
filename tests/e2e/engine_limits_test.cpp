// The engine's limits as the built program shows them: the time limit of
// the command line over every phase of the work (the methods, the proofs,
// the classic engine above and below 2^64), factor lists longer than the
// classic list's 1,400 entries, values above the classic test's 5,001
// digits, and how a part is marked (proven, probable, composite, untested).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/time_scale.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunProgram;
using testsupport::RunResult;

struct TimedRun {
    RunResult run;
    double seconds = 0.0;
};

TimedRun RunTimed(const std::vector<std::string>& arguments, const std::string& input = "") {
    RunOptions options;
    options.arguments = arguments;
    options.timeout = std::chrono::seconds(300);
    const auto start = std::chrono::steady_clock::now();
    TimedRun timed;
    timed.run = RunProgram(input, options);
    timed.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return timed;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// "VALUE: {VALUE}\n": the value alone, as an untested part.
bool WholeValueUntested(const std::string& out) {
    const auto colon = out.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    const std::string value = out.substr(0, colon);
    if (value.find_first_not_of("0123456789") != std::string::npos) return false;
    return out == value + ": {" + value + "}\n";
}

// The time figures of JSON lines, which vary, as 0.
std::string MaskSeconds(const std::string& text) {
    const std::string key = "\"seconds\":";
    std::string masked;
    std::string::size_type from = 0;
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, from)) {
        const auto begin = at + key.size();
        masked.append(text, from, begin - from);
        masked.push_back('0');
        from = std::min(text.find_first_not_of("0123456789.", begin), text.size());
    }
    masked.append(text, from, std::string::npos);
    return masked;
}

// The first `count` primes.
std::vector<unsigned> FirstPrimes(std::size_t count) {
    std::vector<unsigned> primes;
    for (unsigned n = 2; primes.size() < count; ++n) {
        bool prime = true;
        for (unsigned p : primes) {
            if (p * p > n) break;
            if (n % p == 0) {
                prime = false;
                break;
            }
        }
        if (prime) primes.push_back(n);
    }
    return primes;
}

// "2*3*5*...": the product of the first `count` primes, as an expression.
std::string ProductOfFirstPrimes(std::size_t count) {
    std::string text;
    for (unsigned p : FirstPrimes(count)) {
        if (!text.empty()) text += '*';
        text += std::to_string(p);
    }
    return text;
}

// ---------------------------------------------------------------------------
// The time limit over every phase.
// ---------------------------------------------------------------------------

struct DeadlineCase {
    const char* name;
    std::vector<std::string> arguments;  // the limit among them
    double limit;                        // seconds, as given
    // How far past the limit the run may end: a loose bound, a correctness
    // check rather than a speed test. It includes starting the program, and
    // is stretched by TimeScale() like the work a loop deaf to the limit
    // would go on doing.
    double margin;
};

void PrintTo(const DeadlineCase& c, std::ostream* os) { *os << c.name; }

class Deadline : public testing::TestWithParam<DeadlineCase> {};

TEST_P(Deadline, EndsTheRunSoonAfterTheLimit) {
    const DeadlineCase& c = GetParam();
    const TimedRun timed = RunTimed(c.arguments);
    ASSERT_TRUE(timed.run.exited) << timed.run.err;
    EXPECT_LT(timed.seconds, c.limit + c.margin * testsupport::TimeScale()) << timed.run.out;
    // Cut short, the number is incomplete; if the machine was fast enough
    // it may also have finished.
    EXPECT_TRUE(timed.run.exitCode == 2 || timed.run.exitCode == 0) << timed.run.exitCode;
    EXPECT_EQ(timed.run.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cli, Deadline,
    testing::Values(
        // Two primes of 20 and 21 digits far apart: the square search and rho.
        DeadlineCase{"RhoAndSquareSearch",
                     {"-j", "1", "--timeout", "0.003", "7000000000000000036210000000000000002601"}, 0.003, 1.0},
        // Two primes of 60 digits: the curves.
        DeadlineCase{"Ecm",
                     {"-j", "2", "--timeout", "1",
                      "300000000000000000000000000000000000000000000000000000000074000000000000000000000000000"
                      "00000000000000000000000000000323"},
                     1.0, 1.0},
        // Two primes of 30 and 31 digits: the curves briefly, then the sieve.
        DeadlineCase{"Siqs",
                     {"-j", "1", "--timeout", "2", "300000000000000000000000000966100000000000000000000000029029"},
                     2.0, 1.0},
        // BPSW done, then the N+1 proof of a 1,332-digit prime.
        DeadlineCase{"ProofNPlus1", {"-j", "1", "--timeout", "0.15", "2p4423-1"}, 0.15, 1.0},
        DeadlineCase{"ProofNPlus1Of2917Digits", {"-j", "1", "--timeout", "1", "--json", "2p9689-1"}, 1.0, 1.0},
        // The N-1 proof of a 1,178-digit prime.
        DeadlineCase{"ProofNMinus1", {"-j", "1", "--timeout", "0.12", "3*2p3912+1"}, 0.12, 1.0},
        // A prime of 6,002 digits, above the classic test's limit.
        DeadlineCase{"PrimeAbove5001Digits", {"-j", "1", "--timeout", "2", "2p19937-1"}, 2.0, 1.0},
        // Two primes of 15 digits far apart, the classic methods alone.
        DeadlineCase{"ClassicAbove2p64", {"--classic", "--timeout", "0.3", "100000000000029899999999999659"}, 0.3,
                     1.0},
        // Two primes of 10 digits below 2^64, the classic methods alone: the
        // continued division takes 0.7 s to reach the smaller one, so a
        // margin of 0.4 s tells a loop that does not see the limit.
        DeadlineCase{"ClassicBelow2p64", {"--classic", "--timeout", "0.05", "18200000172700000363"}, 0.05, 0.4}),
    [](const testing::TestParamInfo<DeadlineCase>& info) { return std::string(info.param.name); });

// A number cut short by the limit leaves nothing behind: the next one is
// factored in full.
TEST(CliDeadline, TheNumberAfterATimedOutOneIsFactored) {
    const TimedRun timed = RunTimed(
        {"--timeout", testsupport::ScaledSeconds(0.2), "-j", "1",
         "1522605027922533360535618378132637429718068114961380688657908494580122963258952897654000350692006139",
         "2p67-1", "12"});
    ASSERT_TRUE(timed.run.exited) << timed.run.err;
    EXPECT_EQ(timed.run.out,
              "1522605027922533360535618378132637429718068114961380688657908494580122963258952897654000350692006139: "
              "[1522605027922533360535618378132637429718068114961380688657908494580122963258952897654000350692006139]\n"
              "147573952589676412927: 193707721 761838257287\n"
              "12: 2 2 3\n");
    EXPECT_EQ(timed.run.exitCode, 2);
}

// ---------------------------------------------------------------------------
// How a part is marked.
// ---------------------------------------------------------------------------

// A prime whose test the limit cut short is no composite: it stands in
// braces, and JSON says "prime": null.
TEST(CliParts, AnUntestedPartIsNotCalledComposite) {
    const TimedRun text = RunTimed({"-j", "1", "--timeout", "0.05", "2p9689-1"});
    ASSERT_TRUE(text.run.exited);
    EXPECT_TRUE(WholeValueUntested(text.run.out)) << text.run.out.substr(0, 80);
    EXPECT_EQ(text.run.exitCode, 2);

    const TimedRun json = RunTimed({"-j", "1", "--timeout", "0.05", "--json", "2p9689-1"});
    ASSERT_TRUE(json.run.exited);
    EXPECT_NE(json.run.out.find("\"exponent\":1,\"prime\":null,\"proven\":false,\"proof\":null}],\"complete\":false"),
              std::string::npos)
        << json.run.out.substr(json.run.out.size() > 200 ? json.run.out.size() - 200 : 0);
}

struct PartsCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* out;
    int exitCode;
};

void PrintTo(const PartsCase& c, std::ostream* os) { *os << c.name; }

class Parts : public testing::TestWithParam<PartsCase> {};

TEST_P(Parts, AreMarkedAsWhatIsKnown) {
    const PartsCase& c = GetParam();
    const TimedRun timed = RunTimed(c.arguments);
    ASSERT_TRUE(timed.run.exited) << timed.run.err;
    EXPECT_EQ(MaskSeconds(timed.run.out), c.out);
    EXPECT_EQ(timed.run.exitCode, c.exitCode);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, Parts,
    testing::Values(
        // 35! - 1 = 37 * 71 * p37: the classic proof of p37 does not finish in
        // time; BPSW says it is a probable prime, not a composite.
        PartsCase{"ClassicPrimeUnprovenAtTheLimit",
                  {"--classic", "--timeout", "0.3", "35f-1"},
                  "10333147966386144929666651337523199999999: 37 71 3933440413546305645095794190149676437?\n",
                  0},
        // The classic methods leave a composite below 2^64 at the limit.
        PartsCase{"ClassicCompositeAtTheLimit",
                  {"--classic", "--timeout", "0.05", "18200000172700000363"},
                  "18200000172700000363: [18200000172700000363]\n",
                  2},
        // How the classic methods proved their primes.
        PartsCase{"ClassicProofNames",
                  {"--classic", "--json", "1000003*(2p89-1)"},
                  "{\"input\":\"1000003*(2p89-1)\",\"value\":\"618971876552749065519974459686333\","
                  "\"sign\":1,\"factors\":[{\"factor\":\"1000003\",\"exponent\":1,\"prime\":true,\"proven\":true,"
                  "\"proof\":\"trial division\"},{\"factor\":\"618970019642690137449562111\",\"exponent\":1,"
                  "\"prime\":true,\"proven\":true,\"proof\":\"N-1\"}],\"complete\":true,\"seconds\":0,\"version\":1}\n",
                  0}),
    [](const testing::TestParamInfo<PartsCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Above 5,001 digits.
// ---------------------------------------------------------------------------

// (2^127 - 1)^132 has 5,047 digits: the modern methods test and split it
// (up to the working capacity of 10,003 digits), the classic test takes at
// most 5,001 digits, so the classic methods leave it untested.
TEST(CliLimits, Above5001DigitsTheModernMethodsGiveTheVerdict) {
    const TimedRun modern = RunTimed({"-h", "(2p127-1)^132"});
    ASSERT_TRUE(modern.run.exited) << modern.run.err;
    const std::string suffix = ": 170141183460469231731687303715884105727^132\n";
    ASSERT_GT(modern.run.out.size(), suffix.size());
    EXPECT_EQ(modern.run.out.substr(modern.run.out.size() - suffix.size()), suffix);
    EXPECT_EQ(modern.run.out.find(':'), 5047u);
    EXPECT_EQ(modern.run.exitCode, 0);

    const TimedRun classic = RunTimed({"--classic", "-h", "(2p127-1)^132"});
    ASSERT_TRUE(classic.run.exited) << classic.run.err;
    EXPECT_TRUE(WholeValueUntested(classic.run.out)) << classic.run.out.substr(0, 80);
    EXPECT_EQ(classic.run.exitCode, 2);
}

// ---------------------------------------------------------------------------
// More than 1,400 distinct primes.
// ---------------------------------------------------------------------------

// The product of the first 1,500 primes (a 7,574-character expression): the
// command line gives every prime, in text and in JSON.
TEST(CliLimits, EveryOneOf1500PrimesIsGiven) {
    const std::string expression = ProductOfFirstPrimes(1500);
    const std::vector<unsigned> primes = FirstPrimes(1500);
    std::string factors;
    for (unsigned p : primes) {
        factors.push_back(' ');
        factors.append(std::to_string(p));
    }

    for (const char* mode : {"", "--classic"}) {
        SCOPED_TRACE(mode);
        std::vector<std::string> arguments;
        if (*mode != '\0') arguments.push_back(mode);
        arguments.push_back(expression);
        const TimedRun text = RunTimed(arguments);
        ASSERT_TRUE(text.run.exited) << text.run.err;
        const auto colon = text.run.out.find(':');
        ASSERT_NE(colon, std::string::npos);
        EXPECT_EQ(text.run.out.substr(colon + 1), factors + "\n");
        EXPECT_EQ(text.run.exitCode, 0);

        arguments.insert(arguments.begin(), "--json");
        const TimedRun json = RunTimed(arguments);
        ASSERT_TRUE(json.run.exited) << json.run.err;
        EXPECT_EQ(Count(json.run.out, "\"factor\":"), 1500u);
        EXPECT_NE(json.run.out.find("{\"factor\":\"12553\",\"exponent\":1,"), std::string::npos);
        EXPECT_NE(json.run.out.find("\"complete\":true"), std::string::npos);
        EXPECT_EQ(json.run.exitCode, 0);
    }
}

// At the prompt under X the list grows too; without X the classic list keeps
// its 1,400 entries, prints every factor as it is found and then reports the
// failed product check, as it always has.
TEST(PromptLimits, The1500PrimesUnderXAndClassic) {
    const std::string expression = ProductOfFirstPrimes(1500);
    RunOptions options;
    options.timeout = std::chrono::seconds(300);
    const RunResult modern = RunProgram("X\n" + expression + "\nq\n", options);
    ASSERT_TRUE(modern.exited) << modern.err;
    EXPECT_NE(modern.out.find("Completely factored\n2^1  3^1  5^1  "), std::string::npos);
    EXPECT_NE(modern.out.find("  12553^1  \n= "), std::string::npos);
    EXPECT_EQ(modern.out.find("Error, factors do not check"), std::string::npos);

    const RunResult classic = RunProgram(expression + "\nq\n", options);
    ASSERT_TRUE(classic.exited) << classic.err;
    EXPECT_NE(classic.out.find("\n12553 ^ 1\n"), std::string::npos);
    EXPECT_NE(classic.out.find("  11657^1  \n= "), std::string::npos);  // the 1,400th prime ends the list
    EXPECT_NE(classic.out.find("Error, factors do not check"), std::string::npos);
}

}  // namespace
