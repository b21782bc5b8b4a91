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

}  // namespace
