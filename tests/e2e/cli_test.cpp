// The command-line mode as a script meets it: the built program with
// arguments (and standard input after "-"), its standard output line by line,
// its standard error and its exit status.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunProgram;
using testsupport::RunResult;

// RSA-100: two 50-digit primes, far beyond any short time limit.
constexpr const char* kRsa100 =
    "1522605027922533360535618378132637429718068114961380688657908494580122963258952897654000350692006139";
// A prime above 2^64; 10^30 + 56 does not factor at once, so it is a
// probable prime unless a proof runs.
constexpr const char* kPrime31 = "1000000000000000000000000000057";

// Gives the program an empty standard input unless the test supplies text. The 120 seconds bound
// the whole run and have nothing to do with the program's own --timeout, which a test passes among
// the arguments.
RunResult RunWith(const std::vector<std::string>& arguments, const std::string& input = "") {
    RunOptions options;
    options.arguments = arguments;
    options.timeout = std::chrono::seconds(120);
    return RunProgram(input, options);
}

// The time figure of a JSON line, which varies, as 0: every
// "seconds":DIGITS.DIGITS becomes "seconds":0. (By hand: GCC 12 warns inside
// its own std::regex in the sanitizers' build.)
std::string MaskSeconds(const std::string& text) {
    // Takes in both quotes and the colon, so the word inside another string or key does not match.
    static const std::string key = "\"seconds\":";
    // Returns the index just past the run of digits starting at the given place, or that same
    // place if there is none; callers compare the two to detect a missing number.
    const auto digits = [&](std::size_t at) {
        std::size_t end = at;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        return end;
    };
    std::string masked;
    // Everything before this index has been copied to the masked text or replaced; the rest is
    // still to be copied.
    std::size_t from = 0;
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        // With "seconds":1.25 at the start of the text, the key has 10 characters, so whole is 10,
        // point is 11 (the dot) and end becomes 14. The copy takes characters 0 to 9, then "0",
        // and goes on from 14.
        const std::size_t whole = at + key.size(), point = digits(whole);
        // A figure without digits before the dot, or without a dot, stays as it is, so a wrongly
        // formatted time still shows up in the comparison. The size check must come before
        // text[point] is read.
        if (point == whole || point >= text.size() || text[point] != '.') continue;
        const std::size_t end = digits(point + 1);
        // At least one digit must follow the dot; "1." is left alone too.
        if (end == point + 1) continue;
        masked.append(text, from, whole - from).append("0");
        from = end;
        // The loop searches from at + 1, so this resumes exactly at end. The match has at least
        // three characters after the key, so end - 1 cannot fall back before it.
        at = end - 1;
    }
    // Appends what follows the last figure; with no match, from is still 0 and the whole text
    // comes back unchanged.
    return masked.append(text, from, std::string::npos);
}

// One run that must succeed. The name becomes the last part of the test's name, so it must be
// unique within the suite and made of letters and digits. A case that leaves err out demands an
// empty standard error.
struct TextCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* out;
    const char* err = "";
};

// GoogleTest finds this through the parameter's namespace and shows the name in its messages;
// without it the struct would be dumped as raw bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class TextForm : public testing::TestWithParam<TextCase> {};

TEST_P(TextForm, PrintsOneLinePerExpression) {
    const TextCase& c = GetParam();
    RunResult run = RunWith(c.arguments);
    // Stops here if the program did not end by itself, since the exit code says something only
    // after a normal exit.
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_FALSE(run.echoExists) << "the command line writes no echo file";
}

// Each expression gives its value, a colon and its factors. In "Expressions", 5*(2+3)/2-3^(2!) is
// 25/2, cut to 12, minus 9, which is 3; the lost remainder brings a warning but leaves the exit
// status at 0. A factor that is only a probable prime ends in "?", placed after the exponent if
// there is one.
INSTANTIATE_TEST_SUITE_P(
    Cli, TextForm,
    testing::Values(
        TextCase{"Small", {"12"}, "12: 2 2 3\n"},
        TextCase{"Exponents", {"-h", "12", "1000"}, "12: 2^2 3\n1000: 2^3 5^3\n"},
        TextCase{"ExponentsLong", {"--exponents", "1024"}, "1024: 2^10\n"},
        TextCase{"ZeroOneAndSigns", {"0", "1", "-1", "-12"}, "0:\n1:\n-1: -1\n-12: -1 2 2 3\n"},
        TextCase{"Expressions",
                 {"2p10-1", "5*(2+3)/2-3^(2!)", "9r8", "1234s12", "5 * 3"},
                 "1023: 3 11 31\n3: 3\n99999999: 3 3 11 73 101 137\n1234: 2 617\n15: 3 5\n",
                 "vexolan: '5*(2+3)/2-3^(2!)': warning: a division did not divide evenly (the "
                 "quotient was truncated)\n"},
        TextCase{"NegativeExpressionIsNoOption", {"-5", "-(3)"}, "-5: -1 5\n-3: -1 3\n"},
        TextCase{"RhoSplitsMersenne67", {"2p67-1"},
                 "147573952589676412927: 193707721 761838257287\n"},
        TextCase{"CloseFactors", {"32000000000001234571*32000000000001234583"},
                 "1024000000000079012928000001524180368893: 32000000000001234571 "
                 "32000000000001234583\n"},
        TextCase{"PerfectPower", {"-h", "1000003^3*12"}, "12000108000324000324: 2^2 3 1000003^3\n"},
        TextCase{"ProbablePrimeMarked", {"--no-prove", kPrime31},
                 "1000000000000000000000000000057: 1000000000000000000000000000057?\n"},
        TextCase{"ProbablePrimeMarkedWithExponent",
                 {"--no-prove", "-h", "2*(10p30+57)^2"},
                 "2000000000000000000000000000228000000000000000000000000006498: 2 "
                 "1000000000000000000000000000057^2?\n"},
        TextCase{"Classic", {"--classic", "2p10-1", "1000"}, "1023: 3 11 31\n1000: 2 2 2 5 5 5\n"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// "-h" after "--" is taken as an expression, and an invalid one at that.
TEST(Cli, DoubleDashMakesTheNextArgumentsExpressions) {
    RunResult run = RunWith({"--", "-h", "-5"});
    // The bad "-h" leaves no line on standard output and does not keep -5 from being answered; it
    // only turns the exit status to 1.
    EXPECT_EQ(run.out, "-5: -1 5\n");
    EXPECT_NE(run.err.find("vexolan: '-h': "), std::string::npos) << run.err;
    EXPECT_EQ(run.exitCode, 1);
}

TEST(Cli, JsonObjectPerLine) {
    RunResult run = RunWith({"--json", "12", "2p67-1", "0"});
    // Equal factors are grouped with an exponent even without -h. The proof names what settled
    // each prime: trial division for 2 and 3, BPSW for the larger ones below 2^64. Zero has sign 0
    // and no factors, yet counts as complete.
    EXPECT_EQ(MaskSeconds(run.out),
              "{\"input\":\"12\",\"value\":\"12\",\"sign\":1,\"factors\":["
              "{\"factor\":\"2\",\"exponent\":2,\"prime\":true,\"proven\":true,\"proof\":\"trial division\"},"
              "{\"factor\":\"3\",\"exponent\":1,\"prime\":true,\"proven\":true,\"proof\":\"trial division\"}],"
              "\"complete\":true,\"seconds\":0,\"version\":1}\n"
              "{\"input\":\"2p67-1\",\"value\":\"147573952589676412927\",\"sign\":1,\"factors\":["
              "{\"factor\":\"193707721\",\"exponent\":1,\"prime\":true,\"proven\":true,\"proof\":\"BPSW below 2^64\"},"
              "{\"factor\":\"761838257287\",\"exponent\":1,\"prime\":true,\"proven\":true,\"proof\":\"BPSW below 2^64\"}],"
              "\"complete\":true,\"seconds\":0,\"version\":1}\n"
              "{\"input\":\"0\",\"value\":\"0\",\"sign\":0,\"factors\":[],\"complete\":true,\"seconds\":0,\"version\":1}\n");
    EXPECT_EQ(run.exitCode, 0);
}

TEST(Cli, JsonProbablePrimeIsNotProven) {
    // The number lies above 2^64, so BPSW alone proves nothing here; "prime" stays true while
    // "proven" is false and "proof" is null.
    RunResult run = RunWith({"--json", "--no-prove", kPrime31});
    EXPECT_EQ(MaskSeconds(run.out),
              std::string("{\"input\":\"") + kPrime31 + "\",\"value\":\"" + kPrime31 +
                  "\",\"sign\":1,\"factors\":[{\"factor\":\"" + kPrime31 +
                  "\",\"exponent\":1,\"prime\":true,\"proven\":false,\"proof\":null}],"
                  "\"complete\":true,\"seconds\":0,\"version\":1}\n");
    EXPECT_EQ(run.exitCode, 0);
}

TEST(Cli, JsonProvenLargePrimeSaysHow) {
    // 2^89 - 2 = 2 * 3 * 5 * 17 * 23 * 89 * 353 * 397 * 683 * 2113 * 2931542417
    // factors at once, so the N-1 proof runs.
    RunResult run = RunWith({"--json", "2p89-1"});
    // 618970019642690137449562111 is 2^89 - 1 itself. Only this fragment is searched for, so the
    // varying time needs no masking.
    EXPECT_NE(run.out.find("\"factor\":\"618970019642690137449562111\",\"exponent\":1,"
                           "\"prime\":true,\"proven\":true,\"proof\":\"N-1\""),
              std::string::npos)
        << run.out;
}

TEST(Cli, JsonErrorAndUnfactoredPart) {
    RunResult run = RunWith({"--json", "--timeout", "0.2", "2+", kRsa100});
    // With --json a bad expression becomes an object in its place on standard output. Position 2
    // is the end of "2+", counted from 0, where a term was missing. The number left unfactored is
    // listed as a factor with "prime" false, and "complete" is false.
    EXPECT_EQ(MaskSeconds(run.out),
              std::string("{\"input\":\"2+\",\"error\":\"Term expected\",\"position\":2,"
                          "\"version\":1}\n") +
                  "{\"input\":\"" + kRsa100 + "\",\"value\":\"" + kRsa100 +
                  "\",\"sign\":1,\"factors\":[{\"factor\":\"" + kRsa100 +
                  "\",\"exponent\":1,\"prime\":false,\"proven\":false,\"proof\":null}],"
                  "\"complete\":false,\"seconds\":0,\"version\":1}\n");
    EXPECT_EQ(run.exitCode, 1);
}

// One run that must end with status 1. Here err has no default, as every case has to state its
// message; out holds the answers to the valid expressions beside the bad one.
struct ErrorCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* out;
    const char* err;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class Errors : public testing::TestWithParam<ErrorCase> {};

TEST_P(Errors, GoToStandardErrorWithExitStatusOne) {
    const ErrorCase& c = GetParam();
    RunResult run = RunWith(c.arguments);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.exitCode, 1);
}

// A bad expression spoils only itself: in "OthersStillAnswered" 12 and 15 are still factored. A
// bad option stops the run before any answer, so "MissingValue" prints nothing for the 12 in front
// of it. In syntax messages the three escaped bytes mark where reading stopped, after the plus of
// "2+" and before the X of "12x". Option messages repeat the spelling used, -j or --jobs.
INSTANTIATE_TEST_SUITE_P(
    Cli, Errors,
    testing::Values(
        ErrorCase{"SyntaxError", {"2+"}, "", "vexolan: '2+': Term expected: +\xE2\x94\x82\n"},
        ErrorCase{"LeftoverText", {"12x"}, "",
                  "vexolan: '12x': Unkown Operation, Command line discarded: \xE2\x94\x82X\n"},
        ErrorCase{"ArithmeticWarning", {"1/0"}, "",
                  "vexolan: '1/0': Cannot divide by zero\n"},
        ErrorCase{"Empty", {""}, "", "vexolan: '': Expression expected\n"},
        ErrorCase{"OthersStillAnswered", {"12", "(", "15"}, "12: 2 2 3\n15: 3 5\n",
                  "vexolan: '(': Expression expected: (\xE2\x94\x82\n"},
        ErrorCase{"UnknownOption", {"--foo", "12"}, "",
                  "vexolan: unknown option '--foo' (try 'vexolan --help')\n"},
        ErrorCase{"UnknownShortOption", {"-x"}, "",
                  "vexolan: unknown option '-x' (try 'vexolan --help')\n"},
        ErrorCase{"MissingValue", {"12", "--timeout"}, "",
                  "vexolan: option '--timeout' needs a value (try 'vexolan --help')\n"},
        ErrorCase{"BadTime", {"--timeout", "soon", "12"}, "",
                  "vexolan: invalid time 'soon' for '--timeout' (try 'vexolan --help')\n"},
        ErrorCase{"NegativeTime", {"--timeout=-1", "12"}, "",
                  "vexolan: invalid time '-1' for '--timeout' (try 'vexolan --help')\n"},
        ErrorCase{"BadJobs", {"-j", "0", "12"}, "",
                  "vexolan: invalid number of jobs '0' for '-j' (try 'vexolan --help')\n"},
        ErrorCase{"BadJobsLong", {"--jobs=many", "12"}, "",
                  "vexolan: invalid number of jobs 'many' for '--jobs' (try 'vexolan --help')\n"},
        ErrorCase{"EcmCurvesWithoutB1", {"--curves", "3", "12"}, "",
                  "vexolan: '--b2' and '--curves' need '--b1' (try 'vexolan --help')\n"},
        ErrorCase{"EcmB1TooSmall", {"--b1", "5", "12"}, "",
                  "vexolan: invalid value '5' for '--b1' (try 'vexolan --help')\n"},
        ErrorCase{"EcmB2NotANumber", {"--b1", "1e6", "--b2=far", "12"}, "",
                  "vexolan: invalid value 'far' for '--b2' (try 'vexolan --help')\n"},
        ErrorCase{"EcmCurvesFractional", {"--b1", "1e6", "--curves", "2.5", "12"}, "",
                  "vexolan: invalid value '2.5' for '--curves' (try 'vexolan --help')\n"}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST(Cli, TimeoutLeavesMarkedCofactorAndExitStatusTwo) {
    RunResult run = RunWith({"--timeout", "0.2", "12", kRsa100});
    EXPECT_EQ(run.out, std::string("12: 2 2 3\n") + kRsa100 + ": [" + kRsa100 + "]\n");
    // Running out of time is no error: nothing goes to standard error, and only the brackets and
    // status 2 tell of it.
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 2);
}

TEST(Cli, TimeoutKeepsTheSmallFactorsFound) {
    RunResult run = RunWith({"--timeout", "0.2", std::string("6*") + kRsa100});
    const std::string value =
        "9135630167535200163213710268795824578308408689768284131947450967480737779553717385924002104152036834";
    // 2 and 3 are printed as ordinary factors; the brackets enclose only the part still unsplit.
    EXPECT_EQ(run.out, value + ": 2 3 [" + kRsa100 + "]\n");
    EXPECT_EQ(run.exitCode, 2);
}

TEST(Cli, ClassicTimeoutLeavesCofactor) {
    // Continued division would have to climb to 100000000000031, the smaller prime, before it
    // found anything, so 0.3 seconds leave the whole product in brackets.
    RunResult run = RunWith({"--classic", "--timeout", "0.3", "100000000000031*999999999999989"});
    EXPECT_EQ(run.out, "100000000000029899999999999659: [100000000000029899999999999659]\n");
    EXPECT_EQ(run.exitCode, 2);
}

// ECM (2^128 + 1 has a 17-digit factor) and the quadratic sieve (a balanced
// 39-digit product) run on a pool of threads; the answers do not depend on
// how many.
// ECM alone: the curves asked for and nothing else; what they leave stands
// in brackets (exit status 2).
TEST(Cli, EcmAloneWithChosenBoundsAndCurves) {
    RunResult run = RunWith({"--b1", "11000", "--curves", "40", "2p128+1"});
    EXPECT_EQ(run.out, "340282366920938463463374607431768211457: 59649589127497217 5704689200685129054721\n");
    EXPECT_EQ(run.exitCode, 0);
    // With the vector paths switched off the curves run one at a time in the
    // scalar residues, and give the same answer.
    RunOptions scalar;
    // Filled in by hand because RunWith takes no environment.
    scalar.arguments = {"--b1", "11000", "--curves", "40", "-j", "3", "2p128+1"};
    scalar.environment = {"VEXOLAN_NO_SIMD=1"};
    scalar.timeout = std::chrono::seconds(120);
    const RunResult plain = RunProgram("", scalar);
    // Must come before run is assigned again below, as it still holds the answer of the first run.
    EXPECT_EQ(plain.out, run.out);
    EXPECT_EQ(plain.exitCode, 0);
    // Two tiny curves have no hope against a 50-digit factor, so the number stays whole and the
    // run ends with status 2 although no time limit was set. This also exercises the
    // --option=value spelling and a B2 below B1.
    run = RunWith({"--b1=100", "--b2=1", "--curves=2", kRsa100});
    EXPECT_EQ(run.out, std::string(kRsa100) + ": [" + kRsa100 + "]\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exitCode, 2);
}

TEST(Cli, SameAnswersAtAnyThreadCount) {
    // The smaller factor comes first in both lines, whichever a thread happens to find first.
    const std::string expected =
        "340282366920938463463374607431768211457: 59649589127497217 5704689200685129054721\n"
        "300000000000000378860000000000009853311: 10000000000000012363 30000000000000000797\n";
    for (const char* jobs : {"1", "3", "8"}) {
        RunResult run = RunWith({"-j", jobs, "2p128+1", "10000000000000012363*30000000000000000797"});
        EXPECT_EQ(run.out, expected) << "-j " << jobs;
        EXPECT_EQ(run.exitCode, 0);
    }
}

TEST(Cli, InvalidOutweighsIncomplete) {
    // The unfinished number alone would give 2, the bad expression gives 1, and 1 wins. Here the
    // bad one comes last, in JsonErrorAndUnfactoredPart first, so the order does not matter.
    RunResult run = RunWith({"--timeout", "0.2", kRsa100, "2+"});
    EXPECT_EQ(run.exitCode, 1);
}

TEST(Cli, ExpressionsFromStandardInput) {
    for (const char* dash : {"-", "--stdin"}) {
        // Spaces, tabs and line ends all separate expressions here, unlike in an argument, where
        // "5 * 3" is one. Blank lines and trailing spaces yield no empty expression, which would
        // be an error.
        RunResult run = RunWith({dash}, "12\n  15\t2p10-1\n\n1234s12 \n");
        EXPECT_EQ(run.out, "12: 2 2 3\n15: 3 5\n1023: 3 11 31\n1234: 2 617\n") << dash;
        EXPECT_EQ(run.exitCode, 0) << dash;
    }
}

TEST(Cli, StandardInputInOrderWithArguments) {
    // The input is read where "-" stands, so 8 comes between 7 and 9. Its bad line neither ends
    // the reading of arguments nor hides the 9, but still sets the status to 1.
    RunResult run = RunWith({"7", "-", "9"}, "8\n2+\n");
    EXPECT_EQ(run.out, "7: 7\n8: 2 2 2\n9: 3 3\n");
    EXPECT_EQ(run.err, "vexolan: '2+': Term expected: +\xE2\x94\x82\n");
    EXPECT_EQ(run.exitCode, 1);
}

TEST(Cli, OptionsAloneReadStandardInput) {
    // With no expression among the arguments, standard input is read even without "-".
    RunResult run = RunWith({"-h"}, "8 1000\n");
    EXPECT_EQ(run.out, "8: 2^3\n1000: 2^3 5^3\n");
    EXPECT_EQ(run.exitCode, 0);
}

TEST(Cli, HelpAndVersion) {
    RunResult help = RunWith({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.err, "");
    for (const char* word : {"Usage: vexolan", "--exponents", "--json", "--classic", "--timeout",
                             "--jobs", "--prove", "--no-prove", "--stdin", "--version",
                             "Exit status", "command X"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;

    // --version takes precedence: the 12 is not factored.
    RunResult version = RunWith({"--version", "12"});
    EXPECT_EQ(version.out, "vexolan 2.0\n");
    EXPECT_EQ(version.exitCode, 0);
}

TEST(Cli, NoBannerPromptOrColours) {
    RunResult run = RunWith({"2p10-1"});
    // The exact comparison at the end covers this and the escape check as well; these two say more
    // plainly what slipped into the output.
    EXPECT_EQ(run.out.find("Number to factor"), std::string::npos);
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(run.out, "1023: 3 11 31\n");
}

}  // namespace
