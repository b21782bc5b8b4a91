// The command line and the prompt at a terminal, as a power user meets them:
// the progress line on standard error (there within a second, gone before
// the result), -q, keys typed during the work (not echoed, nothing left
// over), Ctrl-C on the command line (the account so far, status 130) and at
// the prompt (the computation aborted as by ESC ESC, the typed line
// discarded), and the threads a CPU mask allows. Each run has a HOME of its
// own, so no history file of the user is touched.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/pty.h"
#include "tests/support/time_scale.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::PtyOptions;
using testsupport::PtyProcess;

// 3*10^34 + 29 times 7*10^34 + 27: 70 digits, two 35-digit primes; the
// sieve needs far longer than these tests wait.
constexpr const char* kSemiprime70 =
    "2100000000000000000000000000000002840000000000000000000000000000000783";
constexpr const char* kRsa100 =
    "1522605027922533360535618378132637429718068114961380688657908494580122963258952897654000350692006139";

class Terminal : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vexolan-cli-pty-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
    }
    void TearDown() override {
        program_.reset();
        std::error_code ec;
        fs::remove_all(directory_, ec);
    }
    PtyProcess& Start(const std::vector<std::string>& arguments, const std::string& program = "",
                      const std::string& term = "xterm") {
        PtyOptions options;
        options.workingDirectory = directory_;
        options.environment = {"TERM=" + term, "HOME=" + directory_};
        program_ = std::make_unique<PtyProcess>(program.empty() ? testsupport::ProgramPath() : program,
                                                arguments, options);
        EXPECT_TRUE(program_->Started()) << program_->StartError();
        return *program_;
    }
    void ExpectTerminalRestored() {
        EXPECT_TRUE(testsupport::SameTermios(program_->InitialTermios(), program_->CurrentTermios()))
            << testsupport::TermiosDifference(program_->InitialTermios(), program_->CurrentTermios());
    }
    std::unique_ptr<PtyProcess> program_;
    std::string directory_;
};

TEST_F(Terminal, ProgressLineComesWithinASecondAndIsGoneBeforeTheResult) {
    // The limit and the bound stretch alike on a slow build, so a line shown
    // only when the run ends still fails.
    PtyProcess& p = Start({"-j", "2", "--timeout", testsupport::ScaledSeconds(2.5), std::string("6*") + kRsa100});
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(p.WaitFor("[100 digits]", 1500ms)) << p.RawOutput();
    EXPECT_LT(std::chrono::steady_clock::now() - started, testsupport::Scaled(1500ms));
    auto status = p.WaitExit(20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 2);
    const std::string& raw = p.RawOutput();
    const std::string result = std::string("\r\x1b[K") + "9135630167535200163213710268795824578308408689768284131947450967480737779553717385924002104152036834: 2 3 [" + kRsa100 + "]";
    // The line is cleared (CR, erase to the end) right before the result,
    // and nothing of it follows.
    EXPECT_NE(raw.find(result), std::string::npos) << raw;
    EXPECT_EQ(raw.find("digits]", raw.find(result)), std::string::npos) << raw;
    ExpectTerminalRestored();
}

// The classic methods name their phase; a key asks for the divisor reached.
TEST_F(Terminal, ClassicMethodsShowTheirPhaseAndOnAKeyTheDivisor) {
    PtyProcess& p = Start({"--classic", "--timeout", testsupport::ScaledSeconds(3), "100000000000031*999999999999989"});
    ASSERT_TRUE(p.WaitFor("[30 digits] Classic: continued division", 2s)) << p.RawOutput();
    p.Write("x");
    ASSERT_TRUE(p.WaitFor("Classic: continued division at divisor ", 2s)) << p.RawOutput();
    auto status = p.WaitExit(20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 2);
    EXPECT_NE(p.RawOutput().find("\r\x1b[K100000000000029899999999999659: [100000000000029899999999999659]"),
              std::string::npos);
    ExpectTerminalRestored();
}

TEST_F(Terminal, QuietGivesThePlainOutputOnly) {
    PtyProcess& p = Start({"-q", "-j", "2", "--timeout", "1.5", kRsa100, "12", "7/2"});
    auto status = p.WaitExit(20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(p.PlainOutput(), std::string(kRsa100) + ": [" + kRsa100 + "]\n12: 2 2 3\n3: 3\n");
    EXPECT_EQ(p.RawOutput().find("\x1b[K"), std::string::npos);
}

TEST_F(Terminal, KeysTypedMeanwhileAreNotEchoed) {
    PtyProcess& p = Start({"-j", "2", "--timeout", testsupport::ScaledSeconds(2), kRsa100});
    ASSERT_TRUE(p.WaitFor("digits]", 3s));
    p.Write("hello");
    auto status = p.WaitExit(20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(p.PlainOutput().find("hello"), std::string::npos) << p.PlainOutput();
    ExpectTerminalRestored();
}

TEST_F(Terminal, CtrlCOnTheCommandLineGivesTheAccountSoFar) {
    PtyProcess& p = Start({"-j", "2", std::string("6*") + kSemiprime70});
    // The progress line says the work is under way (and the terminal set up).
    ASSERT_TRUE(p.WaitFor("digits]", 3s)) << p.RawOutput();
    std::this_thread::sleep_for(1s);
    p.Write("\x03");
    auto status = p.WaitExit(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 130);
    const std::string value = "12600000000000000000000000000000017040000000000000000000000000000004698";
    EXPECT_NE(p.PlainOutput().find(value + ": 2 3 [" + kSemiprime70 + "]\n"), std::string::npos)
        << p.PlainOutput();
    ExpectTerminalRestored();
}

TEST_F(Terminal, ASecondCtrlCEndsAtOnce) {
    PtyProcess& p = Start({"-j", "2", kSemiprime70});
    ASSERT_TRUE(p.WaitFor("digits]", 3s));
    kill(p.Pid(), SIGINT);
    kill(p.Pid(), SIGINT);
    auto status = p.WaitExit(10s);
    ASSERT_TRUE(status.has_value());
    // The first may have ended the run already; else the second ends it.
    EXPECT_TRUE((status->signaled && status->signal == SIGINT) || (status->exited && status->code == 130));
    ExpectTerminalRestored();
}

TEST_F(Terminal, CtrlCAtThePromptAbortsLikeEscEscAndTheNextLineIsFactored) {
    PtyProcess& p = Start({});
    // The prompt itself: the banner has a "? " of its own ("? => Help").
    ASSERT_TRUE(p.WaitFor("Number to factor: ", 10s)) << p.PlainOutput();
    ASSERT_TRUE(p.WaitFor("? ", 10s));
    // Two 15-digit primes: years of the classic methods.
    p.Write("100000000000031*999999999999989\r");
    ASSERT_TRUE(p.WaitFor("Start", 10s));
    std::this_thread::sleep_for(1s);
    p.Write("\x03");
    ASSERT_TRUE(p.WaitFor("Computation aborted by operator!", 5s)) << p.PlainOutput();
    ASSERT_TRUE(p.WaitFor("left, not completely factored", 5s)) << p.PlainOutput();
    ASSERT_TRUE(p.WaitFor("Number to factor", 5s));
    ASSERT_TRUE(p.WaitFor("? ", 5s));
    p.Write("12\r");
    ASSERT_TRUE(p.WaitFor("2^2  3^1", 5s)) << p.PlainSinceMark();
    ASSERT_TRUE(p.WaitFor("? ", 5s));
    p.Write("q\r");
    auto status = p.WaitExit(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    ExpectTerminalRestored();
}

// With the line editor (xterm) and with the terminal's own line input
// (dumb), which drops the line itself.
TEST_F(Terminal, CtrlCAtThePromptDiscardsTheTypedLine) {
    for (const char* term : {"xterm", "dumb"}) {
        SCOPED_TRACE(term);
        PtyProcess& p = Start({}, "", term);
        // The prompt itself: the banner has a "? " of its own ("? => Help").
        ASSERT_TRUE(p.WaitFor("Number to factor: ", 10s)) << p.PlainOutput();
        ASSERT_TRUE(p.WaitFor("? ", 10s));
        p.Write("123");
        ASSERT_TRUE(p.WaitFor("123", 5s)) << p.PlainOutput();
        p.Write("\x03");
        // Taken: the line editor draws the prompt anew; the terminal's own
        // line input echoes the key.
        const bool editor = testsupport::ProgramHasLineEditor() && std::string(term) != "dumb";
        ASSERT_TRUE(p.WaitFor(editor ? "? " : "^C", 5s)) << p.PlainOutput();
        std::this_thread::sleep_for(300ms);
        p.Write("45\r");
        ASSERT_TRUE(p.WaitFor("= 45", 5s)) << p.PlainOutput();
        EXPECT_EQ(p.PlainOutput().find("12345"), std::string::npos);
        ASSERT_TRUE(p.WaitFor("End of factoring", 5s));
        ASSERT_TRUE(p.WaitFor("? ", 5s));
        p.Write("q\r");
        auto status = p.WaitExit(10s);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(status->code, 0);
        ExpectTerminalRestored();
    }
}

TEST_F(Terminal, HelpAndBannerNameX) {
    PtyProcess& p = Start({});
    ASSERT_TRUE(p.WaitFor("X to switch the modern methods on and off", 10s));
    // The prompt itself: the banner has a "? " of its own ("? => Help").
    ASSERT_TRUE(p.WaitFor("Number to factor: ", 10s)) << p.PlainOutput();
    ASSERT_TRUE(p.WaitFor("? ", 10s));
    p.Write("?\r");
    ASSERT_TRUE(p.WaitFor("X to switch the modern methods on and off", 5s));
    ASSERT_TRUE(p.WaitFor("? ", 5s));
    p.Write("q\r");
    ASSERT_TRUE(p.WaitExit(10s).has_value());
}

// The threads of the process, counted in /proc.
int ThreadsOf(pid_t pid) {
    DIR* tasks = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
    if (tasks == nullptr) return 0;
    int count = 0;
    while (dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
    return count;
}

// Under a two-CPU mask the default -j is 2: the main thread and two workers
// (-q, so no thread paints a progress line).
TEST_F(Terminal, DefaultJobsFollowTheCpuMask) {
    if (access("/usr/bin/taskset", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/taskset";
    if (std::thread::hardware_concurrency() < 3) GTEST_SKIP() << "fewer than 3 CPUs: a 2-CPU mask shows nothing";
    // Watched until shortly before the limit ends the run (the leak check at
    // the end of a sanitizer build's run adds a thread of its own).
    PtyProcess& p = Start(
        {"-c", "0,1", testsupport::ProgramPath(), "-q", "--timeout", testsupport::ScaledSeconds(2), kRsa100},
        "/usr/bin/taskset");
    int most = 0;
    const auto until = std::chrono::steady_clock::now() + testsupport::Scaled(1800ms);
    while (p.Running() && std::chrono::steady_clock::now() < until) {
        most = std::max(most, ThreadsOf(p.Pid()));
        p.ReadFor(20ms);
    }
    auto status = p.WaitExit(20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_GE(most, 2) << "the workers were never seen";
    EXPECT_LE(most, 3);
}

}  // namespace
