// The command line where a script can trip it: output that cannot be
// written, many arguments and much input in bounded memory, bytes that are
// not UTF-8 in JSON, time limits as written, tokens too long to take, input
// that cannot be read, and the small words a user relies on (a division that
// was not exact, an overflow that ends the expression). Each table row is a
// fault that was once there.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/time_scale.h"
#include "tests/support/strict_json.h"

namespace {

using testsupport::ProgramPath;
using testsupport::RunOptions;
using testsupport::RunProgram;
using testsupport::RunResult;

constexpr const char* kRsa100 =
    "1522605027922533360535618378132637429718068114961380688657908494580122963258952897654000350692006139";

RunResult RunWith(const std::vector<std::string>& arguments, const std::string& input = "") {
    RunOptions options;
    options.arguments = arguments;
    options.timeout = std::chrono::seconds(120);
    return RunProgram(input, options);
}

// The program run by the shell, as "$0", so that a script can redirect or
// close its descriptors.
RunResult RunInShell(const std::string& script, const std::string& input = "") {
    RunOptions options;
    options.program = "/bin/sh";
    options.arguments = {"-c", script, ProgramPath()};
    options.timeout = std::chrono::seconds(120);
    return RunProgram(input, options);
}

std::size_t Lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// "2\n3\n...\n(last)\n"
std::string Numbers(int first, int last) {
    std::string text;
    for (int i = first; i <= last; ++i) text += std::to_string(i) + "\n";
    return text;
}

// ---------------------------------------------------------------------------
// Output that cannot be written; many arguments.
// ---------------------------------------------------------------------------

struct OutputCase {
    const char* name;
    const char* script;  // run by /bin/sh with the program as $0
    const char* input;
    int status;
    const char* err;  // a part of standard error
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class OutputErrors : public testing::TestWithParam<OutputCase> {};

TEST_P(OutputErrors, EndWithAWordAndStatusOne) {
    const OutputCase& c = GetParam();
    RunResult run = RunInShell(c.script, c.input);
    ASSERT_TRUE(run.exited) << "signal " << run.signal << " " << run.err;
    EXPECT_EQ(run.exitCode, c.status) << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, OutputErrors,
    testing::Values(
        OutputCase{"FullDisk", "exec \"$0\" 12 > /dev/full", "", 1,
                   "vexolan: cannot write to standard output: No space left on device"},
        OutputCase{"ClosedOutput", "exec \"$0\" 12 >&-", "", 1,
                   "vexolan: cannot write to standard output: Bad file descriptor"},
        OutputCase{"FullDiskFromStandardInput", "exec \"$0\" - > /dev/full", "2\n3\n4\n", 1,
                   "vexolan: cannot write to standard output"},
        OutputCase{"JsonFullDisk", "exec \"$0\" --json 12 > /dev/full", "", 1,
                   "vexolan: cannot write to standard output"},
        OutputCase{"HelpFullDisk", "exec \"$0\" --help > /dev/full", "", 1,
                   "vexolan: cannot write to standard output"}),
    [](const testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

// A reader that goes away still ends the program by SIGPIPE, as a filter
// should end.
TEST(Cli, ClosedPipeEndsBySigpipe) {
    RunOptions options;
    options.program = "/bin/bash";
    options.arguments = {"-c", "seq 2 200000 | \"$0\" - | head -1; exit ${PIPESTATUS[1]}", ProgramPath()};
    options.timeout = std::chrono::seconds(120);
    RunResult piped = RunProgram("", options);
    ASSERT_TRUE(piped.exited) << piped.err;
    EXPECT_EQ(piped.out, "2: 2\n");
    EXPECT_EQ(piped.exitCode, 128 + SIGPIPE) << piped.err;
    EXPECT_EQ(piped.err, "");
}

#ifdef VEXOLAN_SANITIZED
constexpr int kManyNumbers = 100000;
#else
constexpr int kManyNumbers = 500000;
#endif

struct CountCase {
    const char* name;
    int arguments;      // 2, 3, ... as arguments
    int inputNumbers;   // and this many on standard input after "-"
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class ArgumentCounts : public testing::TestWithParam<CountCase> {};

// Every expression gives back what it took: a number of arguments far above
// what the memory budget would hold for all of them at once is answered
// whole, line by line, as is a long stream on standard input.
TEST_P(ArgumentCounts, EveryExpressionAnsweredInBoundedMemory) {
    const CountCase& c = GetParam();
    RunOptions options;
    for (int i = 0; i < c.arguments; ++i) options.arguments.push_back(std::to_string(i + 2));
    if (c.inputNumbers > 0) options.arguments.push_back("-");
    options.timeout = std::chrono::seconds(300);
    int next = 2;
    options.moreInput = [&](std::string& piece) {
        if (next - 2 >= c.inputNumbers) return false;
        const int last = std::min(next + 9999, c.inputNumbers + 1);
        piece = Numbers(next, last);
        next = last + 1;
        return true;
    };
    RunResult run = RunProgram("", options);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err.substr(0, 500);
    EXPECT_EQ(run.err.substr(0, 500), "");
    EXPECT_EQ(Lines(run.out), static_cast<std::size_t>(c.arguments + c.inputNumbers));
    if (c.arguments > 0) {
        const std::string last = std::to_string(c.arguments + 1) + ": ";
        EXPECT_NE(run.out.find(last), std::string::npos);
    }
    // The memory budget alone is 16 MB; the numbers must not add to it.
    // (The address sanitizer holds freed memory back in its quarantine, so
    // the bound means nothing there.)
#ifndef VEXOLAN_SANITIZED
    EXPECT_LT(run.maxResidentKb, 96 * 1024);
#endif
}

INSTANTIATE_TEST_SUITE_P(Cli, ArgumentCounts,
                         testing::Values(CountCase{"AboveTheOldLimit", 1500, 0},
                                         CountCase{"HundredThousandArguments", 100000, 0},
                                         CountCase{"ManyOnStandardInput", 0, kManyNumbers}),
                         [](const testing::TestParamInfo<CountCase>& info) {
                             return std::string(info.param.name);
                         });

// A batch of standard input ends after 512 words: a batch that was not
// cleared would answer its words again with every later one.
TEST(Cli, SixHundredPipedNumbersGiveSixHundredLines) {
    RunResult run = RunWith({"-"}, Numbers(2, 601));
    EXPECT_EQ(Lines(run.out), 600u);
    std::size_t at = 0;
    for (int i = 2; i <= 601 && at != std::string::npos; ++i) {
        const std::string head = std::to_string(i) + ":";
        ASSERT_EQ(run.out.compare(at, head.size(), head), 0) << "line of " << i;
        at = run.out.find('\n', at);
        if (at != std::string::npos) ++at;
    }
    EXPECT_EQ(run.exitCode, 0);
}

// ---------------------------------------------------------------------------
// JSON of any bytes.
// ---------------------------------------------------------------------------

struct JsonCase {
    const char* name;
    std::string input;
    const char* member;  // a part of the line
};

void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }

class JsonText : public testing::TestWithParam<JsonCase> {};

TEST_P(JsonText, IsValidUtf8Json) {
    const JsonCase& c = GetParam();
    RunResult run = RunWith({"--json", "--", c.input});
    ASSERT_FALSE(run.out.empty());
    const std::string line = run.out.substr(0, run.out.size() - 1);
    EXPECT_EQ(testsupport::StrictJsonError(line), "") << line;
    EXPECT_NE(line.find(c.member), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, JsonText,
    testing::Values(
        JsonCase{"ByteFF", "\xff", "\"input\":\"\\ufffd\""},
        JsonCase{"LoneContinuation", "12\x80", "\"input\":\"12\\ufffd\""},
        JsonCase{"OverlongSlash", "\xc0\xaf", "\"input\":\"\\ufffd\\ufffd\""},
        JsonCase{"Surrogate", "\xed\xa0\x80", "\"input\":\"\\ufffd\\ufffd\\ufffd\""},
        JsonCase{"CutCharacter", "1\xe2\x94", "\"input\":\"1\\ufffd\\ufffd\""},
        JsonCase{"WellFormedKept", "\xc3\xa9", "\"input\":\"\xc3\xa9\""},
        JsonCase{"Quote", "a\"b", "\"input\":\"a\\\"b\""},
        JsonCase{"Backslash", "2\\3", "\"input\":\"2\\\\3\""},
        JsonCase{"Control", "\x01\x1f", "\"input\":\"\\u0001\\u001f\""},
        JsonCase{"Negative", "-12", "\"value\":\"-12\",\"sign\":-1"}),
    [](const testing::TestParamInfo<JsonCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// --timeout as written.
// ---------------------------------------------------------------------------

struct TimeCase {
    const char* text;
    bool valid;
};

void PrintTo(const TimeCase& c, std::ostream* os) { *os << '\'' << c.text << '\''; }

class TimeLimits : public testing::TestWithParam<TimeCase> {};

// 2^89 - 1 needs its proof: with a limit that was taken for an instant
// (as 1e10 once was) it would come out unproven or bracketed.
TEST_P(TimeLimits, PlainDecimalsOnlyAndHugeMeansNone) {
    const TimeCase& c = GetParam();
    RunResult run = RunWith({"--timeout", c.text, "--json", "2p89-1"});
    if (c.valid) {
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("\"proven\":true"), std::string::npos) << run.out;
        EXPECT_EQ(run.err, "");
    } else {
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::string("vexolan: invalid time '") + c.text +
                               "' for '--timeout' (try 'vexolan --help')\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, TimeLimits,
    testing::Values(TimeCase{"100", true}, TimeCase{"1e10", true}, TimeCase{"9.3e9", true},
                    TimeCase{"1e400", true}, TimeCase{"30.5", true}, TimeCase{".5e2", true},
                    TimeCase{"2E+1", true}, TimeCase{"0x10", false}, TimeCase{" 5", false},
                    TimeCase{"5 ", false}, TimeCase{"+5", false}, TimeCase{"-1", false},
                    TimeCase{"0", false}, TimeCase{"0e5", false}, TimeCase{"inf", false},
                    TimeCase{"nan", false}, TimeCase{"1e", false}, TimeCase{".", false},
                    TimeCase{"1.5s", false}, TimeCase{"", false}),
    [](const testing::TestParamInfo<TimeCase>& info) { return "Row" + std::to_string(info.index); });

// ---------------------------------------------------------------------------
// Tokens too long to take.
// ---------------------------------------------------------------------------

// A 20 MB token: its message shows 64 bytes and the length, and the program
// holds no copy of it.
TEST(Cli, HugeTokenIsCutInItsMessageAndNotKept) {
    RunOptions options;
    options.arguments = {"-", "--json"};
    options.timeout = std::chrono::seconds(120);
    int pieces = 0;
    options.moreInput = [&](std::string& piece) {
        if (pieces == 20) {
            piece = " 12\n";
            ++pieces;
            return true;
        }
        if (pieces > 20) return false;
        piece.assign(1 << 20, '7');
        ++pieces;
        return true;
    };
    RunResult run = RunProgram("", options);
    const std::string shown = std::string(64, '7');
    EXPECT_EQ(run.err, "vexolan: '" + shown + "...' (20971520 bytes): Expression longer than 16384 characters\n");
    EXPECT_EQ(run.out, "{\"input\":\"" + shown +
                           "...\",\"error\":\"Expression longer than 16384 characters\",\"version\":1}\n"
                           "{\"input\":\"12\",\"value\":\"12\",\"sign\":1,\"factors\":[{\"factor\":\"2\","
                           "\"exponent\":2,\"prime\":true,\"proven\":true,\"proof\":\"trial division\"},"
                           "{\"factor\":\"3\",\"exponent\":1,\"prime\":true,\"proven\":true,\"proof\":"
                           "\"trial division\"}],\"complete\":true,\"seconds\":" +
                           [&] {
                               // The time figure, which varies.
                               const auto at = run.out.find("\"seconds\":");
                               if (at == std::string::npos) return std::string("?");
                               const auto from = at + 10;
                               return run.out.substr(from, run.out.find(',', from) - from);
                           }() + ",\"version\":1}\n");
    EXPECT_EQ(run.exitCode, 1);
#ifndef VEXOLAN_SANITIZED
    EXPECT_LT(run.maxResidentKb, 64 * 1024);
#endif
}

// A long argument, and the rest of a long rejected expression, are cut too.
TEST(Cli, LongExpressionsAreCutInMessages) {
    const std::string tooLong(20000, '1');
    RunResult run = RunWith({tooLong});
    EXPECT_EQ(run.err, "vexolan: '" + std::string(64, '1') +
                           "...' (20000 bytes): Expression longer than 16384 characters\n");
    EXPECT_EQ(run.exitCode, 1);

    const std::string rest(1000, '2');
    RunResult rejected = RunWith({"1)" + rest});
    EXPECT_EQ(rejected.err, "vexolan: '1)" + std::string(62, '2') +
                                "...' (1002 bytes): Unkown Operation, Command line discarded: \xE2\x94\x82)" +
                                std::string(63, '2') + "... (1001 bytes)\n");
}

// ---------------------------------------------------------------------------
// Input that cannot be read.
// ---------------------------------------------------------------------------

struct ReadCase {
    const char* name;
    const char* script;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadErrors : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadErrors, AreNoEndOfInput) {
    const ReadCase& c = GetParam();
    RunResult run = RunInShell(c.script);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("vexolan: cannot read standard input: "), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, ReadErrors,
    testing::Values(ReadCase{"DirectoryOnCommandLine", "exec \"$0\" - < /"},
                    ReadCase{"ClosedOnCommandLine", "exec \"$0\" - <&-"},
                    ReadCase{"OptionsAloneFromDirectory", "exec \"$0\" -h < /"},
                    ReadCase{"DirectoryAtThePrompt", "exec \"$0\" < /"},
                    ReadCase{"ClosedAtThePrompt", "exec \"$0\" <&-"}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// The expressions before a read error are still answered.
TEST(Cli, ArgumentsBeforeAReadErrorAreAnswered) {
    RunResult run = RunInShell("exec \"$0\" 12 - 15 < /");
    EXPECT_EQ(run.out, "12: 2 2 3\n15: 3 5\n");
    EXPECT_EQ(run.err, "vexolan: cannot read standard input: Is a directory\n");
    EXPECT_EQ(run.exitCode, 1);
}

// ---------------------------------------------------------------------------
// Words for the user, and rows that once passed with a fault.
// ---------------------------------------------------------------------------

TEST(Cli, DivisionThatWasNotExactIsSaid) {
    RunResult run = RunWith({"7/2", "8/2"});
    EXPECT_EQ(run.out, "3: 3\n4: 2 2\n");
    EXPECT_EQ(run.err, "vexolan: '7/2': warning: a division did not divide evenly (the quotient was truncated)\n");
    EXPECT_EQ(run.exitCode, 0);
    RunResult quiet = RunWith({"-q", "7/2"});
    EXPECT_EQ(quiet.err, "");
}

TEST(Cli, OverflowStopsTheExpressionWithoutSayingContinuing) {
    RunResult run = RunWith({"10p10003", "12"});
    EXPECT_EQ(run.out, "12: 2 2 3\n");
    EXPECT_EQ(run.err, "vexolan: '10p10003': Multiplication overflow\n");
    EXPECT_EQ(run.err.find("continuing"), std::string::npos);
    EXPECT_EQ(run.exitCode, 1);
}

// The abort raised by a time limit must not outlive its number: the next
// one (above 2^64, so through the same engine) is factored whole.
TEST(Cli, NumberAfterATimedOutOneIsFactored) {
    // The second number is above 2^64 (the whole pipeline runs), its primes
    // below (no proof has to finish within the limit, which a slow build
    // would leave probable).
    RunResult run = RunWith({"--timeout", testsupport::ScaledSeconds(0.3), kRsa100, "(2p61-1)*(2p31-1)"});
    EXPECT_EQ(run.out, std::string(kRsa100) + ": [" + kRsa100 +
                           "]\n4951760154835678088235319297: 2147483647 2305843009213693951\n");
    EXPECT_EQ(run.exitCode, 2);
}

// Each expression of a batch keeps its own start divisor under --classic:
// from 10^10 the continued division finds 10000000019 at once, from 2 not
// within the limit.
TEST(Cli, ClassicKeepsTheStartDivisorOfEachExpression) {
    RunResult run = RunWith({"--classic", "--timeout", testsupport::ScaledSeconds(1), "12",
                             "10000000019*100000000000000000039s10000000000", "35s3"});
    EXPECT_EQ(run.out,
              "12: 2 2 3\n1000000001900000000390000000741: 10000000019 100000000000000000039\n35: 5 7\n");
    EXPECT_EQ(run.exitCode, 0);
}

struct ShapeCase {
    const char* name;
    std::vector<std::string> arguments;
    const char* out;
};

void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class Shapes : public testing::TestWithParam<ShapeCase> {};

TEST_P(Shapes, AreAnswered) {
    const ShapeCase& c = GetParam();
    RunResult run = RunWith(c.arguments);
    EXPECT_EQ(run.out, c.out) << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, Shapes,
    testing::Values(
        ShapeCase{"JoinedJobs", {"-j4", "2p128+1"},
                  "340282366920938463463374607431768211457: 59649589127497217 5704689200685129054721\n"},
        ShapeCase{"JobsWithEquals", {"--jobs=2", "12"}, "12: 2 2 3\n"},
        ShapeCase{"NegativeLarge", {"-(2p67-1)"},
                  "-147573952589676412927: -1 193707721 761838257287\n"},
        ShapeCase{"NegativeLargeExponents", {"-h", "-(2p70)"}, "-1180591620717411303424: -1 2^70\n"}),
    [](const testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

}  // namespace
