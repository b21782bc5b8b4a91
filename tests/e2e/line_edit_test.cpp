// Typing at the prompt on a terminal (a pseudo-terminal): the line editor's
// keys change the line that is evaluated, the up arrow brings back earlier
// lines, also from an earlier run through the history file in HOME, and every
// way out leaves the terminal's settings as they were. Where no editor serves
// (a dumb terminal, or a build without the line editor library) lines are
// read with the terminal's own line input, as before.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/pty.h"
#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::PtyProcess;

constexpr auto kPatience = 30s;

const bool kEditorBuiltIn = testsupport::ProgramHasLineEditor();

#define SKIP_WITHOUT_EDITOR()                                                          \
    if (!kEditorBuiltIn) GTEST_SKIP() << "built without the line editor library: " \
                                         "the terminal's own line input serves"

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// What the program shows for an accepted line: the line as the evaluator
// sees it (after the substitutions), then its value.
std::string Evaluated(const std::string& line, const std::string& value) {
    return "Get ready\n" + line + "\n= " + value + "\n";
}

class AtThePrompt : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vexolan-edit-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
        home_ = directory_ / "home";
        fs::create_directory(home_);
    }
    void TearDown() override {
        program_.reset();
        std::error_code ec;
        fs::remove_all(directory_, ec);
    }
    // Starts the program on a terminal of type `term` with HOME at home_
    // (unless `options` say otherwise) and waits for its first prompt.
    void Start(const std::string& term = "xterm", testsupport::PtyOptions options = {}) {
        options.workingDirectory = directory_.string();
        options.environment.push_back("TERM=" + term);
        bool homeGiven = false;
        for (const auto& e : options.environment) homeGiven = homeGiven || e.rfind("HOME=", 0) == 0;
        for (const auto& u : options.unset) homeGiven = homeGiven || u == "HOME";
        if (!homeGiven) options.environment.push_back("HOME=" + home_.string());
        program_ = std::make_unique<PtyProcess>(testsupport::ProgramPath(),
                                                std::vector<std::string>{}, options);
        ASSERT_TRUE(program_->Started()) << program_->StartError();
        WaitForPrompt();
    }
    void WaitForPrompt() {
        ASSERT_TRUE(program_->WaitFor("Number to factor: (type Q <Enter> to Quit, MemAvail = ", kPatience))
            << program_->PlainOutput();
        ASSERT_TRUE(program_->WaitFor("? ", kPatience)) << program_->PlainOutput();
    }
    // Types the keys and RETURN, and waits for the next prompt.
    void Type(const std::string& keys) {
        program_->Write(keys + "\r");
        WaitForPrompt();
    }
    // Types the keys and RETURN, and waits until the cycle is done.
    void Enter(const std::string& keys) {
        program_->Write(keys + "\r");
        ASSERT_TRUE(program_->WaitFor("End of factoring", kPatience)) << program_->PlainOutput();
        WaitForPrompt();
    }
    void ExpectSettingsAsBefore() {
        EXPECT_TRUE(testsupport::SameTermios(program_->InitialTermios(), program_->CurrentTermios()))
            << testsupport::TermiosDifference(program_->InitialTermios(), program_->CurrentTermios());
    }
    void Quit() {
        program_->Write("q\r");
        auto status = program_->WaitExit(kPatience);
        ASSERT_TRUE(status.has_value()) << program_->PlainOutput();
        EXPECT_TRUE(status->exited);
        EXPECT_EQ(status->code, 0);
        ExpectSettingsAsBefore();
    }
    // Where the output stands now, and what came after such a place.
    std::size_t Here() const { return program_->PlainOutput().size(); }
    std::string Since(std::size_t here) const { return program_->PlainOutput().substr(here); }
    fs::path HistoryFile() const { return home_ / ".vexolan_history"; }

    fs::path directory_;
    fs::path home_;
    std::unique_ptr<PtyProcess> program_;
};

// Keys as a terminal of type xterm sends them (and the Home and End keys of
// the Linux console, screen and tmux), and the line they leave.
struct EditCase {
    const char* name;
    std::string keys;
    std::string line;   // as evaluated
    std::string value;
};

const std::string kLeft = "\x1b[D", kRight = "\x1b[C";
const EditCase kEditCases[] = {
    {"LeftTwiceThenInsert", "12345" + kLeft + kLeft + "9", "123945", "1,23945"},
    {"LeftThenRight", "1245" + kLeft + kLeft + kRight + "3", "12435", "12435"},
    {"HomeKey", "345\x1b[H" "12", "12345", "12345"},
    {"EndKey", "234\x1b[H" "1\x1b[F" "5", "12345", "12345"},
    {"HomeAndEndKeysOfTmux", "234\x1b[1~" "1\x1b[4~" "5", "12345", "12345"},
    {"ApplicationModeHomeAndEnd", "234\x1bOH" "1\x1bOF" "5", "12345", "12345"},
    {"CtrlAAndCtrlE", "234\x01" "1\x05" "5", "12345", "12345"},
    {"Backspace", "123x\x7f" "4", "1234", "1234"},
    {"DeleteKey", "x1234\x1b[H\x1b[3~", "1234", "1234"},
    {"CtrlDDeletesUnderTheCursor", "1x23" + kLeft + kLeft + kLeft + "\x04", "123", "123"},
};

void PrintTo(const EditCase& c, std::ostream* out) { *out << c.name; }

class EditKeys : public AtThePrompt, public testing::WithParamInterface<EditCase> {};

TEST_P(EditKeys, TheEditedLineIsEvaluated) {
    SKIP_WITHOUT_EDITOR();
    Start();
    Enter(GetParam().keys);
    EXPECT_NE(program_->PlainOutput().find(Evaluated(GetParam().line, GetParam().value)), std::string::npos)
        << program_->PlainOutput();
    Quit();
}

INSTANTIATE_TEST_SUITE_P(Keys, EditKeys, testing::ValuesIn(kEditCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AtThePrompt, UpArrowBringsBackThePreviousLine) {
    SKIP_WITHOUT_EDITOR();
    Start();
    Enter("2p10");
    Enter("7");
    std::size_t here = Here();
    Enter("\x1b[A\x1b[A");  // two lines back: 2p10
    EXPECT_NE(Since(here).find(Evaluated("2^10", "1024")), std::string::npos)
        << Since(here);
    here = Here();
    // History now 2p10, 7, 2p10: back three, forward one is 7; a 0 typed after it.
    Enter("\x1b[A\x1b[A\x1b[A\x1b[B" "0");
    EXPECT_NE(Since(here).find(Evaluated("70", "70")), std::string::npos)
        << Since(here);
    Quit();
}

// The echo file receives the line as it was finally typed, not the keys.
TEST_F(AtThePrompt, EchoFileHoldsTheEditedLine) {
    SKIP_WITHOUT_EDITOR();
    Start();
    Type("e");
    Enter("12345" + kLeft + kLeft + "9");
    Type("e");
    Quit();
    std::string echo = ReadFile(directory_ / "Vexolan.Out");
    EXPECT_NE(echo.find("? 123945\n\n"), std::string::npos) << echo;
    EXPECT_NE(echo.find(Evaluated("123945", "1,23945")), std::string::npos) << echo;
    EXPECT_EQ(echo.find('\x1b'), std::string::npos) << "no key sequence in the file";
}

TEST_F(AtThePrompt, HistoryFileHoldsTheLinesAfterQ) {
    SKIP_WITHOUT_EDITOR();
    Start();
    Enter("2p10");
    Type("   ");  // blank lines are not kept
    Enter("7");
    Enter("7");   // nor the same line twice running
    Type("e");
    Type("e");
    Quit();
    EXPECT_EQ(ReadFile(HistoryFile()), "2p10\n7\ne\nq\n");
    struct stat info {};
    ASSERT_EQ(stat(HistoryFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the history is the user's own";
}

TEST_F(AtThePrompt, LinesOfAnEarlierRunComeBack) {
    SKIP_WITHOUT_EDITOR();
    std::ofstream(HistoryFile()) << "2p5\n12\n";
    Start();
    Enter("\x1b[A\x1b[A");
    EXPECT_NE(program_->PlainOutput().find(Evaluated("2^5", "32")), std::string::npos) << program_->PlainOutput();
    Quit();
    EXPECT_EQ(ReadFile(HistoryFile()), "2p5\n12\n2p5\nq\n");
}

TEST_F(AtThePrompt, HistoryIsBounded) {
    SKIP_WITHOUT_EDITOR();
    {
        std::ofstream file(HistoryFile());
        for (int i = 1; i <= 1200; ++i) file << i << "\n";
    }
    Start();
    Quit();
    std::string kept = ReadFile(HistoryFile());
    EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 1000);
    EXPECT_EQ(kept.substr(0, 4), "202\n") << "the oldest lines go";
    EXPECT_EQ(kept.substr(kept.size() - 8), "\n1200\nq\n");
}

struct HomeCase {
    const char* name;
    bool unset;           // HOME not set at all
    std::string home;     // else HOME's value, relative to the test directory ("" for empty)
};

const HomeCase kHomeCases[] = {
    {"Unset", true, ""},
    {"Empty", false, ""},
    {"NotADirectory", false, "file"},
    {"Missing", false, "missing"},
};

void PrintTo(const HomeCase& c, std::ostream* out) { *out << c.name; }

class WithoutAHome : public AtThePrompt, public testing::WithParamInterface<HomeCase> {};

// Without a home that takes the file, lines are still edited and recalled
// for the run, and nothing is said about the history.
TEST_P(WithoutAHome, LinesAreStillEditedAndNothingIsSaid) {
    SKIP_WITHOUT_EDITOR();
    std::ofstream(directory_ / "file") << "not a directory\n";
    testsupport::PtyOptions options;
    if (GetParam().unset) {
        options.unset = {"HOME"};
    } else {
        std::string home = GetParam().home.empty() ? "" : (directory_ / GetParam().home).string();
        options.environment = {"HOME=" + home};
    }
    Start("xterm", options);
    Enter("12" + kLeft + "3");
    const std::size_t here = Here();
    Enter("\x1b[A");
    EXPECT_NE(Since(here).find(Evaluated("132", "132")), std::string::npos)
        << Since(here);
    Quit();
    for (const char* word : {"history", "rror", "annot"})
        EXPECT_EQ(program_->PlainOutput().find(word), std::string::npos) << word;
    EXPECT_FALSE(fs::exists(directory_ / ".vexolan_history"));
    EXPECT_FALSE(fs::exists(directory_ / "missing"));
    EXPECT_EQ(ReadFile(directory_ / "file"), "not a directory\n");
}

INSTANTIATE_TEST_SUITE_P(Homes, WithoutAHome, testing::ValuesIn(kHomeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The typed line is shown once, by the editor, and the prompt is not doubled.
TEST_F(AtThePrompt, PromptAndLineShownOnce) {
    SKIP_WITHOUT_EDITOR();
    Start();
    const std::size_t here = Here();
    Enter("2p3*0");
    std::string answer = Since(here);
    EXPECT_EQ(answer.find("2p3*0\n\nT = "), 0u) << answer;
    EXPECT_EQ(program_->PlainOutput().find("? ? "), std::string::npos) << program_->PlainOutput();
    Quit();
}

// Signals that end the program while a line is being edited (the terminal in
// the editor's mode) put the terminal's settings back.
struct SignalCase {
    const char* name;
    std::string keys;  // typed after the partial line; empty: send `signal`
    int signal;
};

const SignalCase kSignalCases[] = {
    {"CtrlBackslash", "\x1c", SIGQUIT},
    {"Terminate", "", SIGTERM},
    {"HangUp", "", SIGHUP},
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class SignalWhileEditing : public AtThePrompt, public testing::WithParamInterface<SignalCase> {};

TEST_P(SignalWhileEditing, TerminalSettingsAsBefore) {
    Start();
    program_->Write("123" + kLeft);
    program_->ReadFor(200ms);
    if (GetParam().keys.empty())
        program_->Signal(GetParam().signal);
    else
        program_->Write(GetParam().keys);
    auto status = program_->WaitExit(kPatience);
    ASSERT_TRUE(status.has_value()) << program_->PlainOutput();
    EXPECT_TRUE(status->signaled);
    EXPECT_EQ(status->signal, GetParam().signal);
    ExpectSettingsAsBefore();
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalWhileEditing, testing::ValuesIn(kSignalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Ctrl-C while a line is edited discards the line; the session goes on, and
// the terminal is left as it was.
TEST_F(AtThePrompt, CtrlCDiscardsTheLineBeingEdited) {
    Start();
    program_->Write("123" + kLeft);
    ASSERT_TRUE(program_->WaitFor("123", kPatience)) << program_->PlainOutput();
    program_->ReadFor(200ms);
    program_->Write("\x03");
    // Taken: the line editor draws the prompt anew; the terminal's own line
    // input echoes the key.
    ASSERT_TRUE(program_->WaitFor(kEditorBuiltIn ? "? " : "^C", kPatience)) << program_->PlainOutput();
    program_->ReadFor(200ms);
    program_->Write("45\r");
    ASSERT_TRUE(program_->WaitFor("= 45", kPatience)) << program_->PlainOutput();
    ASSERT_TRUE(program_->WaitFor("End of factoring", kPatience)) << program_->PlainOutput();
    WaitForPrompt();
    Quit();
}

// A change of the window's size while a line is typed, or while a number is
// factored, loses nothing: the line typed around it is the line read.
TEST_F(AtThePrompt, WindowResizedWhileTyping) {
    Start();
    program_->Write("12");
    program_->ReadFor(100ms);
    winsize size{};
    size.ws_row = 30;
    size.ws_col = 40;
    ASSERT_EQ(ioctl(program_->MasterFd(), TIOCSWINSZ, &size), 0);  // the program gets SIGWINCH
    program_->ReadFor(100ms);
    program_->Signal(SIGWINCH);
    program_->ReadFor(100ms);
    Enter("3");
    EXPECT_NE(program_->PlainOutput().find(Evaluated("123", "123")), std::string::npos) << program_->PlainOutput();
    program_->Write("-10p300\r");
    ASSERT_TRUE(program_->WaitFor("N= 99999,", kPatience)) << program_->PlainOutput();
    program_->Signal(SIGWINCH);
    program_->Write("\x1b");
    ASSERT_TRUE(program_->WaitFor("*** INTERRUPT:  To Continue Press RETURN Key;", kPatience));
    program_->Write("\x1b");
    ASSERT_TRUE(program_->WaitFor("End of factoring", kPatience)) << program_->PlainOutput();
    WaitForPrompt();
    Quit();
}

TEST_F(AtThePrompt, EndOfInputOnAnEmptyLineQuits) {
    Start();
    program_->Write("\x04");
    auto status = program_->WaitExit(kPatience);
    ASSERT_TRUE(status.has_value()) << program_->PlainOutput();
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0);
    ExpectSettingsAsBefore();
}

// A computation between two lines switches to key mode and back; the next
// line is edited again, and ESC during the computation still interrupts.
TEST_F(AtThePrompt, EditingAgainAfterAnInterruptedComputation) {
    Start();
    program_->Write("-10p300\r");
    ASSERT_TRUE(program_->WaitFor("N= 99999,", kPatience)) << program_->PlainOutput();
    program_->Write("\x1b");
    ASSERT_TRUE(program_->WaitFor("*** INTERRUPT:  To Continue Press RETURN Key;", kPatience));
    program_->Write("\x1b");
    ASSERT_TRUE(program_->WaitFor("End of factoring", kPatience)) << program_->PlainOutput();
    WaitForPrompt();
    const std::size_t here = Here();
    Enter(kEditorBuiltIn ? "46" + kLeft + "5" : "456");
    EXPECT_NE(Since(here).find(Evaluated("456", "456")), std::string::npos)
        << Since(here);
    Quit();
}

// Where no editor serves, the terminal's own line input reads the line: its
// erase key works, the arrow keys' bytes stay in the line, and no history
// file is written.
struct PlainCase {
    const char* name;
    std::string term;
    bool needsNoEditor;  // only where the build has none
};

const PlainCase kPlainCases[] = {
    {"DumbTerminal", "dumb", false},
    {"NoEditorBuilt", "xterm", true},
};

void PrintTo(const PlainCase& c, std::ostream* out) { *out << c.name; }

class WithoutAnEditor : public AtThePrompt, public testing::WithParamInterface<PlainCase> {};

TEST_P(WithoutAnEditor, TheTerminalsOwnLineInputServes) {
    if (GetParam().needsNoEditor && kEditorBuiltIn) GTEST_SKIP() << "built with the line editor";
    Start(GetParam().term);
    Enter("12x\x7f" "3");
    EXPECT_NE(program_->PlainOutput().find(Evaluated("123", "123")), std::string::npos) << program_->PlainOutput();
    const std::size_t here = Here();
    Type("4" + kLeft + "5");
    EXPECT_NE(Since(here).find("?Reenter"), std::string::npos) << Since(here);
    Quit();
    EXPECT_FALSE(fs::exists(HistoryFile()));
}

INSTANTIATE_TEST_SUITE_P(Terminals, WithoutAnEditor, testing::ValuesIn(kPlainCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
