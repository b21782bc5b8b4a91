// The command line in scripts: --one, expressions from files and standard
// input (comments, blank lines, CRLF, --lines), the JSON objects as the
// manual's schema has them (checked with a strict parser over a table of
// 200 inputs), -v, -vv and -q on standard error, the option table in the
// help text, and "vexolan --modern".
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/time_scale.h"
#include "tests/support/split_methods.h"
#include "tests/support/strict_json.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunProgram;
using testsupport::RunResult;

constexpr const char* kRsa100 =
    "1522605027922533360535618378132637429718068114961380688657908494580122963258952897654000350692006139";

RunResult RunWith(const std::vector<std::string>& arguments, const std::string& input = "",
                  std::function<void(const std::string&)> prepare = nullptr) {
    RunOptions options;
    options.arguments = arguments;
    options.prepare = std::move(prepare);
    options.timeout = std::chrono::seconds(120);
    return RunProgram(input, options);
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

// ---------------------------------------------------------------------------
// --one
// ---------------------------------------------------------------------------

struct OneCase {
    const char* name;
    const char* expression;
    const char* out;
};

void PrintTo(const OneCase& c, std::ostream* os) { *os << c.name; }

class OneFactor : public testing::TestWithParam<OneCase> {};

TEST_P(OneFactor, StopsAtTheFirstFactorFound) {
    const OneCase& c = GetParam();
    RunResult run = RunWith({"--one", "-j", "2", c.expression});
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.exitCode, 0) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, OneFactor,
    testing::Values(
        // The first divisor found, the cofactor tested but not split.
        // (Rho splits off 2^31 - 1 at once; a 19-digit factor would be left
        // to the chance of ECM's short step before the sieve.)
        OneCase{"ThreeMersennes", "(2p31-1)*(2p61-1)*(2p89-1)",
                "3064991080304530022681506173124626389691188096918355967: "
                "2147483647 [1427247692705959880439315947500961989719490561]\n"},
        OneCase{"EcmFactor", "2p128+1",
                "340282366920938463463374607431768211457: 59649589127497217 5704689200685129054721?\n"},
        // The table division is one step: all its primes come out.
        OneCase{"TableDivision", "6*(2p89-1)*(2p107-1)",
                "602601766597121353328235783654376601150428086178254554136582: 2 3 "
                "[100433627766186892221372630609062766858404681029709092356097]\n"},
        OneCase{"Prime", "2p89-1", "618970019642690137449562111: 618970019642690137449562111\n"},
        OneCase{"BelowTwoTo64", "1000003*1000033", "1000036000099: 1000003 1000033\n"}),
    [](const testing::TestParamInfo<OneCase>& info) { return std::string(info.param.name); });

// --one leaves a cofactor too large for the quick test untested: the JSON
// object says the value is not complete (it said complete once, while the
// text showed the part in braces), and the exit status is still 0.
TEST(Cli, OneLeavesALargeCofactorUntestedAndIncomplete) {
    RunResult run = RunWith({"--one", "--json", "-j", "1", "3*(2p1400+1)"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("{\"factor\":\"25601\",\"exponent\":1,\"prime\":true"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"prime\":null,\"proven\":false,\"proof\":null}],\"complete\":false"), std::string::npos)
        << run.out;
}

// ---------------------------------------------------------------------------
// Files and standard input.
// ---------------------------------------------------------------------------

const char* kScript =
    "# numbers to factor\r\n"
    "12 15 # two on a line\r\n"
    "\r\n"
    "   \t\n"
    "2p10-1#no blank before the comment\n"
    "# 99 is commented out\n"
    "7";

TEST(Cli, FileWithCommentsBlankLinesAndCrlf) {
    RunResult run = RunWith({"--file", "numbers.txt", "9"}, "", [](const std::string& directory) {
        std::ofstream(directory + "/numbers.txt") << kScript;
    });
    EXPECT_EQ(run.out, "12: 2 2 3\n15: 3 5\n1023: 3 11 31\n7: 7\n9: 3 3\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 0);
}

TEST(Cli, StandardInputTakesCommentsToo) {
    for (const char* dash : {"-", "--stdin"}) {
        RunResult run = RunWith({dash}, kScript);
        EXPECT_EQ(run.out, "12: 2 2 3\n15: 3 5\n1023: 3 11 31\n7: 7\n") << dash;
        EXPECT_EQ(run.exitCode, 0) << dash;
    }
}

TEST(Cli, LinesTakeOneExpressionEach) {
    RunResult run = RunWith({"--lines", "-"}, "2 * 3\r\n  5 + 5 # ten\n\n(1 + 2) ^ 2\n12 15\n");
    EXPECT_EQ(run.out, "6: 2 3\n10: 2 5\n9: 3 3\n");
    EXPECT_EQ(run.err, "vexolan: '12 15': Unkown Operation, Command line discarded: \xE2\x94\x82" "15\n");
    EXPECT_EQ(run.exitCode, 1);
}

TEST(Cli, MissingFileIsReportedAndTheRestAnswered) {
    RunResult run = RunWith({"12", "--file", "no-such-file", "15"});
    EXPECT_EQ(run.out, "12: 2 2 3\n15: 3 5\n");
    EXPECT_EQ(run.err, "vexolan: cannot open 'no-such-file': No such file or directory\n");
    EXPECT_EQ(run.exitCode, 1);
}

TEST(Cli, ADirectoryAsFileIsAReadError) {
    RunResult run = RunWith({"--file", "."});
    EXPECT_EQ(run.err, "vexolan: cannot read '.': Is a directory\n");
    EXPECT_EQ(run.exitCode, 1);
}

// ---------------------------------------------------------------------------
// JSON.
// ---------------------------------------------------------------------------

// 200 inputs: every byte 0x80-0xff alone, random NUL-free junk, negative
// values, errors of every kind and plain numbers. Each line must be one
// strict JSON object with the members the schema names.
TEST(Cli, JsonOfTwoHundredInputsIsStrictJson) {
    std::vector<std::string> inputs;
    for (int b = 0x80; b <= 0xff; ++b) inputs.push_back(std::string(1, static_cast<char>(b)));
    std::random_device device;
    const unsigned seed = device();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    for (int i = 0; i < 40; ++i) {
        std::string junk;
        const int length = 1 + static_cast<int>(random() % 24);
        for (int k = 0; k < length; ++k) junk += static_cast<char>(1 + random() % 255);
        inputs.push_back(junk);
    }
    for (const char* negative : {"-1", "-2", "-12", "-(2p67-1)", "-0", "-(10p30+57)", "-9r8", "-(3)"})
        inputs.push_back(negative);
    for (const char* error : {"2+", "(", "1/0", "10p10003", "", "12x", "5--3", "\"", "\\", "2*\xe2\x94\x82",
                              "1)2", "((((", "9r", "2s", "2^", "!"})
        inputs.push_back(error);
    for (const char* number : {"0", "1", "12", "2p64+1", "7/2", "1234s12", "2p89-1", "100!"})
        inputs.push_back(number);
    ASSERT_EQ(inputs.size(), 200u);

    std::vector<std::string> arguments{"--json", "--timeout", "1", "-j", "2", "--"};
    arguments.insert(arguments.end(), inputs.begin(), inputs.end());
    RunResult run = RunWith(arguments);
    const std::vector<std::string> lines = LinesOf(run.out);
    ASSERT_EQ(lines.size(), inputs.size()) << run.err.substr(0, 400);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        EXPECT_EQ(testsupport::StrictJsonError(line), "") << "input " << i << ": " << line;
        // The members of the schema, in its order.
        EXPECT_EQ(line.rfind("{\"input\":\"", 0), 0u) << line;
        EXPECT_TRUE(EndsWith(line, ",\"version\":1}")) << line;
        if (line.find("\",\"error\":\"") != std::string::npos) {
            EXPECT_EQ(line.find("\xe2\x94\x82", line.find("\",\"error\":\"")), std::string::npos)
                << "the marker in a plain message: " << line;
            continue;
        }
        const auto sign = line.find("\",\"sign\":");
        ASSERT_NE(sign, std::string::npos) << line;
        const std::string afterSign = line.substr(sign + 9, 3);
        EXPECT_TRUE(afterSign.rfind("1,", 0) == 0 || afterSign.rfind("0,", 0) == 0 || afterSign == "-1,")
            << line;
        EXPECT_NE(line.find(",\"factors\":["), std::string::npos) << line;
        EXPECT_TRUE(line.find("],\"complete\":true,\"seconds\":") != std::string::npos ||
                    line.find("],\"complete\":false,\"seconds\":") != std::string::npos)
            << line;
    }
    // The signs of the negative values.
    EXPECT_NE(run.out.find("\"value\":\"-147573952589676412927\",\"sign\":-1,"), std::string::npos);
    EXPECT_NE(run.out.find("{\"input\":\"-0\",\"value\":\"0\",\"sign\":0,"), std::string::npos);
}

struct PositionCase {
    const char* input;
    const char* error;
    int position;  // -1: none
};

void PrintTo(const PositionCase& c, std::ostream* os) { *os << '\'' << c.input << '\''; }

class JsonErrors : public testing::TestWithParam<PositionCase> {};

TEST_P(JsonErrors, APlainMessageAndThePosition) {
    const PositionCase& c = GetParam();
    RunResult run = RunWith({"--json", "--", c.input});
    std::string expected = std::string("{\"input\":\"") + c.input + "\",\"error\":\"" + c.error + "\"";
    if (c.position >= 0) expected += ",\"position\":" + std::to_string(c.position);
    EXPECT_EQ(run.out, expected + ",\"version\":1}\n");
    EXPECT_EQ(run.exitCode, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, JsonErrors,
    testing::Values(PositionCase{"2+", "Term expected", 2}, PositionCase{"5--3", "Term expected", 2},
                    PositionCase{"12x", "Unknown operation", 2}, PositionCase{"1/0", "Cannot divide by zero", -1},
                    PositionCase{"(", "Expression expected", 1},
                    PositionCase{"10p10003", "Multiplication overflow", -1}),
    [](const testing::TestParamInfo<PositionCase>& info) { return "Row" + std::to_string(info.index); });

// ---------------------------------------------------------------------------
// Verbosity.
// ---------------------------------------------------------------------------

TEST(Cli, VerboseTellsThePiecesAndTheFactorsFound) {
    RunResult run = RunWith({"-v", "-j", "2", "2p128+1"});
    EXPECT_EQ(run.out, "340282366920938463463374607431768211457: 59649589127497217 5704689200685129054721\n");
    EXPECT_NE(run.err.find("vexolan: 2p128+1: 39 digits\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("vexolan:   testing a piece of 39 digits"), std::string::npos) << run.err;
    EXPECT_TRUE(run.err.find("vexolan:   found 59649589127497217 (17 digits) by ") != std::string::npos ||
                run.err.find("vexolan:   found 5704689200685129054721 (22 digits) by ") != std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("vexolan:   done after "), std::string::npos) << run.err;
}

// -v names the method of each factor found, as the pipeline's event names
// it; one number per row of the pipeline's table.
class VerboseFinder : public testing::TestWithParam<SplitMethodCase> {};

TEST_P(VerboseFinder, NamesTheMethod) {
    const SplitMethodCase& c = GetParam();
    RunResult run = RunWith({"-v", "-j", "1", c.value});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find(std::string(" digits) by ") + c.how), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Cli, VerboseFinder, testing::ValuesIn(kSplitMethodCases),
                         [](const testing::TestParamInfo<SplitMethodCase>& info) {
                             return std::string(info.param.name);
                         });

// --one stops at the first factor found, whichever method finds it; -v says
// which.
TEST_P(VerboseFinder, OneStopsThere) {
    const SplitMethodCase& c = GetParam();
    RunResult run = RunWith({"--one", "-v", "-j", "1", c.value});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find(std::string(" digits) by ") + c.how), std::string::npos) << run.err;
}

TEST(Cli, VerboseTellsTheClassicFactorsToo) {
    RunResult run = RunWith({"-v", "--classic", "2p10*1000003"});
    EXPECT_EQ(run.out, "1024003072: 2 2 2 2 2 2 2 2 2 2 1000003\n");
    EXPECT_NE(run.err.find("vexolan:   found 2^10 (1 digits) by the classic methods"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("vexolan:   found 1000003 (7 digits) by the classic methods"), std::string::npos)
        << run.err;
}

TEST(Cli, VeryVerboseAddsTheStepsAndEcmsPlan) {
    RunResult run = RunWith({"-vv", "-j", "2", "--timeout", "1", kRsa100});
    // The plan's step (its curves and B1 come from the expected times).
    const auto plan = run.err.find("vexolan:   ECM: ");
    ASSERT_NE(plan, std::string::npos) << run.err;
    const std::string planLine = run.err.substr(plan, run.err.find('\n', plan) - plan);
    EXPECT_NE(planLine.find(" curves at B1="), std::string::npos) << planLine;
    EXPECT_NE(planLine.find(" for factors of "), std::string::npos) << planLine;
    EXPECT_NE(run.err.find("vexolan:     ECM: curve "), std::string::npos) << run.err;
    EXPECT_EQ(run.exitCode, 2);
    // The plan's count is the one the curves run: "ECM: 96 curves at
    // B1=2000" beside "ECM: curve 5 of 96, B1=2000" (before the sieve the
    // plan is not the schedule's).
    const std::string curves = planLine.substr(std::string("vexolan:   ECM: ").size(),
                                               planLine.find(" curves at B1=") - std::string("vexolan:   ECM: ").size());
    const std::string b1 = planLine.substr(planLine.find("B1=") + 3, planLine.find(" for") - planLine.find("B1=") - 3);
    EXPECT_NE(run.err.find(" of " + curves + ", B1=" + b1), std::string::npos) << planLine << "\n" << run.err;
}

TEST(Cli, QuietWritesResultsAndErrorsOnly) {
    // The limit is long enough for the curves to split 2^128 + 1 in both
    // runs (a slow or busy run cut short there would differ in its result,
    // not in what -q does), and far too short for RSA-100.
    const std::string limit = testsupport::ScaledSeconds(1);
    RunResult plain = RunWith({"-j", "2", "--timeout", limit, "2p128+1", "7/2", kRsa100});
    RunResult quiet = RunWith({"-q", "-v", "-j", "2", "--timeout", limit, "2p128+1", "7/2", "2+", kRsa100});
    EXPECT_EQ(plain.out.rfind("340282366920938463463374607431768211457: 59649589127497217 5704689200685129054721\n", 0), 0u)
        << plain.out;
    EXPECT_EQ(quiet.out, plain.out);
    EXPECT_EQ(quiet.err, "vexolan: '2+': Term expected: +\xE2\x94\x82\n");
}

// ---------------------------------------------------------------------------
// Options.
// ---------------------------------------------------------------------------

TEST(Cli, HelpNamesEveryOption) {
    RunResult help = RunWith({"--help"});
    for (const char* name : {"-h, --exponents", "--json", "--classic", "--timeout SECONDS", "-j, --jobs N",
                             "--prove", "--no-prove", "--one", "-, --stdin", "--file FILE", "--lines",
                             "--progress", "-v, --verbose", "-vv", "-q, --quiet", "--modern", "--help",
                             "--version", "--  ", "130"})
        EXPECT_NE(help.out.find(name), std::string::npos) << name << "\n" << help.out;
}

struct UsageCase {
    std::vector<std::string> arguments;
    const char* err;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.err; }

class Usage : public testing::TestWithParam<UsageCase> {};

TEST_P(Usage, IsRefusedBeforeAnythingRuns) {
    RunResult run = RunWith(GetParam().arguments);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string(GetParam().err) + " (try 'vexolan --help')\n");
    EXPECT_EQ(run.exitCode, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, Usage,
    testing::Values(UsageCase{{"--json=yes", "12"}, "vexolan: option '--json' takes no value"},
                    UsageCase{{"--modern", "12"},
                              "vexolan: '--modern' starts the interactive program and takes no other arguments"},
                    UsageCase{{"12", "--file"}, "vexolan: option '--file' needs a value"},
                    UsageCase{{"-j", "4x"}, "vexolan: invalid number of jobs '4x' for '-j'"},
                    UsageCase{{"-j-1"}, "vexolan: invalid number of jobs '-1' for '-j'"},
                    UsageCase{{"-vvv"}, "vexolan: unknown option '-vvv'"}),
    [](const testing::TestParamInfo<UsageCase>& info) { return "Row" + std::to_string(info.index); });

// "vexolan --modern" is the dialogue with X on: the modern methods' lines.
TEST(Cli, ModernStartsTheDialogueWithXOn) {
    RunResult run = RunWith({"--modern"}, "2p67-1\nx\nq\n");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("X to switch the modern methods on and off"), std::string::npos);
    const auto on = run.out.find("\nModern methods on\n");
    const auto found = run.out.find("Pollard rho found 1937,07721");
    EXPECT_NE(on, std::string::npos) << run.out;
    EXPECT_NE(found, std::string::npos) << run.out;
    EXPECT_LT(on, found);
    EXPECT_NE(run.out.find("Modern methods off", found), std::string::npos);
}

}  // namespace
