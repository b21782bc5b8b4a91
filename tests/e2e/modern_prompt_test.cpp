// The X command at the prompt: piped, the modern methods' lines between the
// classic factor lines; on a terminal, a key during the modern methods asks
// for a line naming the method, and ESC aborts with a partial result whose
// product still checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/pty.h"
#include "tests/support/time_scale.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::MaskVarying;
using testsupport::PtyProcess;
using testsupport::RunProgram;
using testsupport::SplitAtPrompts;

std::vector<std::string> Responses(const std::string& input) {
    auto run = RunProgram(input);
    EXPECT_TRUE(run.exited && run.exitCode == 0) << "exit " << run.exitCode << " " << run.err;
    return SplitAtPrompts(MaskVarying(run.out));
}

std::string Between(const std::string& text, const std::string& from, const std::string& to) {
    const auto begin = text.find(from);
    if (begin == std::string::npos) return "";
    const auto end = text.find(to, begin);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

TEST(ModernAtThePrompt, XSwitchesOnAndOffInEitherCase) {
    auto parts = Responses("X\nx\n  x\nq\n");
    ASSERT_GE(parts.size(), 4u);
    EXPECT_EQ(parts[1], "X\nModern methods on\n");
    EXPECT_EQ(parts[2], "x\nModern methods off\n");
    EXPECT_EQ(parts[3], "  x\nModern methods on\n");
}

TEST(ModernAtThePrompt, RhoSplitsWithOneLinePerEvent) {
    auto parts = Responses("X\n2p67-1\nq\n");
    ASSERT_GE(parts.size(), 3u);
    EXPECT_EQ(Between(parts[2], "T = 0.00  DT = 0.00 sec.  Start", "T = 0.00  DT = 0.00 sec.  End"),
              "T = 0.00  DT = 0.00 sec.  Start\n"
              "\n"
              "1\n"
              "1,47573,95258,96764,12927 (21) has no small factors\n"
              "Pollard rho found 1937,07721\n"
              "1937,07721 ^ 1\n"
              "76,18382,57287 ^ 1\n"
              "\n"
              "2^67-1\n"
              "Completely factored\n"
              "1937,07721^1  76,18382,57287^1  \n"
              "= 1,47573,95258,96764,12927 (21)\n"
              "\n");
}

TEST(ModernAtThePrompt, CloseFactorsBySquareSearch) {
    auto parts = Responses("x\n32000000000001234571*32000000000001234583\nq\n");
    ASSERT_GE(parts.size(), 3u);
    const std::string& answer = parts[2];
    EXPECT_NE(answer.find("Square search found 32000,00000,00012,34571\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Completely factored\n"
                          "32000,00000,00012,34571^1  32000,00000,00012,34583^1  \n"
                          "= 10240,00000,00007,90129,28000,00152,41803,68893 (40)\n"),
              std::string::npos)
        << answer;
    EXPECT_EQ(answer.find("Error"), std::string::npos);
}

TEST(ModernAtThePrompt, TableFactorsPrintAsOnTheClassicPath) {
    // A number the table division finishes: the same lines with X on and off.
    auto parts = Responses("1000\nX\n1000\nX\n1000\nq\n");
    ASSERT_GE(parts.size(), 6u);
    // The first cycle also fills the prime table; compare the later two.
    EXPECT_EQ(parts[3], parts[5]);
    EXPECT_EQ(Between(parts[1], "T = 0.00  DT = 0.00 sec.  Start", "\nT = 0.00  DT = 0.00 sec.  End"),
              Between(parts[3], "T = 0.00  DT = 0.00 sec.  Start", "\nT = 0.00  DT = 0.00 sec.  End"));
}

// Under X the search for a prime prints the classic search's lines: the
// table's answers, "has no small factors" for a composite it leaves, "Large
// factor ... is prime" for the prime it stops at (here 1074200597, after
// composites with and without small factors).
TEST(ModernAtThePrompt, SearchForAPrimePrintsTheClassicLines) {
    for (const char* search : {"-100", "-(32771*32779)"}) {
        SCOPED_TRACE(search);
        auto withX = Responses(std::string("X\n") + search + "\nq\n");
        auto without = Responses(std::string(search) + "\nq\n");
        ASSERT_GE(withX.size(), 3u);
        ASSERT_GE(without.size(), 2u);
        EXPECT_EQ(withX[2], without[1]);
    }
}

// Under X the candidates are tested by BPSW and the prime the search stops
// at is proven by the modern proofs: 2^521 - 1, which the classic proof by
// trial division would never finish.
TEST(ModernAtThePrompt, SearchForAPrimeReachesTheModernTestAndProof) {
    testsupport::RunOptions options;
    options.timeout = std::chrono::seconds(60);
    auto run = RunProgram("X\n-(2p521)\nq\n", options);
    ASSERT_FALSE(run.timedOut) << "the search did not end";
    ASSERT_TRUE(run.exited && run.exitCode == 0) << run.err;
    const std::string m521 =
        "68,64797,66013,06097,14981,90079,90813,93217,26943,53001,43305,40939,44634,59185,54318,33976,56052,"
        "12255,96406,61454,55497,72963,11391,48085,80371,21987,99971,66438,12574,02829,11150,57151 (157)";
    auto parts = SplitAtPrompts(MaskVarying(run.out));
    ASSERT_GE(parts.size(), 3u);
    EXPECT_EQ(Between(parts[2], "N= " + m521, "T = 0.00  DT = 0.00 sec.  End"),
              "N= " + m521 + "\n"
              "T = 0.00  DT = 0.00 sec.  Start\n"
              "\n"
              "-1\n" +
                  m521 + " has no small factors\n"
                  "Large factor " + m521 + " is prime\n" +
                  m521 + " ^ 1 (proven: N+1)\n"
                  "\n"
                  "-(2^521)\n"
                  "Completely factored\n" +
                  m521 + "^1  \n"
                  "= " + m521 + "\n"
                  "\n");
}

// The prompt's modern lines, a table: the methods' event lines and the
// factor lines as the cycle shows them under X.
struct PromptCase {
    const char* name;
    const char* typed;
    const char* lines;  // from the sign to the blank line before the result
};

void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.name; }

class ModernLines : public testing::TestWithParam<PromptCase> {};

TEST_P(ModernLines, StandBetweenTheSignAndTheResult) {
    const PromptCase& c = GetParam();
    auto parts = Responses(std::string("X\n") + c.typed + "\nq\n");
    ASSERT_GE(parts.size(), 3u);
    EXPECT_EQ(Between(parts[2], "\n1\n", "\n\n"), std::string("\n1\n") + c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    ModernAtThePrompt, ModernLines,
    testing::Values(
        // A proven prime above 2^64 carries no mark.
        PromptCase{"ProvenPrime", "2p89-1",
                   "61,89700,19642,69013,74495,62111 (27) has no small factors\n"
                   "61,89700,19642,69013,74495,62111 (27) ^ 1 (proven: N-1)"},
        // The cube of a 50-digit prime: only the perfect-power test finds it.
        PromptCase{"PerfectPower", "(10p49+9)^3",
                   "100,00000,00000,00000,00000,00000,00000,00000,00000,00000,27000,00000,00000,00000,00000,00000,"
                   "00000,00000,00000,00024,30000,00000,00000,00000,00000,00000,00000,00000,00000,00729 (148) has no "
                   "small factors\n"
                   "Perfect power found 10000,00000,00000,00000,00000,00000,00000,00000,00000,00009 (50) ^ 3\n"
                   "10000,00000,00000,00000,00000,00000,00000,00000,00000,00009 (50) ^ 3 (proven: ECPP)"},
        // A close pair 101,249 steps above the square root.
        PromptCase{"SquareSearchAfterManySteps", "10000000900000000009600000351000000002223",
                   "1,00000,00900,00000,00096,00000,35100,00000,02223 (41) has no small factors\n"
                   "Square search found 1,00000,00000,00000,00039 (21)\n"
                   "1,00000,00000,00000,00039 (21) ^ 1 (proven: N-1)\n"
                   "1,00000,00900,00000,00057 (21) ^ 1 (proven: N-1)"}),
    [](const testing::TestParamInfo<PromptCase>& info) { return std::string(info.param.name); });

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(ModernAtThePrompt, KeyShowsTheMethodAndEscAborts) {
    std::string pattern = (fs::temp_directory_path() / "vexolan-modern-pty-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string directory = pattern;
    testsupport::PtyOptions options;
    options.workingDirectory = directory;
    options.environment = {"TERM=xterm"};
    auto program = std::make_unique<PtyProcess>(testsupport::ProgramPath(), std::vector<std::string>{}, options);
    ASSERT_TRUE(program->Started()) << program->StartError();
    // The prompt itself: the banner has a "? " of its own ("? => Help").
    ASSERT_TRUE(program->WaitFor("Number to factor: ", 10s)) << program->PlainOutput();
    ASSERT_TRUE(program->WaitFor("? "));
    program->Write("x\r");
    ASSERT_TRUE(program->WaitFor("Modern methods on\n"));
    ASSERT_TRUE(program->WaitFor("? "));

    // 6 * RSA-100: the table finds 2 and 3, then the curves and the sieve
    // work far longer than this test waits.
    program->Write(
        "6*1522605027922533360535618378132637429718068114961380688657908494580122963258952897654000350692006139\r");
    ASSERT_TRUE(program->WaitFor("has no small factors\n", 20s)) << program->PlainOutput();
    program->ReadFor(300ms);

    // A key: one line naming the method and how far it is.
    std::size_t from = program->PlainOutput().size();
    auto methodLines = [&] {
        const std::string text = program->PlainOutput().substr(from);
        return Count(text, "ECM: curve ") + Count(text, "SIQS: ") + Count(text, "Pollard rho: ") +
               Count(text, "Square search: ");
    };
    int presses = 0;
    while (presses < 5 && methodLines() == 0) {
        program->Write("x");
        ++presses;
        // A second for each key, longer on a slow build or a busy machine.
        const auto patience = std::chrono::steady_clock::now() + testsupport::Scaled(1000ms);
        while (methodLines() == 0 && std::chrono::steady_clock::now() < patience) program->ReadFor(100ms);
    }
    EXPECT_GE(methodLines(), 1u) << program->PlainOutput().substr(from);

    // ESC, ESC: aborted; the partial result lists the table's primes and checks.
    from = program->PlainOutput().size();
    program->Write("\x1b");
    ASSERT_TRUE(program->WaitFor("To Set SoftAbort Flag Press SPACE Bar.\n", 5s)) << program->PlainSinceMark();
    program->Write("\x1b");
    ASSERT_TRUE(program->WaitFor("Computation aborted by operator!\n", 5s)) << program->PlainSinceMark();
    ASSERT_TRUE(program->WaitFor("End of factoring", 10s)) << program->PlainSinceMark();
    const std::string result = program->PlainOutput().substr(from);
    EXPECT_NE(result.find(" left, not completely factored\n2^1  3^1  \n= 91356,30167,"), std::string::npos)
        << result;
    EXPECT_EQ(result.find("Error, factors do not check"), std::string::npos) << result;

    ASSERT_TRUE(program->WaitFor("? ", 10s));
    program->Write("q\r");
    auto status = program->WaitExit(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    EXPECT_TRUE(testsupport::SameTermios(program->InitialTermios(), program->CurrentTermios()))
        << testsupport::TermiosDifference(program->InitialTermios(), program->CurrentTermios());
    program.reset();
    std::error_code ec;
    fs::remove_all(directory, ec);
}

}  // namespace
