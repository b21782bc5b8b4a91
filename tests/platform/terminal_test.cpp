// The console and keyboard layer as a user meets it: on a pseudo-terminal
// (key decoding, key mode only while computing, the terminal and colours put
// back on every way out) and with piped standard input and output (lines,
// their limit and echo, no keys, no escape sequences).
//
// The programs under test are this test binary itself, started with
// VEXOLAN_PLATFORM_HELPER naming a small helper that runs instead of the tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "arith/channels.h"
#include "arith/interrupt.h"
#include "arith/number.h"
#include "platform/channel.h"
#include "platform/console.h"
#include "platform/guarded.h"
#include "platform/keyboard.h"
#include "tests/support/pty.h"
#include "tests/support/run_program.h"
#include "tests/support/time_scale.h"

namespace {

using namespace std::chrono_literals;

// --- the helpers, run in a child process ---

// A computation that polls the keyboard the way the long loops do, and
// reports every key. 'l' reads a line, 'q' ends the program normally.
[[noreturn]] void PollKeys(bool colours) {
    if (colours) {
        platform::SetBackgroundColour(1);
        platform::SetTextColour(14);
        platform::ClearScreen();
    }
    platform::Screen().Line("ready");
    for (;;) {
        if (!platform::KeyWaiting()) continue;
        int key = platform::ReadKey();
        platform::Screen().Line("key " + std::to_string(key));
        if (key == 'q') std::exit(0);
        if (key == 'l') {
            platform::Screen().Line("line?");
            auto line = platform::ReadLine(128);
            platform::Screen().Line(line.status == platform::LineStatus::Line ? "got [" + line.text + "]"
                                                                              : "got end");
        }
    }
}

// A long loop as the arithmetic runs it: CheckKeyboard at every step, one
// progress line per KeyHit, a stop when the operator aborts.
[[noreturn]] void LongLoop() {
    OutChannels[0] = &platform::Screen();
    OutLast = 0;
    platform::Screen().Line("ready");
    for (;;) {
        CheckKeyboard();
        if (MPAborted) {
            platform::Screen().Line("stopped");
            std::exit(0);
        }
        if (KeyHit) {
            platform::Screen().Line("progress");
            KeyHit = false;
        }
    }
}

// A job under a shell: the computation runs in its own foreground process
// group, and this parent acts as the shell. When the job stops, the parent
// takes the terminal back, says "stopped" and waits for a line; then it gives
// the terminal back to the job and continues it. It ends with the job's code.
// One line read as a job, through the line editor when the terminal has one.
[[noreturn]] void ReadOneLine() {
    while (tcgetpgrp(STDIN_FILENO) != getpgrp()) usleep(1000);  // in the foreground first
    platform::Screen().Line("line?");
    auto line = platform::ReadLine(128);
    platform::Screen().Line(line.status == platform::LineStatus::Line ? "got [" + line.text + "]"
                                                                      : "got end");
    std::exit(0);
}

[[noreturn]] void RunAsJob(bool readLine = false) {
    signal(SIGTTOU, SIG_IGN);  // a shell may set the foreground from behind
    pid_t job = fork();
    if (job == 0) {
        setpgid(0, 0);
        signal(SIGTTOU, SIG_DFL);
        if (readLine) ReadOneLine();
        PollKeys(true);
    }
    setpgid(job, job);
    tcsetpgrp(STDIN_FILENO, job);
    for (;;) {
        int status = 0;
        if (waitpid(job, &status, WUNTRACED) < 0) std::_Exit(98);
        if (WIFEXITED(status)) std::_Exit(WEXITSTATUS(status));
        if (WIFSIGNALED(status)) std::_Exit(128 + WTERMSIG(status));
        tcsetpgrp(STDIN_FILENO, getpgrp());
        const char stopped[] = "stopped\n";
        (void)!write(STDOUT_FILENO, stopped, sizeof stopped - 1);
        char c;
        while (read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
        }
        tcsetpgrp(STDIN_FILENO, job);
        kill(job, SIGCONT);
    }
}

[[noreturn]] void ReadLines() {
    auto limit = static_cast<std::size_t>(std::atol(std::getenv("VEXOLAN_LINE_LIMIT")));
    for (;;) {
        auto line = platform::ReadLine(limit);
        if (line.status == platform::LineStatus::Line) {
            platform::Screen().Line("[" + line.text + "]");
        } else if (line.status == platform::LineStatus::TooLong) {
            platform::Screen().Line("too long [" + line.text + "]");
        } else {
            break;
        }
    }
    platform::Screen().Line(platform::ReadError() ? "end error" : "end");
    std::exit(0);
}

// With piped input no key is ever waiting, and asking must not eat a line.
[[noreturn]] void PipedKeys() {
    bool waiting = false;
    for (int i = 0; i < 100000; ++i) waiting = waiting || platform::KeyWaiting();
    int key = platform::ReadKey();
    auto line = platform::ReadLine(128);
    platform::Screen().Line("waiting " + std::to_string(waiting) + " key " + std::to_string(key) +
                            " line [" +
                            (line.status == platform::LineStatus::Line ? line.text : "none") + "]");
    std::exit(0);
}

[[noreturn]] void PlainScreen() {
    platform::SetBackgroundColour(1);
    platform::SetTextColour(14);
    platform::ClearScreen();
    platform::Screen().Line("text");
    platform::ResetColours();
    std::exit(0);
}

[[noreturn]] void FullScreen() {
    int full = open("/dev/full", O_WRONLY);
    dup2(full, STDOUT_FILENO);
    platform::Screen().Line("lost");
    platform::Screen().Flush();
    std::fprintf(stderr, "ioError %d\n", int(platform::Screen().ioError));
    std::_Exit(0);  // stdout is full: the exit flush would only fail again
}

[[noreturn]] void BrokenInput() {
    int writeOnly = open("/dev/null", O_WRONLY);
    dup2(writeOnly, STDIN_FILENO);
    auto line = platform::ReadLine(128);
    platform::Screen().Line(std::string(line.status == platform::LineStatus::Error ? "error" : "other") +
                            " error " + std::to_string(platform::ReadError()));
    platform::ClearReadError();
    platform::Screen().Line("cleared " + std::to_string(platform::ReadError()));
    std::exit(0);
}

// Work in key mode with the colours set that faults for real: 's' writes
// through a null pointer, 'o' overflows the stack, 'a' aborts, 'd' divides
// by zero.
// Far deeper than any stack: 1 KB a level.
int Deeper(long depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth > (1L << 40)) return frame[0];
    return Deeper(depth + 1) + frame[0];
}

[[noreturn]] void Faults() {
    platform::SetBackgroundColour(1);
    platform::SetTextColour(14);
    platform::Screen().Line("ready");
    for (;;) {
        if (!platform::KeyWaiting()) continue;
        int key = platform::ReadKey();
        volatile int zero = 0, seven = 7;  // a plain 1 / x compiles to a compare
        volatile int* volatile nowhere = nullptr;
        if (key == 's') *nowhere = 1;
        if (key == 'o') platform::Screen().Line(std::to_string(Deeper(0)));
        if (key == 'a') std::abort();
        if (key == 'd') platform::Screen().Line(std::to_string(seven / zero));
    }
}

// Work in key mode with the colours set that ends in an exception, run as
// the program runs its body: 'm' throws bad_alloc, 'r' a runtime_error, 'x'
// an int.
[[noreturn]] void GuardedFailure() {
    int code = platform::RunGuarded([] {
        platform::SetBackgroundColour(1);
        platform::SetTextColour(14);
        platform::ClearScreen();
        platform::Screen().Line("ready");
        for (;;) {
            if (!platform::KeyWaiting()) continue;
            int key = platform::ReadKey();
            platform::Screen().Line("key " + std::to_string(key));
            if (key == 'm') throw std::bad_alloc();
            if (key == 'r') throw std::runtime_error("the disk fell off");
            if (key == 'x') throw 42;
        }
    });
    std::exit(code);
}

[[maybe_unused]] const bool kHelperRan = [] {
    const char* mode = std::getenv("VEXOLAN_PLATFORM_HELPER");
    if (mode == nullptr) return false;
    std::string m(mode);
    if (m == "keys") PollKeys(false);
    if (m == "keys-colours") PollKeys(true);
    if (m == "job") RunAsJob();
    if (m == "job-line") RunAsJob(true);
    if (m == "long-loop") LongLoop();
    if (m == "lines") ReadLines();
    if (m == "piped-keys") PipedKeys();
    if (m == "plain-screen") PlainScreen();
    if (m == "full-screen") FullScreen();
    if (m == "broken-input") BrokenInput();
    if (m == "guarded-failure") GuardedFailure();
    if (m == "faults") Faults();
    std::_Exit(99);
}();

// --- the tests ---

std::string Self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// The helpers read lines with the terminal's own line input: a dumb terminal
// gets no line editor (that one is tested on the whole program, in
// tests/e2e/line_edit_test.cpp).
testsupport::PtyOptions Helper(const char* mode) {
    testsupport::PtyOptions options;
    options.environment = {std::string("VEXOLAN_PLATFORM_HELPER=") + mode, "TERM=dumb"};
    options.workingDirectory = std::filesystem::temp_directory_path().string();
    return options;
}

bool InKeyMode(const termios& t) { return !(t.c_lflag & ICANON) && !(t.c_lflag & ECHO); }

// Waits until the terminal's settings satisfy `want` (the program changes
// them on its own schedule).
template <typename Want>
bool WaitForSettings(testsupport::PtyProcess& p, Want want) {
    auto deadline = std::chrono::steady_clock::now() + testsupport::Scaled(5s);
    while (std::chrono::steady_clock::now() < deadline) {
        if (want(p.CurrentTermios())) return true;
        p.ReadFor(5ms);
    }
    return false;
}

// The program in key mode, as during a computation.
void StartPolling(testsupport::PtyProcess& p) {
    ASSERT_TRUE(p.Started()) << p.StartError();
    ASSERT_TRUE(p.WaitFor("ready")) << p.PlainOutput();
    ASSERT_TRUE(WaitForSettings(p, InKeyMode))
        << testsupport::TermiosDifference(p.InitialTermios(), p.CurrentTermios());
}

struct KeyCase {
    const char* name;
    std::string bytes;
    int code;
};

const KeyCase kKeyCases[] = {
    {"Letter", "a", 'a'},
    {"CarriageReturn", "\r", 13},
    {"LineFeed", "\n", 13},
    {"Space", " ", 32},
    {"LoneEscape", "\x1b", 27},
    {"ArrowUpCountsByLastByte", "\x1b[A", 'A'},
    {"FunctionKeyWithParameters", "\x1b[15~", '~'},
    {"KeypadSs3", "\x1bOP", 'P'},
    {"Utf8CountsByLastByte", "\xc3\xa9", 0xa9},
};

TEST(TerminalKeys, DecodedLikeTheKeyboard) {
    testsupport::PtyProcess p(Self(), {}, Helper("keys"));
    StartPolling(p);
    for (const KeyCase& c : kKeyCases) {
        p.Write(c.bytes);
        EXPECT_TRUE(p.WaitFor("key " + std::to_string(c.code) + "\n"))
            << c.name << ": " << p.PlainSinceMark();
        p.Mark();
    }
    p.Write("q");
    auto status = p.WaitExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited && status->code == 0);
}

TEST(TerminalKeys, EscapeThenEscapeAreTwoEscapes) {
    testsupport::PtyProcess p(Self(), {}, Helper("keys"));
    StartPolling(p);
    p.Write("\x1b\x1b");
    EXPECT_TRUE(p.WaitFor("key 27\nkey 27\n")) << p.PlainOutput();
    p.Write("q");
    EXPECT_TRUE(p.WaitExit());
}

TEST(TerminalKeys, InterruptDialogueOnARealTerminal) {
    testsupport::PtyProcess p(Self(), {}, Helper("long-loop"));
    StartPolling(p);
    p.Write("x");
    ASSERT_TRUE(p.WaitFor("progress\n")) << p.PlainOutput();
    p.Write("\x1b[A");  // an arrow key is no ESC
    ASSERT_TRUE(p.WaitFor("progress\n")) << p.PlainOutput();
    p.Write("\x1b");
    ASSERT_TRUE(p.WaitFor("To Set SoftAbort Flag Press SPACE Bar.\n\n")) << p.PlainOutput();
    p.Write("q");  // ignored
    p.Write("\r");
    ASSERT_TRUE(p.WaitFor("Continuing...\n\n")) << p.PlainOutput();
    p.Write("\x1b");
    ASSERT_TRUE(p.WaitFor("SPACE Bar.\n\n")) << p.PlainOutput();
    p.Write("\x1b");
    ASSERT_TRUE(p.WaitFor("Computation aborted by operator!\n\nstopped\n")) << p.PlainOutput();
    auto status = p.WaitExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited && status->code == 0);
    EXPECT_EQ(p.PlainOutput(),
              "ready\nprogress\nprogress\n"
              "*** INTERRUPT:  To Continue Press RETURN Key;\n"
              "To Abort Computation Press ESCAPE Key;\n"
              "To Set SoftAbort Flag Press SPACE Bar.\n\n"
              "Continuing...\n\n"
              "*** INTERRUPT:  To Continue Press RETURN Key;\n"
              "To Abort Computation Press ESCAPE Key;\n"
              "To Set SoftAbort Flag Press SPACE Bar.\n\n"
              "Computation aborted by operator!\n\nstopped\n")
        << "no key is echoed";
    EXPECT_TRUE(testsupport::SameTermios(p.CurrentTermios(), p.InitialTermios()));
}

TEST(TerminalModes, KeyModeOnlyWhileComputingAndLinesReadWithEcho) {
    testsupport::PtyProcess p(Self(), {}, Helper("keys"));
    StartPolling(p);
    p.Write("l");
    ASSERT_TRUE(p.WaitFor("line?\n"));
    ASSERT_TRUE(WaitForSettings(p, [&](const termios& t) {
        return testsupport::SameTermios(t, p.InitialTermios());
    })) << "reading a line must bring back the terminal's own settings";
    p.Write("abc\r");
    ASSERT_TRUE(p.WaitFor("got [abc]\n")) << p.PlainOutput();
    // The terminal echoed the line once; the program added nothing.
    EXPECT_EQ(p.PlainOutput(), "ready\nkey 108\nline?\nabc\ngot [abc]\n");
    // The computation goes on: key mode again at the first poll.
    EXPECT_TRUE(WaitForSettings(p, InKeyMode));
    p.Write("q");
    auto status = p.WaitExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited && status->code == 0);
}

TEST(TerminalModes, NormalExitRestoresTerminalAndColours) {
    testsupport::PtyProcess p(Self(), {}, Helper("keys-colours"));
    StartPolling(p);
    EXPECT_NE(p.RawOutput().find("\x1b[0;93;44m"), std::string::npos) << "yellow on blue";
    EXPECT_NE(p.RawOutput().find("\x1b[2J"), std::string::npos) << "screen cleared";
    p.Write("q");
    auto status = p.WaitExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited && status->code == 0);
    EXPECT_TRUE(testsupport::SameTermios(p.CurrentTermios(), p.InitialTermios()))
        << testsupport::TermiosDifference(p.InitialTermios(), p.CurrentTermios());
    const std::string& raw = p.RawOutput();
    EXPECT_EQ(raw.substr(raw.rfind("\x1b[")), "\x1b[0m") << "colours reset last";
}

struct SignalCase {
    const char* name;
    int signal;
    bool typed;  // sent as the terminal's interrupt key instead of kill(2)
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class TerminalSignals : public ::testing::TestWithParam<SignalCase> {};

TEST_P(TerminalSignals, RestoreTerminalAndEndByTheSignal) {
    const SignalCase& c = GetParam();
    testsupport::PtyProcess p(Self(), {}, Helper("keys-colours"));
    StartPolling(p);
    if (c.typed)
        p.Write("\x03");
    else
        p.Signal(c.signal);
    auto status = p.WaitExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->signaled);
    EXPECT_EQ(status->signal, c.signal) << "the caller must see the true cause";
    EXPECT_TRUE(testsupport::SameTermios(p.CurrentTermios(), p.InitialTermios()))
        << testsupport::TermiosDifference(p.InitialTermios(), p.CurrentTermios());
    const std::string& raw = p.RawOutput();
    ASSERT_NE(raw.rfind("\x1b["), std::string::npos);
    EXPECT_EQ(raw.substr(raw.rfind("\x1b[")), "\x1b[0m");
}

const SignalCase kSignalCases[] = {
    {"CtrlC", SIGINT, true},
    {"Interrupt", SIGINT, false},
    {"Terminate", SIGTERM, false},
    {"HangUp", SIGHUP, false},
    {"BrokenPipe", SIGPIPE, false},
};

INSTANTIATE_TEST_SUITE_P(Ways, TerminalSignals, ::testing::ValuesIn(kSignalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Faults of the program itself, not sent from outside: the terminal and the
// colours are put back and the program ends by the fault's signal. The stack
// overflow needs the handlers' own stack.
struct FaultCase {
    const char* name;
    const char* key;
    int signal;
    bool sanitizersReport;  // the sanitizers end the program with their own report instead
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class TerminalFaults : public ::testing::TestWithParam<FaultCase> {
protected:
    static void SetUpTestSuite() {
        rlimit noCore{0, 0};  // no core files from these
        setrlimit(RLIMIT_CORE, &noCore);
    }
};

TEST_P(TerminalFaults, RestoreTerminalAndEndByTheSignal) {
    const FaultCase& c = GetParam();
#ifdef VEXOLAN_SANITIZED
    if (c.sanitizersReport) GTEST_SKIP() << "the sanitizers end this fault with a report of their own";
#endif
    testsupport::PtyProcess p(Self(), {}, Helper("faults"));
    StartPolling(p);
    p.Write(c.key);
    auto status = p.WaitExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->signaled);
    EXPECT_EQ(status->signal, c.signal);
    EXPECT_TRUE(testsupport::SameTermios(p.CurrentTermios(), p.InitialTermios()))
        << testsupport::TermiosDifference(p.InitialTermios(), p.CurrentTermios());
    const std::string& raw = p.RawOutput();
    ASSERT_NE(raw.rfind("\x1b["), std::string::npos);
    EXPECT_EQ(raw.substr(raw.rfind("\x1b[")), "\x1b[0m");
}

const FaultCase kFaultCases[] = {
    {"NullPointerWrite", "s", SIGSEGV, true},
    {"StackOverflow", "o", SIGSEGV, false},
    {"Abort", "a", SIGABRT, false},
    {"DivisionByZero", "d", SIGFPE, true},
};

INSTANTIATE_TEST_SUITE_P(Program, TerminalFaults, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An exception that leaves the program's body: one line on standard error,
// the terminal and colours put back, exit status 1 -- never an abort.
struct ThrowCase {
    const char* name;
    const char* key;
    const char* message;
};

void PrintTo(const ThrowCase& c, std::ostream* os) { *os << c.name; }

class GuardedBody : public ::testing::TestWithParam<ThrowCase> {};

TEST_P(GuardedBody, ExceptionEndsWithAWordAndTheTerminalRestored) {
    const ThrowCase& c = GetParam();
    testsupport::PtyProcess p(Self(), {}, Helper("guarded-failure"));
    StartPolling(p);
    p.Write(c.key);
    auto status = p.WaitExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 1);
    EXPECT_NE(p.PlainOutput().find(std::string("\n") + c.message + "\n"), std::string::npos)
        << p.PlainOutput();
    EXPECT_TRUE(testsupport::SameTermios(p.CurrentTermios(), p.InitialTermios()))
        << testsupport::TermiosDifference(p.InitialTermios(), p.CurrentTermios());
    // The colours reset last, and after them the word, in the terminal's own colours.
    const std::string& raw = p.RawOutput();
    ASSERT_NE(raw.rfind("\x1b["), std::string::npos);
    EXPECT_EQ(raw.substr(raw.rfind("\x1b[")), std::string("\x1b[0m") + c.message + "\r\n");
}

const ThrowCase kThrowCases[] = {
    {"OutOfMemory", "m", "vexolan: out of memory"},
    {"StandardException", "r", "vexolan: the disk fell off"},
    {"AnythingElse", "x", "vexolan: unexpected failure"},
};

INSTANTIATE_TEST_SUITE_P(Exceptions, GuardedBody, ::testing::ValuesIn(kThrowCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalModes, SuspendedJobLeavesTheTerminalAsItFoundIt) {
    testsupport::PtyProcess p(Self(), {}, Helper("job"));
    StartPolling(p);
    p.Write("\x1a");  // the terminal's suspend key
    ASSERT_TRUE(p.WaitFor("stopped\n")) << p.PlainOutput();
    EXPECT_TRUE(testsupport::SameTermios(p.CurrentTermios(), p.InitialTermios()))
        << testsupport::TermiosDifference(p.InitialTermios(), p.CurrentTermios());
    std::string raw = p.RawOutput();
    EXPECT_EQ(raw.substr(raw.rfind("\x1b[")), "\x1b[0mstopped\r\n") << "colours reset while stopped";
    p.Write("\n");  // continue the job, as fg would
    EXPECT_TRUE(WaitForSettings(p, InKeyMode)) << "key mode again once continued";
    p.Write("k");
    EXPECT_TRUE(p.WaitFor("key 107\n")) << p.PlainOutput();
    EXPECT_NE(p.RawOutput().rfind("\x1b[0;93;44m"), p.RawOutput().find("\x1b[0;93;44m"))
        << "colours set again once continued";
    p.Write("q");
    auto status = p.WaitExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited && status->code == 0);
    EXPECT_TRUE(testsupport::SameTermios(p.CurrentTermios(), p.InitialTermios()));
}

// Ctrl-Z while a line is being edited: the terminal's own settings while the
// job is stopped, the editor's mode again when it continues, and the line
// typed before and after the stop is the line read.
TEST(TerminalModes, SuspendedWhileEditingALine) {
    if (!VEXOLAN_LINE_EDITING) GTEST_SKIP() << "built without the line editor library";
    testsupport::PtyOptions options = Helper("job-line");
    options.environment.back() = "TERM=xterm";
    testsupport::PtyProcess p(Self(), {}, options);
    ASSERT_TRUE(p.Started()) << p.StartError();
    ASSERT_TRUE(p.WaitFor("line?\n")) << p.PlainOutput();
    ASSERT_TRUE(WaitForSettings(p, InKeyMode)) << "the editor's mode reads no lines";
    p.Write("12");
    ASSERT_TRUE(p.WaitFor("12")) << p.PlainOutput();
    p.Write("\x1a");
    ASSERT_TRUE(p.WaitFor("stopped\n")) << p.PlainOutput();
    EXPECT_TRUE(testsupport::SameTermios(p.CurrentTermios(), p.InitialTermios()))
        << testsupport::TermiosDifference(p.InitialTermios(), p.CurrentTermios());
    p.Write("\n");  // continue the job, as fg would
    EXPECT_TRUE(WaitForSettings(p, InKeyMode)) << "the editor's mode again once continued";
    EXPECT_TRUE(p.WaitFor("12")) << "the line shown again: " << p.PlainOutput();
    p.Write("3\r");
    EXPECT_TRUE(p.WaitFor("got [123]\n")) << p.PlainOutput();
    auto status = p.WaitExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited && status->code == 0);
    EXPECT_TRUE(testsupport::SameTermios(p.CurrentTermios(), p.InitialTermios()));
}

// --- piped standard input and output ---

testsupport::RunResult RunHelper(const char* mode, std::string_view input,
                                 std::vector<std::string> environment = {}) {
    testsupport::RunOptions options;
    options.program = Self();
    options.environment = std::move(environment);
    options.environment.push_back(std::string("VEXOLAN_PLATFORM_HELPER=") + mode);
    options.timeout = 20s;
    return testsupport::RunProgram(input, options);
}

std::string Repeat(const std::string& text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) result += text;
    return result;
}

struct LineCase {
    const char* name;
    int limit;
    std::string input;
    std::string output;  // the echo of each line, then the line as returned
};

const LineCase kLineCases[] = {
    {"LinesEchoedAsTyped", 128, "2p10\nq\n", "2p10\n[2p10]\nq\n[q]\nend\n"},
    {"EmptyLine", 128, "\n\nx\n", "\n[]\n\n[]\nx\n[x]\nend\n"},
    {"LongerLineRefusedWhole", 10, "0123456789abc\nnext\n",
     "0123456789abc...\ntoo long [0123456789abc...]\nnext\n[next]\nend\n"},
    {"OneOverTheLimit", 3, "abcd\n", "abcd...\ntoo long [abcd...]\nend\n"},
    {"ExactlyTheLimit", 3, "abc\n", "abc\n[abc]\nend\n"},
    {"CarriageReturnBeyondTheLimitNotCounted", 3, "abc\r\n", "abc\n[abc]\nend\n"},
    {"OneOverTheLimitBeforeCarriageReturn", 3, "abcd\r\n", "abcd...\ntoo long [abcd...]\nend\n"},
    {"LastLineTooLongWithoutLineEnd", 2, "abc", "abc...\ntoo long [abc...]\nend\n"},
    {"LastLineWithoutLineEnd", 128, "a\nlast", "a\n[a]\nlast\n[last]\nend\n"},
    {"CarriageReturnDropped", 128, "dos\r\n", "dos\n[dos]\nend\n"},
    {"ShownHeadSplitsNoUtf8Character", 5, "a" + Repeat("\xc3\xa9", 40) + "\n",
     "a" + Repeat("\xc3\xa9", 31) + "...\ntoo long [a" + Repeat("\xc3\xa9", 31) + "...]\nend\n"},
    {"EmptyInput", 128, "", "end\n"},
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class PipedLines : public ::testing::TestWithParam<LineCase> {};

TEST_P(PipedLines, ReadEchoedAndLimited) {
    const LineCase& c = GetParam();
    auto result = RunHelper("lines", c.input, {"VEXOLAN_LINE_LIMIT=" + std::to_string(c.limit)});
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.out, c.output);
}

INSTANTIATE_TEST_SUITE_P(Console, PipedLines, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PipedLines, VeryLongLineKeepsTheNextOne) {
    std::string input(100000, '7');
    input += "\nafter\n";
    auto result = RunHelper("lines", input, {"VEXOLAN_LINE_LIMIT=128"});
    std::string shown = std::string(64, '7') + "...";
    EXPECT_EQ(result.out, shown + "\ntoo long [" + shown + "]\nafter\n[after]\nend\n");
}

TEST(PipedConsole, NoKeyIsEverWaitingAndNoLineIsEaten) {
    auto result = RunHelper("piped-keys", "7\n");
    EXPECT_EQ(result.out, "7\nwaiting 0 key 13 line [7]\n");
}

TEST(PipedConsole, NoEscapeSequencesIntoAPipe) {
    auto result = RunHelper("plain-screen", "");
    EXPECT_EQ(result.out, "text\n");
}

TEST(PipedConsole, FullStandardOutputSetsIoError) {
    auto result = RunHelper("full-screen", "");
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(result.err, "ioError 1\n");
}

TEST(PipedConsole, FailingInputEndsTheLinesAndIsNoted) {
    auto result = RunHelper("broken-input", "");
    EXPECT_EQ(result.out, "error error 1\ncleared 0\n");
}

}  // namespace
