// The program between pipes and files, as a batch run meets it: every
// completed line is out before the program can be stopped; an output that
// takes nothing ends the run with a word on standard error; long lines are
// taken whole up to the limit and refused beyond it, in bounded memory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>

#include "tests/support/run_program.h"

namespace {

using testsupport::MaskVarying;
using testsupport::RunOptions;
using testsupport::RunProgram;
using testsupport::SplitAtPrompts;

// A run stopped while it works on a hard number has already handed out every
// line it completed: the typed line, its value and the factors found so far.
// Stopped by a signal that the program guards (TERM, the stop of `timeout`)
// and by one it cannot (KILL).
TEST(StoppedRun, CompletedLinesAreOut) {
    for (int stop : {SIGTERM, SIGKILL}) {
        RunOptions options;
        options.signalWhenSeen = "5 ^ 1\n";
        options.signalToSend = stop;
        options.timeout = std::chrono::seconds(20);
        auto run = RunProgram("2p10\n3*5*(2p256+1)\n", options);
        ASSERT_TRUE(run.signalSent) << "signal " << stop << ", the output so far:\n" << run.out;
        EXPECT_TRUE(run.signaled);
        EXPECT_EQ(run.signal, stop);
        std::string out = MaskVarying(run.out);
        EXPECT_NE(out.find("? 3*5*(2p256+1)\n\nT = 0.00  DT = 0.00 sec.  Get ready\n3*5*(2^256+1)\n= "),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("\n1\n3 ^ 1\n5 ^ 1\n"), std::string::npos) << out;
    }
}

// Standard output that takes nothing: the run stops at once with a word on
// standard error and exit status 1, instead of reading on and ending with 0.
TEST(UnwritableOutput, EndsWithMessageAndStatus1) {
    const char* inputs[] = {"2p10\n7\nq\n", "q\n", ""};
    for (const char* input : inputs) {
        RunOptions options;
        options.stdoutPath = "/dev/full";
        auto run = RunProgram(input, options);
        ASSERT_TRUE(run.exited) << testing::PrintToString(input);
        EXPECT_EQ(run.exitCode, 1) << testing::PrintToString(input);
        EXPECT_EQ(run.err, "vexolan: cannot write to standard output: No space left on device\n")
            << testing::PrintToString(input);
    }
}

// The echo file fills up in the middle of a run (a file size limit stands in
// for the full disk): the echo is closed with a line on the screen, and the
// lines typed after it are evaluated as usual -- none goes missing.
TEST(FullEchoFile, NextLinesAreEvaluated) {
    RunOptions options;
    options.limits = {{RLIMIT_FSIZE, 2000}};
    options.ignoredSignals = {SIGXFSZ};
    auto run = RunProgram("E\n2p10000\n7\n11\nq\n", options);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.exitCode, 0);
    auto parts = SplitAtPrompts(MaskVarying(run.out));
    ASSERT_EQ(parts.size(), 6u) << MaskVarying(run.out);
    EXPECT_EQ(parts[1], "E\nWill create and write file: Vexolan.Out\n");
    EXPECT_NE(parts[2].find("\nCannot write to file: Vexolan.Out, echo closed\n"), std::string::npos)
        << parts[2];
    EXPECT_NE(parts[3].find("7\n\nT = 0.00  DT = 0.00 sec.  Get ready\n7\n= 7\n"), std::string::npos)
        << parts[3];
    EXPECT_NE(parts[4].find("11\n\nT = 0.00  DT = 0.00 sec.  Get ready\n11\n= 11\n"), std::string::npos)
        << parts[4];
    EXPECT_EQ(parts[5], "q\n");
    EXPECT_TRUE(run.echoExists);
    EXPECT_LE(run.echo.size(), 2000u);
}

}  // namespace
