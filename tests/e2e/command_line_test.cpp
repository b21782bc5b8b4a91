// The command line through a pipe: the one-letter commands, the character
// substitutions, the evaluator's messages as the user sees them, rejected
// lines, long and deeply nested lines, and the end of the input.
//
// A run's masked output is cut at the prompts (SplitAtPrompts): part i holds
// the line typed at prompt i as the piped run shows it, and everything the
// program printed in answer up to the next prompt.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

using testsupport::MaskVarying;
using testsupport::RunProgram;
using testsupport::SplitAtPrompts;

const std::string kGetReady = "\nT = 0.00  DT = 0.00 sec.  Get ready\n";

std::vector<std::string> Responses(const std::string& input) {
    auto run = RunProgram(input);
    EXPECT_TRUE(run.exited && run.exitCode == 0) << "exit " << run.exitCode << " " << run.err;
    return SplitAtPrompts(MaskVarying(run.out));
}

// What a rejected line prints: the line as the evaluator sees it, the first
// message with its empty line, and "?Reenter".
std::string Rejected(const std::string& typed, const std::string& shown, const std::string& message) {
    return typed + "\n" + kGetReady + shown + "\n" + message + "\n\n?Reenter\n";
}

// The start of what an accepted line prints, up to its value.
std::string Accepted(const std::string& typed, const std::string& shown, const std::string& value,
                     bool notExact = false) {
    return typed + "\n" + kGetReady + shown + "\n" +
           (notExact ? "One of your divides did not divide evenly\n" : "") + "= " + value + "\n";
}

// Test names from the typed line: its index and its letters and digits.
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) {
    std::string name = std::to_string(info.index) + "_";
    for (const char* c = info.param.typed; *c != '\0'; ++c)
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

struct RejectCase {
    const char* typed;
    const char* shown;
    const char* message;
};

void PrintTo(const RejectCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.typed)); }

class RejectedLine : public testing::TestWithParam<RejectCase> {};

TEST_P(RejectedLine, ShowsItsFirstMessageAndReenter) {
    const RejectCase& c = GetParam();
    auto parts = Responses(std::string(c.typed) + "\nq\n");
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[1], Rejected(c.typed, c.shown, c.message));
    EXPECT_EQ(parts[2], "q\n");
}

INSTANTIATE_TEST_SUITE_P(
    Messages, RejectedLine,
    testing::Values(
        RejectCase{"5--3", "5--3", "Term expected: -\u2502-3"},
        RejectCase{"-", "-", "Term expected: -\u2502"},
        RejectCase{"2*-3", "2*-3", "Factor expected: *\u2502-3"},
        RejectCase{"2/", "2/", "Factor expected: /\u2502"},
        RejectCase{"(", "(", "Expression expected: (\u2502"},
        RejectCase{"2^", "2^", "Exponent expected: ^\u2502"},
        RejectCase{"2p-", "2^-", "Exponent expected: ^-\u2502"},
        RejectCase{"2R", "2R", "Simple Expression expected: R\u2502"},
        RejectCase{"2s", "2S", "Simple Expression expected: S\u2502"},
        // Text the evaluator leaves over, shown after the substitutions.
        RejectCase{"12 34", "12 34", "Unkown Operation, Command line discarded: \u250234"},
        RejectCase{"2(3)", "2(3)", "Unkown Operation, Command line discarded: \u2502(3)"},
        RejectCase{"abc", "ABC", "Unkown Operation, Command line discarded: \u2502ABC"},
        RejectCase{"(2+3))", "(2+3))", "Unkown Operation, Command line discarded: \u2502)"},
        // Not commands: a command is exactly one character after the leading blanks.
        RejectCase{"D ", "D ", "Unkown Operation, Command line discarded: \u2502D "},
        RejectCase{"DD", "DD", "Unkown Operation, Command line discarded: \u2502DD"},
        RejectCase{"qq", "QQ", "Unkown Operation, Command line discarded: \u2502QQ"},
        // Only the first message of a line: the zero divisor's warning hides
        // the syntax error after it.
        RejectCase{"7/0+(", "7/0+(", "Cannot divide by zero, continuing..."},
        RejectCase{"7/0 5", "7/0 5", "Cannot divide by zero, continuing..."},
        // 32767 repetitions of 7 overflow the working capacity.
        RejectCase{"7R40000", "7R40000", "One digit multiply overflow, continuing..."}),
    CaseName<RejectCase>);

struct AcceptCase {
    const char* typed;
    const char* shown;
    const char* value;
    bool notExact;
};

void PrintTo(const AcceptCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.typed)); }

class AcceptedLine : public testing::TestWithParam<AcceptCase> {};

TEST_P(AcceptedLine, ShowsTheSubstitutedLineAndItsValue) {
    const AcceptCase& c = GetParam();
    auto parts = Responses(std::string(c.typed) + "\nq\n");
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_PRED2(StartsWith, parts[1], Accepted(c.typed, c.shown, c.value, c.notExact));
}

INSTANTIATE_TEST_SUITE_P(
    Substitutions, AcceptedLine,
    testing::Values(
        AcceptCase{"5*(2+3)/2-3^(2!)", "5*(2+3)/2-3^(2!)", "3", true},  // the help text's example
        AcceptCase{"2p10", "2^10", "1024", false},
        AcceptCase{"2P3", "2^3", "8", false},
        AcceptCase{"5f", "5!", "120", false},
        AcceptCase{"2.3=1", "2*3+1", "7", false},
        AcceptCase{"1,000", "1,000", "1000", false},
        AcceptCase{"9r8", "9R8", "999,99999", false},
        AcceptCase{"12R3", "12R3", "1332", false},
        AcceptCase{"1234s12", "1234S12", "1234", false},
        AcceptCase{"3+2`", "3+2`", "120", false},
        AcceptCase{"   7*6", "7*6", "42", false},
        AcceptCase{"-2^2", "-2^2", "-4", false}),
    CaseName<AcceptCase>);

TEST(CommandLine, InexactDivisionWarnsAndTheQuotientIsFactored) {
    auto parts = Responses("7/2\n8/2\nq\n");
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_PRED2(StartsWith, parts[1], Accepted("7/2", "7/2", "3", true));
    EXPECT_NE(parts[1].find("\n1\n3 ^ 1\n\n7/2\nCompletely factored\n3^1  \n= 3\n"), std::string::npos)
        << parts[1];
    // The warning belongs to one line only.
    EXPECT_PRED2(StartsWith, parts[2], Accepted("8/2", "8/2", "4", false));
}

// Commands in both cases, after leading blanks, print nothing; empty and
// blank lines only bring the prompt back.
TEST(CommandLine, CommandsAndEmptyLinesPrintNothing) {
    const std::vector<std::string> quiet = {" d", "D", "n", "N", "m", "M", "s", "S",
                                            "t", "T", "", "   "};
    std::string input;
    for (const auto& line : quiet) input += line + "\n";
    auto parts = Responses(input + "q\n");
    ASSERT_EQ(parts.size(), quiet.size() + 2);
    for (std::size_t i = 0; i < quiet.size(); ++i)
        EXPECT_EQ(parts[i + 1], quiet[i] + "\n") << "line " << i + 1;
    EXPECT_EQ(parts.back(), "q\n");
}

// Only ' ' counts as a blank: a tab is text the evaluator cannot read.
TEST(CommandLine, TabIsNotABlank) {
    auto parts = Responses("\t\nq\n");
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[1], Rejected("\t", "\t", "Unkown Operation, Command line discarded: \u2502\t"));
}

TEST(CommandLine, LowerCaseEchoAndHelpCommands) {
    auto run = RunProgram(" e\n?\ne\nq\n");
    ASSERT_TRUE(run.exited);
    auto parts = SplitAtPrompts(MaskVarying(run.out));
    ASSERT_EQ(parts.size(), 5u);
    EXPECT_EQ(parts[1], " e\nWill create and write file: Vexolan.Out\n");
    EXPECT_EQ(parts[2], "?\n" + parts[0]);
    EXPECT_EQ(parts[3], "e\nClosed file: Vexolan.Out\n");
    EXPECT_TRUE(run.echoExists);
}

TEST(CommandLine, DiagnosticsSwitchOnAndOff) {
    auto parts = Responses("d\n2\nn\n2\nq\n");
    ASSERT_EQ(parts.size(), 6u);
    const std::string trace =
        "\n1\nT = 0.00  DT = 0.00 sec.  Starting to factor\nT = 0.00  DT = 0.00 sec.  Time Diag procedure\n";
    EXPECT_NE(parts[2].find(trace), std::string::npos) << parts[2];
    EXPECT_EQ(parts[4].find("Starting to factor"), std::string::npos) << parts[4];
}

TEST(CommandLine, QuitEndsAtOnceWithCodeZero) {
    auto run = RunProgram("  q\n2\n");
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0);
    auto parts = SplitAtPrompts(MaskVarying(run.out));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[1], "  q\n");
}

// The end of the input at the prompt ends the program as Q does, with the
// open "? " line ended.
TEST(CommandLine, EndOfInputActsAsQuit) {
    for (const std::string input : {"", "0\n", "Q"}) {
        auto run = RunProgram(input);
        ASSERT_TRUE(run.exited) << "input '" << input << "'";
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_FALSE(run.timedOut);
        auto parts = SplitAtPrompts(MaskVarying(run.out));
        EXPECT_EQ(parts.back(), input == "Q" ? "Q\n" : "\n") << "input '" << input << "'";
    }
}

// Zero is neither factored nor given a sign line; 1 and -1 get only the sign
// line, and -1 starts no search for a prime.
TEST(CommandLine, ZeroOneAndMinusOne) {
    auto parts = Responses("0\n1\n-1\nq\n");
    ASSERT_EQ(parts.size(), 5u);
    const std::string primeTable =
        "Wait, filling the 3512 entry prime table\n\n3511  32719\n3512  32749\nSqr Max P = 1072497001\n\n";
    const std::string start = "T = 0.00  DT = 0.00 sec.  Start\n\n";
    const std::string end = "\nT = 0.00  DT = 0.00 sec.  End of factoring\n";
    EXPECT_EQ(parts[1], Accepted("0", "0", "0") + primeTable + start + end);
    EXPECT_EQ(parts[2], Accepted("1", "1", "1") + start + "1\n" + end);
    EXPECT_EQ(parts[3], Accepted("-1", "-1", "-1") + start + "-1\n" + end);
}

// A line longer than 128 characters is taken whole (the refusal of lines
// beyond the line limit is tested with the piped input and output).
TEST(CommandLine, LongLineIsTakenWhole) {
    const std::string zeros(200, '0');
    auto parts = Responses(zeros + "5\nq\n");
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_PRED2(StartsWith, parts[1], Accepted(zeros + "5", zeros + "5", "5"));
}

// Open parentheses nest the evaluator up to 255 levels deep; one more is
// refused with a word, long before the stack could run out. Text beyond the
// 128th character is evaluated like the rest.
TEST(CommandLine, DeepestNestingOfALine) {
    const std::string open127(127, '('), open255(255, '('), open256(256, '(');
    auto parts = Responses(open127 + "7\n" + open127 + "2)-1\n" + open255 + "7\n" + open256 + "7\nq\n");
    ASSERT_EQ(parts.size(), 6u);
    EXPECT_PRED2(StartsWith, parts[1], Accepted(open127 + "7", open127 + "7", "7"));
    EXPECT_PRED2(StartsWith, parts[2], Accepted(open127 + "2)-1", open127 + "2)-1", "1"));
    EXPECT_PRED2(StartsWith, parts[3], Accepted(open255 + "7", open255 + "7", "7"));
    EXPECT_EQ(parts[4], open256 + "7\n" + kGetReady + open256 + "7\n" +
                            "Parentheses nested too deeply: (\xE2\x94\x82" "7\n\n?Reenter\n");
}

}  // namespace
