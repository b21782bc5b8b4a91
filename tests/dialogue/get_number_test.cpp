// GetNumber in the process, with scripted keyboard lines and the screen
// captured: what the commands switch, the start divisor that a line leaves
// behind, a screen that takes nothing (the run ends with a word on standard
// error), and the echo file that fails in mid-session and is closed with a
// word on the screen, after which the dialogue goes on with the next line.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>

#include "arith/arith.h"
#include "dialogue/command.h"
#include "dialogue/state.h"
#include "expr/typed.h"
#include "platform/channel.h"
#include "platform/console.h"

namespace {

namespace fs = std::filesystem;

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A screen whose writes fail while `failing` is set, as a closed terminal's would.
class FailingScreen final : public platform::Channel {
public:
    void Write(std::string_view text) override {
        if (failing) {
            ioError = true;
            failing = false;
            return;
        }
        text_.append(text);
    }
    bool IsScreen() const override { return true; }
    bool failing = false;
    std::string text_;
};

class GetNumberTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        MPStartUp();
        StartUp();
    }
    static void TearDownTestSuite() {
        ReleaseNumbers();
        platform::UseRealLines();
    }
    void SetUp() override {
        OutChannels[0] = &screen;
        OutChannels[1] = nullptr;
        OutLast = 0;
        Diag = ForceMoreDiv = ForceSieve = FindUp = false;
    }
    void TearDown() override {
        OutChannels[0] = &platform::Screen();
        OutChannels[1] = nullptr;
        OutLast = 0;
        EchoFile.Close();
    }
    // Runs GetNumber on the scripted lines; returns the value it accepted.
    std::string Accept(const std::string& lines) {
        platform::UseScriptedLines(lines);
        GetNumber(*N, "prompt");
        platform::StringChannel text;
        N->WriteDecimal(text);
        return text.Text();
    }
    FailingScreen screen;
};

struct SwitchCase {
    const char* lines;
    bool diag, moreDiv, sieve, findUp;
};

void PrintTo(const SwitchCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.lines)); }

class CommandSwitches : public GetNumberTest, public testing::WithParamInterface<SwitchCase> {};

TEST_P(CommandSwitches, SetWhatTheyName) {
    const SwitchCase& c = GetParam();
    EXPECT_EQ(Accept(std::string(c.lines) + "\n5\n"), "5");
    EXPECT_EQ(Diag, c.diag);
    EXPECT_EQ(ForceMoreDiv, c.moreDiv);
    EXPECT_EQ(ForceSieve, c.sieve);
    EXPECT_EQ(FindUp, c.findUp);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CommandSwitches,
    testing::Values(SwitchCase{"d", true, false, false, false},
                    SwitchCase{"   D", true, false, false, false},
                    SwitchCase{"D ", false, false, false, false},  // rejected, not a command
                    SwitchCase{"d\nm\nn", false, false, false, false},
                    SwitchCase{"m", false, true, false, false},
                    SwitchCase{"s\nM", false, true, false, false},
                    SwitchCase{"m\ns", false, false, true, false},
                    SwitchCase{"S\nd", true, false, true, false},
                    SwitchCase{"t", false, false, false, true},
                    SwitchCase{"t\nT", false, false, false, false}),
    [](const testing::TestParamInfo<SwitchCase>& info) {
        std::string name = std::to_string(info.index) + "_";
        for (const char* c = info.param.lines; *c != '\0'; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

TEST_F(GetNumberTest, StartDivisorComesFromTheAcceptedLineOnly) {
    EXPECT_EQ(Accept("1234s12\n"), "1234");
    EXPECT_TRUE(StartDivisor->EqualsSmall(12));
    EXPECT_EQ(LastLine, "1234S12");
    // A rejected line's S does not survive the next attempt.
    EXPECT_EQ(Accept("5s99-\n7\n"), "7");
    EXPECT_TRUE(StartDivisor->EqualsSmall(2));
    EXPECT_EQ(LastLine, "7");
}

// A screen that takes nothing ends the run before the next line is read:
// a word on standard error and exit status 1.
TEST_F(GetNumberTest, ScreenErrorEndsTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            screen.failing = true;  // the first write of the prompt fails
            Accept("5\n6\n");
        },
        testing::ExitedWithCode(1), "^vexolan: cannot write to standard output\n$");
}

// An echo file that stops taking lines (here: the file size limit, as a full
// disk would) is closed at the next prompt with a line on the screen, and
// the line typed next is evaluated as usual.
TEST_F(GetNumberTest, EchoFileThatFailsIsClosed) {
    std::string pattern = (fs::temp_directory_path() / "vexolan-unit-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    fs::path before = fs::current_path();
    fs::current_path(pattern);
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    rlimit oldLimit{};
    getrlimit(RLIMIT_FSIZE, &oldLimit);
    rlimit small = oldLimit;
    small.rlim_cur = 60;  // the first line of the evaluation passes it
    setrlimit(RLIMIT_FSIZE, &small);

    EXPECT_EQ(Accept("e\n0\n"), "0");
    EXPECT_NE(screen.text_.find("Will create and write file: Vexolan.Out"), std::string::npos);
    EXPECT_EQ(OutLast, 1);
    screen.text_.clear();
    EXPECT_EQ(Accept("5\n6\n"), "5");
    EXPECT_EQ(OutLast, 0);
    EXPECT_EQ(screen.text_.find("Cannot write to file: Vexolan.Out, echo closed\n"), 0u) << screen.text_;
    EXPECT_EQ(Count(screen.text_, "Get ready"), 1u) << screen.text_;

    setrlimit(RLIMIT_FSIZE, &oldLimit);
    sigaction(SIGXFSZ, &old, nullptr);
    fs::current_path(before);
    fs::remove_all(pattern);
}

TEST_F(GetNumberTest, ValueLineAndInexactNote) {
    EXPECT_EQ(Accept("7/2\n"), "3");
    EXPECT_NE(screen.text_.find("7/2\nOne of your divides did not divide evenly\n= 3\n"), std::string::npos)
        << screen.text_;
    EXPECT_TRUE(NotExact);
    screen.text_.clear();
    EXPECT_EQ(Accept("8/2\n"), "4");
    EXPECT_FALSE(NotExact);
    EXPECT_EQ(screen.text_.find("divides"), std::string::npos);
}

// The prompt and the front ends without a dialogue (the command line, the
// library) accept an expression by one rule: what the prompt takes,
// EvaluateTyped takes with the same value; what the prompt refuses with a
// message and "?Reenter", EvaluateTyped refuses with that message.
struct AcceptanceCase {
    const char* typed;
    const char* value;  // nullptr: refused
};

void PrintTo(const AcceptanceCase& c, std::ostream* os) { *os << c.typed; }

class OneRuleOfAcceptance : public GetNumberTest, public testing::WithParamInterface<AcceptanceCase> {};

TEST_P(OneRuleOfAcceptance, ThePromptAndEvaluateTypedAgree) {
    const AcceptanceCase& c = GetParam();
    const std::string prompt = Accept(std::string(c.typed) + "\n11\n");
    const std::string shown = screen.text_;
    MPInt value(kWorkCapacity), start(kWorkCapacity);
    const std::optional<std::string> refusal = EvaluateTyped(c.typed, value, start);
    if (c.value != nullptr) {
        EXPECT_EQ(prompt, c.value) << shown;
        ASSERT_FALSE(refusal.has_value()) << *refusal;
        platform::StringChannel text;
        value.WriteDecimal(text);
        EXPECT_EQ(text.Text(), c.value);
        return;
    }
    EXPECT_EQ(prompt, "11") << shown;
    ASSERT_TRUE(refusal.has_value());
    EXPECT_NE(shown.find(*refusal + "\n"), std::string::npos) << shown << "\nrefusal: " << *refusal;
    EXPECT_NE(shown.find("?Reenter\n"), std::string::npos) << shown;
}

INSTANTIATE_TEST_SUITE_P(
    GetNumber, OneRuleOfAcceptance,
    testing::Values(AcceptanceCase{"2p10-1", "1023"}, AcceptanceCase{"5*(2+3)/2-3^(2!)", "3"},
                    AcceptanceCase{"9r8", "999,99999"}, AcceptanceCase{"1234s12", "1234"},
                    AcceptanceCase{"3.4=2", "14"}, AcceptanceCase{"5f", "120"},
                    AcceptanceCase{"2+", nullptr}, AcceptanceCase{"12)", nullptr},
                    AcceptanceCase{"(3", "3"}, AcceptanceCase{"1/0", nullptr},
                    AcceptanceCase{"7 8", nullptr}),
    [](const testing::TestParamInfo<AcceptanceCase>& info) { return std::to_string(info.index); });

}  // namespace
