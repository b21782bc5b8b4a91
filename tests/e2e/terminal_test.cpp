// The program at a terminal (a pseudo-terminal): the coloured screen with the
// banner and the prompt, a typed line shown once (by the terminal's own echo,
// not again by the program) and evaluated, and every way out -- Q, end of
// input, Ctrl-C -- leaving the terminal's settings as they were and its
// colours reset.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <termios.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/support/pty.h"
#include "tests/support/run_program.h"
#include "tests/support/time_scale.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::PtyProcess;

// Generous waits: the machine may be busy with other test programs. They
// only matter when something is wrong.
constexpr auto kPatience = 30s;

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The last escape sequence the program wrote.
std::string LastEscape(const std::string& raw) {
    auto at = raw.rfind('\x1b');
    if (at == std::string::npos) return {};
    auto end = raw.find_first_of("ABCDHJKm", at + 1);
    return raw.substr(at, end == std::string::npos ? std::string::npos : end - at + 1);
}

class AtTerminal : public testing::Test {
protected:
    // The terminal's type; "dumb" has no line editor.
    virtual std::string Term() const { return "xterm"; }
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vexolan-pty-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
        testsupport::PtyOptions options;
        options.workingDirectory = directory_;
        // HOME in the test's folder: the line editor's history stays there.
        options.environment = {"TERM=" + Term(), "HOME=" + directory_};
        program_ = std::make_unique<PtyProcess>(testsupport::ProgramPath(),
                                                std::vector<std::string>{}, options);
        ASSERT_TRUE(program_->Started()) << program_->StartError();
        ASSERT_TRUE(program_->WaitFor("(use ESC to interrupt if something runs too long)", kPatience))
            << program_->PlainOutput();
        ASSERT_TRUE(program_->WaitFor("Number to factor: (type Q <Enter> to Quit, MemAvail = ", kPatience));
        ASSERT_TRUE(program_->WaitFor("? ", kPatience));
    }
    void TearDown() override {
        program_.reset();
        std::error_code ec;
        fs::remove_all(directory_, ec);
    }
    // The program has ended: the terminal is as it was and the colours reset.
    void ExpectTerminalRestored() {
        EXPECT_TRUE(testsupport::SameTermios(program_->InitialTermios(), program_->CurrentTermios()))
            << testsupport::TermiosDifference(program_->InitialTermios(), program_->CurrentTermios());
        EXPECT_EQ(LastEscape(program_->RawOutput()), "\x1b[0m");
    }
    // Q at the prompt ends the program with code 0 and the terminal restored.
    void QuitRestoresTerminal() {
        program_->Write("q\r");
        auto status = program_->WaitExit(kPatience);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(status->exited);
        EXPECT_EQ(status->code, 0);
        ExpectTerminalRestored();
    }
    std::unique_ptr<PtyProcess> program_;
    std::string directory_;
};

TEST_F(AtTerminal, ScreenIsColouredAndCleared) {
    const std::string& raw = program_->RawOutput();
    // Yellow text on blue, then a cleared screen, before the banner.
    auto banner = raw.find("Vexolan - Multi-precision prime factor algorithm");
    ASSERT_NE(banner, std::string::npos);
    auto colours = raw.find("\x1b[0;93;44m");
    EXPECT_LT(colours, banner);
    EXPECT_LT(raw.find("\x1b[2J"), banner);
    program_->Write("q\r");
    auto status = program_->WaitExit(kPatience);
    ASSERT_TRUE(status.has_value());
}

TEST_F(AtTerminal, TypedLineIsShownOnceAndEvaluated) {
    program_->Mark();
    program_->Write("2p3*0\r");
    ASSERT_TRUE(program_->WaitFor("End of factoring", kPatience)) << program_->PlainOutput();
    std::string answer = program_->PlainOutput();
    EXPECT_EQ(Count(answer, "2p3*0"), 1u) << answer;
    EXPECT_NE(answer.find("2p3*0\n\nT = "), std::string::npos) << answer;
    EXPECT_NE(answer.find("Get ready\n2^3*0\n= 0\n"), std::string::npos) << answer;
    ASSERT_TRUE(program_->WaitFor("? ", kPatience));
    QuitRestoresTerminal();
}

// ESC and ESC again abort the running cycle of a search for a prime: the
// cycle prints what it has, and the next cycle prompts instead of taking the
// next candidate. Candidates near 10^300 keep the search busy for seconds.
TEST_F(AtTerminal, OperatorAbortEndsASearchForAPrime) {
    program_->Write("-10p300\r");
    ASSERT_TRUE(program_->WaitFor("N= 99999,", kPatience)) << program_->PlainOutput();
    program_->Write("\x1b");
    ASSERT_TRUE(program_->WaitFor("*** INTERRUPT:  To Continue Press RETURN Key;", kPatience))
        << program_->PlainSinceMark();
    program_->Write("\x1b");
    ASSERT_TRUE(program_->WaitFor("Computation aborted by operator!", kPatience));
    ASSERT_TRUE(program_->WaitFor("End of factoring", kPatience)) << program_->PlainSinceMark();
    // The factors found so far still multiply back to the candidate.
    EXPECT_EQ(program_->PlainOutput().find("Error, factors do not check"), std::string::npos)
        << program_->PlainOutput();
    ASSERT_TRUE(program_->WaitFor("Number to factor: (type Q <Enter> to Quit, MemAvail = ", kPatience))
        << program_->PlainSinceMark();
    EXPECT_EQ(program_->PlainSinceMark().find("N= "), std::string::npos);
    QuitRestoresTerminal();
}

TEST_F(AtTerminal, EndOfInputQuits) {
    program_->Write("\x04");
    auto status = program_->WaitExit(kPatience);
    ASSERT_TRUE(status.has_value()) << program_->PlainOutput();
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    ExpectTerminalRestored();
}

// At a terminal Ctrl-C is the operator's abort, not the end of the session:
// at the prompt it only discards the line (the session goes on to Q).
TEST_F(AtTerminal, CtrlCAtThePromptKeepsTheSession) {
    program_->Write("\x03");
    // Taken: the line editor draws the prompt anew; the terminal's own line
    // input echoes the key.
    ASSERT_TRUE(program_->WaitFor(testsupport::ProgramHasLineEditor() ? "? " : "^C", kPatience))
        << program_->PlainOutput();
    program_->ReadFor(200ms);
    program_->Write("q\r");
    auto status = program_->WaitExit(kPatience);
    ASSERT_TRUE(status.has_value()) << program_->PlainOutput();
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    ExpectTerminalRestored();
}

TEST_F(AtTerminal, TerminationSignalRestoresTheTerminal) {
    program_->Signal(SIGTERM);
    auto status = program_->WaitExit(kPatience);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->signaled);
    EXPECT_EQ(status->signal, SIGTERM);
    ExpectTerminalRestored();
}

// Types a line of `length` characters -- 7 and then commas, which the
// evaluator ignores -- in pieces, as a paste arrives, and RETURN.
void TypeLongLine(PtyProcess& program, std::size_t length) {
    std::string line(length, ',');
    line[0] = '7';
    for (std::size_t at = 0; at < line.size(); at += 256) {
        program.Write(std::string_view(line).substr(at, 256));
        program.ReadFor(1ms);
    }
    program.Write("\r");
}

struct LongLineCase {
    std::size_t length;
    bool accepted;
};

// Waits for the answer to a long line: its value, or its refusal naming
// `limit`, and then the next prompt.
void ExpectAnswer(PtyProcess& program, LongLineCase c, const std::string& limit) {
    if (c.accepted) {
        ASSERT_TRUE(program.WaitFor("\n= 7\n", kPatience)) << program.PlainSinceMark().substr(0, 300);
        ASSERT_TRUE(program.WaitFor("End of factoring", kPatience));
    } else {
        // The terminal may still be echoing the paste's commas while the
        // message is written, so they can fall inside it: it is looked for
        // with every comma taken out.
        const std::size_t from = program.PlainOutput().size() - program.PlainSinceMark().size();
        ASSERT_TRUE(program.WaitFor("?Reenter\n", kPatience))
            << program.PlainSinceMark().substr(0, 300) << "\n...\n"
            << program.PlainSinceMark().substr(program.PlainSinceMark().size() > 300 ? program.PlainSinceMark().size() - 300 : 0);
        std::string shown = program.PlainOutput().substr(from);
        shown.erase(std::remove(shown.begin(), shown.end(), ','), shown.end());
        // The echo of the paste's Enter can land there too, as an empty line.
        for (std::size_t at; (at = shown.find("\n\n")) != std::string::npos;) shown.erase(at, 1);
        EXPECT_NE(shown.find("Line longer than " + limit + " characters Command line discarded\n?Reenter\n"),
                  std::string::npos)
            << shown.substr(shown.size() > 300 ? shown.size() - 300 : 0);
        EXPECT_EQ(program.PlainSinceMark().find("Get ready"), std::string::npos);
    }
    ASSERT_TRUE(program.WaitFor("Number to factor: ", kPatience));
    ASSERT_TRUE(program.WaitFor("? ", kPatience));
}

// Without a line editor the terminal's own line buffer keeps 4,095 bytes of a
// line and drops the rest without a word, so a longer paste would reach the
// program cut short: a line that fills the buffer is refused, never
// evaluated; one byte shorter is known whole and is evaluated.
class AtDumbTerminal : public AtTerminal {
protected:
    std::string Term() const override { return "dumb"; }
};

TEST_F(AtDumbTerminal, LineThatFillsTheTerminalBufferIsRefused) {
    for (LongLineCase c : {LongLineCase{4094, true}, LongLineCase{4095, false}, LongLineCase{5000, false},
                           LongLineCase{20000, false}}) {
        SCOPED_TRACE(c.length);
        program_->Mark();
        TypeLongLine(*program_, c.length);
        ExpectAnswer(*program_, c, "4094");
    }
    QuitRestoresTerminal();
}

// The line editor takes lines of any length: up to the line limit they are
// evaluated, beyond it refused.
TEST_F(AtTerminal, LineEditorTakesLongLinesUpToTheLimit) {
    if (!testsupport::ProgramHasLineEditor()) GTEST_SKIP() << "built without the line editor library";
    for (LongLineCase c : {LongLineCase{5000, true}, LongLineCase{16384, true}, LongLineCase{16385, false}}) {
        SCOPED_TRACE(c.length);
        program_->Mark();
        TypeLongLine(*program_, c.length);
        ExpectAnswer(*program_, c, "16384");
    }
    QuitRestoresTerminal();
}

// Every signal whose default action ends the program, delivered while it
// computes (the terminal in key mode, the colours set) and while it waits at
// the prompt (the line editor's mode, where there is one): the terminal is
// put back as it was, the colours reset, and the program ends by that very
// signal, so its parent sees the true cause.
struct EndingSignal {
    const char* name;
    int number;
};

void PrintTo(const EndingSignal& s, std::ostream* os) { *os << s.name; }

class SignalDuringComputation : public AtTerminal, public testing::WithParamInterface<EndingSignal> {
protected:
    static void SetUpTestSuite() {
        // Several of these signals dump core; nobody wants the files.
        rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
    }
    bool WaitForKeyMode() {
        auto deadline = std::chrono::steady_clock::now() + testsupport::Scaled(kPatience);
        while (std::chrono::steady_clock::now() < deadline) {
            termios now = program_->CurrentTermios();
            if (!(now.c_lflag & ICANON) && !(now.c_lflag & ECHO)) return true;
            program_->ReadFor(5ms);
        }
        return false;
    }
};

TEST_P(SignalDuringComputation, RestoresTheTerminalAndEndsByTheSignal) {
    const EndingSignal& sig = GetParam();
    program_->Write("3*5*(2p256+1)\r");
    ASSERT_TRUE(program_->WaitFor("5 ^ 1", kPatience)) << program_->PlainOutput();
    ASSERT_TRUE(WaitForKeyMode());
    program_->Signal(sig.number);
    auto status = program_->WaitExit(kPatience);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->signaled);
    EXPECT_EQ(status->signal, sig.number);
    ExpectTerminalRestored();
}

// A SIGINT during the computation aborts it; the session goes on.
TEST_F(SignalDuringComputation, InterruptAbortsTheComputationOnly) {
    program_->Write("3*5*(2p256+1)\r");
    ASSERT_TRUE(program_->WaitFor("5 ^ 1", kPatience)) << program_->PlainOutput();
    ASSERT_TRUE(WaitForKeyMode());
    program_->Signal(SIGINT);
    ASSERT_TRUE(program_->WaitFor("Computation aborted by operator!", kPatience)) << program_->PlainOutput();
    ASSERT_TRUE(program_->WaitFor("? ", kPatience));
    program_->Write("q\r");
    auto status = program_->WaitExit(kPatience);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    ExpectTerminalRestored();
}

TEST_P(SignalDuringComputation, AtThePromptToo) {
    const EndingSignal& sig = GetParam();
    program_->ReadFor(20ms);  // the prompt is shown; the line is being read
    program_->Signal(sig.number);
    auto status = program_->WaitExit(kPatience);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->signaled);
    EXPECT_EQ(status->signal, sig.number);
    ExpectTerminalRestored();
}

INSTANTIATE_TEST_SUITE_P(
    EveryEndingSignal, SignalDuringComputation,
    // SIGINT is no ending signal at a terminal: it aborts the computation
    // as ESC ESC does (cli_terminal_test.cpp).
    testing::Values(EndingSignal{"HUP", SIGHUP}, EndingSignal{"QUIT", SIGQUIT},
                    EndingSignal{"ILL", SIGILL}, EndingSignal{"TRAP", SIGTRAP}, EndingSignal{"ABRT", SIGABRT},
                    EndingSignal{"BUS", SIGBUS}, EndingSignal{"FPE", SIGFPE}, EndingSignal{"USR1", SIGUSR1},
                    EndingSignal{"SEGV", SIGSEGV}, EndingSignal{"USR2", SIGUSR2}, EndingSignal{"PIPE", SIGPIPE},
                    EndingSignal{"ALRM", SIGALRM}, EndingSignal{"TERM", SIGTERM},
                    EndingSignal{"STKFLT", SIGSTKFLT}, EndingSignal{"XCPU", SIGXCPU},
                    EndingSignal{"XFSZ", SIGXFSZ}, EndingSignal{"VTALRM", SIGVTALRM},
                    EndingSignal{"PROF", SIGPROF}, EndingSignal{"IO", SIGIO}, EndingSignal{"PWR", SIGPWR},
                    EndingSignal{"SYS", SIGSYS}, EndingSignal{"RTMIN", SIGRTMIN},
                    EndingSignal{"RTMAX", SIGRTMAX}),
    [](const testing::TestParamInfo<EndingSignal>& info) { return std::string(info.param.name); });

}  // namespace
