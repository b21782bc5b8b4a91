// Long factoring work at a terminal: a key asks for one progress line, ESC
// opens the interrupt dialogue, RETURN goes on, ESC aborts with a partial
// result whose product check still holds, and an abort during a find-a-prime
// search returns to the prompt.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/pty.h"
#include "tests/support/time_scale.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::PtyProcess;

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// 100000000000031 * 999999999999989: two 15-digit primes far apart, beyond
// trial division's and the sieve's reach for years.
constexpr const char* kHard = "100000000000031*999999999999989";

class LongWork : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vexolan-factor-pty-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
        testsupport::PtyOptions options;
        options.workingDirectory = directory_;
        options.environment = {"TERM=xterm"};
        program_ = std::make_unique<PtyProcess>(testsupport::ProgramPath(), std::vector<std::string>{}, options);
        ASSERT_TRUE(program_->Started()) << program_->StartError();
        ASSERT_TRUE(program_->WaitFor("Number to factor: (type Q <Enter> to Quit, MemAvail = "));
        ASSERT_TRUE(program_->WaitFor("? "));
    }
    void TearDown() override {
        program_.reset();
        std::error_code ec;
        fs::remove_all(directory_, ec);
    }
    void Quit() {
        ASSERT_TRUE(program_->WaitFor("? ", 10s)) << program_->PlainOutput();
        program_->Write("q\r");
        auto status = program_->WaitExit(10s);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(status->exited);
        EXPECT_EQ(status->code, 0);
    }
    std::unique_ptr<PtyProcess> program_;
    std::string directory_;
};

TEST_F(LongWork, KeyProgressDialogueContinueAndAbort) {
    program_->Write(std::string(kHard) + "\r");
    ASSERT_TRUE(program_->WaitFor("Try the division method some more", 10s)) << program_->PlainOutput();
    program_->ReadFor(300ms);

    // Any key: one progress line, the engine's own line at the next
    // checkpoint of the trial division (no long division runs there), or the
    // sieve's line, or the line of a long division of the primality test. A
    // key that a division notices while undoing its scaling is dropped by the
    // next division, so the key is pressed again (at most five times) until
    // a line comes; never more than one line per key.
    std::size_t from = program_->PlainOutput().size();
    auto progressLines = [&] {
        const std::string text = program_->PlainOutput().substr(from);
        return Count(text, "  MoreDiv\n") + Count(text, "  MethodX\n") + Count(text, "  SieveMethod\n") +
               Count(text, "Integer Divide: ");
    };
    std::size_t presses = 0;
    while (presses < 5 && progressLines() == 0) {
        program_->Write("x");
        ++presses;
        // A second for each key, longer on a slow build or a busy machine.
        const auto patience = std::chrono::steady_clock::now() + testsupport::Scaled(1000ms);
        while (progressLines() == 0 && std::chrono::steady_clock::now() < patience) program_->ReadFor(100ms);
    }
    program_->ReadFor(500ms);
    const std::string progress = program_->PlainOutput().substr(from);
    EXPECT_GE(progressLines(), 1u) << progress;
    EXPECT_LE(progressLines(), presses) << progress;
    if (Count(progress, "  MoreDiv\n") == 1) {
        EXPECT_NE(progress.find("10000,00000,00029,89999,99999,99659 (30) / "), std::string::npos) << progress;
    }

    // ESC: the dialogue; RETURN goes on.
    program_->Mark();
    program_->Write("\x1b");
    ASSERT_TRUE(program_->WaitFor("*** INTERRUPT:  To Continue Press RETURN Key;\n"
                                  "To Abort Computation Press ESCAPE Key;\n"
                                  "To Set SoftAbort Flag Press SPACE Bar.\n", 5s))
        << program_->PlainSinceMark();
    program_->Write("\r");
    ASSERT_TRUE(program_->WaitFor("Continuing...\n", 5s)) << program_->PlainSinceMark();
    program_->ReadFor(300ms);
    EXPECT_EQ(program_->PlainSinceMark().find("End of factoring"), std::string::npos);

    // ESC, ESC: aborted; the partial result checks.
    from = program_->PlainOutput().size();
    program_->Write("\x1b");
    ASSERT_TRUE(program_->WaitFor("To Set SoftAbort Flag Press SPACE Bar.\n", 5s));
    program_->Write("\x1b");
    ASSERT_TRUE(program_->WaitFor("Computation aborted by operator!\n", 5s)) << program_->PlainSinceMark();
    ASSERT_TRUE(program_->WaitFor("End of factoring", 10s)) << program_->PlainSinceMark();
    const std::string result = program_->PlainOutput().substr(from);
    EXPECT_NE(result.find("10000,00000,00029,89999,99999,99659 (30) left, not completely factored\n\n"
                          "= 10000,00000,00029,89999,99999,99659 (30)\n"),
              std::string::npos)
        << result;
    EXPECT_EQ(result.find("Error, factors do not check"), std::string::npos) << result;
    Quit();
}

TEST_F(LongWork, AbortWithFactorsFoundKeepsTheProduct) {
    // Table factors first, then the hard part: the partial result lists them.
    program_->Write(std::string("2p5*3*") + kHard + "\r");
    ASSERT_TRUE(program_->WaitFor("Try the division method some more", 10s)) << program_->PlainOutput();
    program_->ReadFor(200ms);
    const std::size_t from = program_->PlainOutput().size();
    program_->Write("\x1b");
    ASSERT_TRUE(program_->WaitFor("To Set SoftAbort Flag Press SPACE Bar.\n", 5s));
    program_->Write("\x1b");
    ASSERT_TRUE(program_->WaitFor("End of factoring", 10s)) << program_->PlainSinceMark();
    const std::string result = program_->PlainOutput().substr(from);
    EXPECT_NE(result.find("left, not completely factored\n2^5  3^1  \n= "), std::string::npos) << result;
    EXPECT_EQ(result.find("Error, factors do not check"), std::string::npos) << result;
    Quit();
}

TEST_F(LongWork, AbortEndsAFindAPrimeSearch) {
    // Candidates below 10^400 - 1 are tested one per cycle; each Fermat test
    // of a 400-digit number takes a moment, long enough to be interrupted.
    program_->Write("-10p400+1\r");
    ASSERT_TRUE(program_->WaitFor("N= ", 20s)) << program_->PlainOutput();
    const std::size_t from = program_->PlainOutput().size();
    program_->Write("\x1b");
    ASSERT_TRUE(program_->WaitFor("To Set SoftAbort Flag Press SPACE Bar.\n", 10s)) << program_->PlainSinceMark();
    program_->Write("\x1b");
    ASSERT_TRUE(program_->WaitFor("Computation aborted by operator!\n", 5s));
    ASSERT_TRUE(program_->WaitFor("End of factoring", 20s)) << program_->PlainSinceMark();
    ASSERT_TRUE(program_->WaitFor("Number to factor: (type Q <Enter> to Quit, MemAvail = ", 20s))
        << program_->PlainSinceMark();
    EXPECT_EQ(program_->PlainOutput().substr(from).find("Error, factors do not check"), std::string::npos);
    Quit();
}

}  // namespace
