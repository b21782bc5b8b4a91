// The program between pipes and files, as a batch run meets it: every
// completed line is out before the program can be stopped; an output that
// takes nothing ends the run with a word on standard error; long lines are
// taken whole up to the limit and refused beyond it, in bounded memory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <string>
#include <vector>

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

// --- long lines ---

constexpr std::size_t kLineLimit = 16384;
const char* kTooLong = "Line longer than 16384 characters, Command line discarded\n?Reenter\n";

// The "= " line that the run printed for the line typed at prompt `index`.
std::string ValueLine(const std::vector<std::string>& parts, std::size_t index) {
    if (index >= parts.size()) return "(no such prompt)";
    const std::string& part = parts[index];
    auto at = part.find("\n= ");
    if (at == std::string::npos) return "(no value)";
    return part.substr(at + 1, part.find('\n', at + 1) - at - 1);
}

std::string Digits(std::size_t count, char lead = '1') { return lead + std::string(count - 1, '0'); }

// Lines longer than the old cut at 128 characters are taken whole: a pasted
// 140-digit number is that number, and a full working number written out as
// the program writes it (10,003 digits with commas) reads back to itself.
TEST(LongLine, TakenWhole) {
    auto run = RunProgram(Digits(140) + "\nq\n");
    ASSERT_TRUE(run.exited);
    auto parts = SplitAtPrompts(MaskVarying(run.out));
    EXPECT_EQ(ValueLine(parts, 1),
              "= 10000" + [] {
                  std::string groups;
                  for (int i = 0; i < 27; ++i) groups += ",00000";
                  return groups;
              }() + " (140)");
    EXPECT_NE(parts[1].find("\n1\n2 ^ 139\n5 ^ 139\n"), std::string::npos) << parts[1];

    auto full = RunProgram("10p10002\nq\n");
    std::string value = ValueLine(SplitAtPrompts(MaskVarying(full.out)), 1);
    ASSERT_EQ(value.substr(value.size() - 8), " (10003)");
    std::string written = value.substr(2, value.size() - 10);  // digits with commas
    ASSERT_EQ(written.size(), 12003u);
    auto back = RunProgram("0*" + written + "\n" + written + "\nq\n");
    auto backParts = SplitAtPrompts(MaskVarying(back.out));
    EXPECT_EQ(ValueLine(backParts, 1), "= 0");
    EXPECT_EQ(ValueLine(backParts, 2), value);
}

// Up to the limit a line is evaluated; one byte more and it is refused with
// a word and ?Reenter, never evaluated in part, and the next line is taken
// as usual. A CR before the line end does not count.
TEST(LongLine, LimitAndRefusal) {
    struct Case {
        const char* name;
        std::string line;
        bool accepted;
    };
    const std::string commas(kLineLimit - 1, ',');  // ignored by the evaluator
    const Case cases[] = {
        {"AtTheLimit", "7" + commas, true},
        {"AtTheLimitWithCr", "7" + commas + "\r", true},
        {"OneOver", "7" + commas + ",", false},
        {"OneOverWithCr", "7" + commas + ",\r", false},
        {"DigitsOneOver", Digits(kLineLimit + 1), false},
        {"FarOver", Digits(1000000), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = RunProgram(c.line + "\n5\nq\n");
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.exitCode, 0);
        auto parts = SplitAtPrompts(MaskVarying(run.out));
        ASSERT_EQ(parts.size(), 4u);
        if (c.accepted) {
            EXPECT_EQ(ValueLine(parts, 1), "= 7");
        } else {
            // The screen shows the beginning of the line, then the refusal.
            std::string head = c.line.substr(0, 64);
            EXPECT_EQ(parts[1], head + "...\n" + kTooLong);
        }
        EXPECT_EQ(ValueLine(parts, 2), "= 5");
    }
}

// The echo file gets the refused line as the screen shows it, and the refusal.
TEST(LongLine, RefusalInTheEchoFile) {
    auto run = RunProgram("E\n" + Digits(20000) + "\nq\n");
    ASSERT_TRUE(run.echoExists);
    EXPECT_NE(MaskVarying(run.echo).find("? " + Digits(64) + "...\n" + kTooLong), std::string::npos)
        << run.echo.substr(0, 400);
}

// A line far longer than any working number is read in bounded memory: a
// line of 256 MB leaves the program's peak memory far below the line's size,
// and under an address-space limit of 200 MB it is refused like any other.
TEST(LongLine, ReadInBoundedMemory) {
    RunOptions options;
    options.timeout = std::chrono::seconds(120);
    // 256 pieces of 1 MB of nines, then the line end and two more lines.
    int piecesLeft = 0;
    options.moreInput = [&piecesLeft](std::string& next) {
        if (piecesLeft < 0) return false;
        if (piecesLeft-- > 0) {
            next.assign(1u << 20, '9');
        } else {
            next = "\n5\nq\n";
        }
        return true;
    };
    piecesLeft = 256;
    auto run = RunProgram("", options);
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.exitCode, 0);
    auto parts = SplitAtPrompts(MaskVarying(run.out));
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[1], std::string(64, '9') + "...\n" + kTooLong);
    EXPECT_EQ(ValueLine(parts, 2), "= 5");
    EXPECT_LT(run.maxResidentKb, 64 * 1024) << "peak memory in KB";

#ifndef VEXOLAN_SANITIZED  // the address sanitizer needs far more address space than 200 MB
    options.limits = {{RLIMIT_AS, 200LL << 20}};
    piecesLeft = 256;
    auto limited = RunProgram("", options);
    ASSERT_TRUE(limited.exited) << limited.err;
    EXPECT_EQ(limited.exitCode, 0) << limited.err;
    EXPECT_EQ(SplitAtPrompts(MaskVarying(limited.out)).size(), 4u);
#endif
}

}  // namespace
