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

TEST(ModernAtThePrompt, SearchForAPrimeStaysClassic) {
    auto withX = Responses("X\n-100\nq\n");
    auto without = Responses("-100\nq\n");
    ASSERT_GE(withX.size(), 3u);
    ASSERT_GE(without.size(), 2u);
    EXPECT_EQ(withX[2], without[1]);
}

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
        for (int waited = 0; waited < 10 && methodLines() == 0; ++waited) program->ReadFor(100ms);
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
