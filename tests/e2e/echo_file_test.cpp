// The echo file Vexolan.Out through a pipe: its create / close / append cycle
// within and across runs, what it receives (the typed line as typed, the
// line as evaluated, every later line), its 65-column wrapping of numbers,
// and a file that cannot be opened, created or written.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/run_program.h"

namespace {

namespace fs = std::filesystem;
using testsupport::kMaskedPrompt;
using testsupport::MaskVarying;
using testsupport::RunOptions;
using testsupport::RunProgram;
using testsupport::SplitAtPrompts;

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A directory that outlives single runs, removed at the end of the test.
class EchoDirectory : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vexolan-echo-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::permissions(directory_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(directory_, ec);
    }
    testsupport::RunResult Run(const std::string& input) {
        RunOptions options;
        options.workingDirectory = directory_;
        auto run = RunProgram(input, options);
        EXPECT_TRUE(run.exited && run.exitCode == 0) << run.err;
        return run;
    }
    std::string directory_;
};

TEST_F(EchoDirectory, CreateCloseAppendWithinAndAcrossRuns) {
    const std::string prompt = kMaskedPrompt;
    auto first = Run("E\nE\nE\nq\n");
    auto parts = SplitAtPrompts(MaskVarying(first.out));
    ASSERT_EQ(parts.size(), 5u);
    EXPECT_EQ(parts[1], "E\nWill create and write file: Vexolan.Out\n");
    EXPECT_EQ(parts[2], "E\nClosed file: Vexolan.Out\n");
    EXPECT_EQ(parts[3], "E\nWill append to file: Vexolan.Out\n");
    const std::string afterFirst = "Will create and write file: Vexolan.Out\n" + prompt +
                                   "E\nWill append to file: Vexolan.Out\n" + prompt + "q\n";
    EXPECT_EQ(MaskVarying(first.echo), afterFirst);

    auto second = Run("e\n0\nq\n");
    EXPECT_EQ(SplitAtPrompts(MaskVarying(second.out))[1], "e\nWill append to file: Vexolan.Out\n");
    ASSERT_TRUE(second.echoExists);
    std::string echo = MaskVarying(second.echo);
    EXPECT_EQ(echo.substr(0, afterFirst.size()), afterFirst);
    EXPECT_EQ(echo.substr(afterFirst.size(), 34), "Will append to file: Vexolan.Out\n\n");
}

TEST_F(EchoDirectory, ExistingLogIsKept) {
    std::ofstream(fs::path(directory_) / "Vexolan.Out") << "an earlier log\n";
    auto run = Run("E\nq\n");
    EXPECT_EQ(SplitAtPrompts(MaskVarying(run.out))[1], "E\nWill append to file: Vexolan.Out\n");
    EXPECT_EQ(MaskVarying(run.echo), "an earlier log\nWill append to file: Vexolan.Out\n" +
                                         std::string(kMaskedPrompt) + "q\n");
}

// The file shows "? " with the line as typed, then the line as evaluated;
// the screen shows the typed line once, not twice.
TEST(EchoFile, ReceivesTypedAndEvaluatedLines) {
    auto run = RunProgram("E\n2p3*0\nE\nq\n");
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(Count(run.out, "2p3*0"), 1u);
    std::string echo = MaskVarying(run.echo);
    EXPECT_EQ(Count(echo, "? 2p3*0\n"), 1u);
    EXPECT_NE(echo.find("? 2p3*0\n\nT = 0.00  DT = 0.00 sec.  Get ready\n2^3*0\n= 0\nT = 0.00  DT = 0.00 sec.  Start\n"),
              std::string::npos)
        << echo;
    // The prime table lines stay on the screen; the closing message too.
    EXPECT_EQ(echo.find("Wait, filling"), std::string::npos);
    EXPECT_EQ(echo.find("Closed file"), std::string::npos);
    EXPECT_NE(run.out.find("Wait, filling"), std::string::npos);
}

// Numbers wrap at 65 columns in the file and never on the screen; a digit
// count that would pass the line end starts the next line.
TEST(EchoFile, NumbersWrapAt65Columns) {
    struct Case {
        const char* typed;
        const char* shown;
        const char* onScreen;
        const char* inFile;
    };
    const Case cases[] = {
        {"10p70", "10^70",
         "= 1,00000,00000,00000,00000,00000,00000,00000,00000,00000,00000,00000,00000,00000,00000 (71)\n",
         "= 1,00000,00000,00000,00000,00000,00000,00000,00000,00000,00000,000\n"
         "00,00000,00000,00000 (71)\n"},
        {"10p104", "10^104",
         "= 10000,00000,00000,00000,00000,00000,00000,00000,00000,00000,00000,00000,00000,00000,"
         "00000,00000,00000,00000,00000,00000,00000 (105)\n",
         "= 10000,00000,00000,00000,00000,00000,00000,00000,00000,00000,00000\n"
         ",00000,00000,00000,00000,00000,00000,00000,00000,00000,00000\n"
         "(105)\n"},
    };
    for (const Case& c : cases) {
        auto run = RunProgram(std::string("E\n") + c.typed + "\nq\n");
        ASSERT_TRUE(run.exited);
        const std::string before = std::string(c.shown) + "\n";
        std::string out = MaskVarying(run.out), echo = MaskVarying(run.echo);
        ASSERT_NE(out.find(before), std::string::npos);
        ASSERT_NE(echo.find(before), std::string::npos);
        EXPECT_EQ(out.substr(out.find(before) + before.size(), std::string(c.onScreen).size()), c.onScreen);
        EXPECT_EQ(echo.substr(echo.find(before) + before.size(), std::string(c.inFile).size()), c.inFile);
    }
}

const char* kCannotOpen = "Cannot open or create file: Vexolan.Out, echo stays off\n";

// A name that can be neither opened nor created: the echo stays off, the
// dialogue carries on, and a later E tries again.
TEST(EchoFile, CannotOpenNorCreate) {
    const std::function<void(const std::string&)> obstacles[] = {
        [](const std::string& dir) { fs::create_directory(fs::path(dir) / "Vexolan.Out"); },
        [](const std::string& dir) {
            fs::create_symlink("/nonexistent-vexolan-dir/log", fs::path(dir) / "Vexolan.Out");
        },
    };
    for (const auto& obstacle : obstacles) {
        RunOptions options;
        options.prepare = obstacle;
        auto run = RunProgram("E\n0\nE\nq\n", options);
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.exitCode, 0);
        auto parts = SplitAtPrompts(MaskVarying(run.out));
        ASSERT_EQ(parts.size(), 5u);
        EXPECT_EQ(parts[1], std::string("E\n") + kCannotOpen);
        EXPECT_NE(parts[2].find("= 0\n"), std::string::npos);
        EXPECT_EQ(parts[3], std::string("E\n") + kCannotOpen);
        EXPECT_FALSE(run.echoExists);
    }
}

// A directory that the program may not write into: the echo stays off. The
// super-user, whom permissions do not bind, runs the program as an
// unprivileged user, from a copy in a folder that user can reach: the build
// folder may lie in a folder closed to others (a clone under a 0700 folder),
// which is what the second case sets up on purpose.
class ReadOnlyDirectory : public testing::TestWithParam<bool> {};

TEST_P(ReadOnlyDirectory, EchoStaysOff) {
    const bool programInClosedFolder = GetParam();
    if (std::string why = testsupport::UnprivilegedRunUnavailable(); !why.empty()) GTEST_SKIP() << why;
    std::string closedFolder;
    RunOptions options;
    if (programInClosedFolder) {
        std::string pattern = (fs::temp_directory_path() / "vexolan-closed-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);  // mode 0700
        closedFolder = pattern;
        options.program = (fs::path(closedFolder) / "vexolan").string();
        fs::copy_file(testsupport::ProgramPath(), options.program);
    }
    options.dropPrivileges = true;  // permissions do not bind the super-user
    options.prepare = [](const std::string& dir) {
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                 fs::perms::others_exec);
    };
    auto run = RunProgram("E\n0\nq\n", options);
    if (!closedFolder.empty()) fs::remove_all(closedFolder);
    ASSERT_TRUE(run.exited) << run.err;
    ASSERT_EQ(run.exitCode, 0) << run.err;
    auto parts = SplitAtPrompts(MaskVarying(run.out));
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[1], std::string("E\n") + kCannotOpen);
    EXPECT_NE(parts[2].find("= 0\n"), std::string::npos);
    EXPECT_FALSE(run.echoExists);
}

INSTANTIATE_TEST_SUITE_P(EchoFile, ReadOnlyDirectory, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "ProgramInAClosedFolder" : "ProgramInTheBuildFolder";
                         });

// A file that takes nothing (a full disk): the echo closes with a line on
// the screen and the dialogue goes on; E tries again.
TEST(EchoFile, WriteErrorClosesTheEcho) {
    RunOptions options;
    options.prepare = [](const std::string& dir) {
        fs::create_symlink("/dev/full", fs::path(dir) / "Vexolan.Out");
    };
    auto run = RunProgram("E\n0\nE\nq\n", options);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.exitCode, 0);
    auto parts = SplitAtPrompts(MaskVarying(run.out));
    ASSERT_EQ(parts.size(), 5u);
    const std::string closed =
        "E\nWill append to file: Vexolan.Out\nCannot write to file: Vexolan.Out, echo closed\n";
    EXPECT_EQ(parts[1], closed);
    EXPECT_NE(parts[2].find("= 0\n"), std::string::npos) << parts[2];
    EXPECT_EQ(parts[3], closed);
    EXPECT_EQ(parts[4], "q\n");
}

}  // namespace
