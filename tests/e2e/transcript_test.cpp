// The program as a user meets it through a pipe: whole transcripts of short
// sessions, compared character for character with timing and memory figures
// masked. Each run starts in a fresh directory without Vexolan.Out.
#include <gtest/gtest.h>

#include <string>

#include "platform/cpu.h"
#include "tests/support/run_program.h"

namespace {

using testsupport::MaskVarying;
using testsupport::RunProgram;
using testsupport::WithCreditLines;

// The banner line that names the floating-point unit differs on machines
// without an x87 unit.
std::string Expected(const std::string& transcript) {
    // Credit lines are filled in first, on a copy, so the literals below can keep their
    // placeholders.
    std::string text = WithCreditLines(transcript);
    if (!platform::HasX87()) {
        const std::string x87 = "(using 80387 coprocessor)";
        // Replaces only the first occurrence, so text holding two banners would keep the second
        // one unadapted; pass each banner separately, as the help test does. The phrase must be
        // present: without it find returns npos and replace throws std::out_of_range.
        text.replace(text.find(x87), x87.size(), "(using coprocessor emulation)");
    }
    return text;
}

// Line breaks inside the raw literal count: the text starts with two newlines and ends with one. A
// continuation that opens with its own newline therefore puts an empty line between the banner and
// the first prompt.
const std::string kBanner = R"(

Vexolan - Multi-precision prime factor algorithm
Version 2.50, last revised: 1994-11-20, 1100 hours
<credit line 1>
<credit line 2>

Prime factors of Integers <= 5001 decimal digits (using 80387 coprocessor)
Some may take forever (over 300,000,000 years)

Enter Q to Quit, E to Echo screen to file: Vexolan.Out,
D for Diagnostics, S to force Sieve method, T to toggle find direction,
M to force More divide method, N for Normal
X to switch the modern methods on and off (off at start)

Can also enter numbers like 5*(2+3)/2-3^(2!)
(= => +,   . => *,   , => ignored,   P => ^,   F => !,
? => Help,   -number => find a prime)

Or enter numbers like 1234s12
to start testing 1234 at start divisor 12

Or enter numbers like 9r8,
to repeat 9, 8 times i.e. 99999999
(use ESC to interrupt if something runs too long)
)";

// Two numbers are needed to show that the prime table is filled once: the wait message follows 2
// but not 3. Its last line is the square of the last entry, 32749 * 32749 = 1072497001.
TEST(Transcript, TwoNumbersThenQuit) {
    auto run = RunProgram("2\n3\nq\n");
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.exitCode, 0);
    // The two blanks after "2^1" and "3^1" belong to the expected output; an editor that trims
    // line ends would break the comparison.
    EXPECT_EQ(MaskVarying(run.out), Expected(kBanner + R"(
Number to factor: (type Q <Enter> to Quit, MemAvail = 0)
? 2

T = 0.00  DT = 0.00 sec.  Get ready
2
= 2
Wait, filling the 3512 entry prime table

3511  32719
3512  32749
Sqr Max P = 1072497001

T = 0.00  DT = 0.00 sec.  Start

1
2 ^ 1

2
Completely factored
2^1  
= 2

T = 0.00  DT = 0.00 sec.  End of factoring

Number to factor: (type Q <Enter> to Quit, MemAvail = 0)
? 3

T = 0.00  DT = 0.00 sec.  Get ready
3
= 3
T = 0.00  DT = 0.00 sec.  Start

1
3 ^ 1

3
Completely factored
3^1  
= 3

T = 0.00  DT = 0.00 sec.  End of factoring

Number to factor: (type Q <Enter> to Quit, MemAvail = 0)
? q
)"));
    // No E was typed, so the session must leave no echo file behind.
    EXPECT_FALSE(run.echoExists);
    EXPECT_EQ(run.err, "");
}

TEST(Transcript, EchoOnNumberEchoOffThenQuit) {
    auto run = RunProgram("E\n12\nE\nq\n");
    ASSERT_TRUE(run.exited) << run.err;
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(MaskVarying(run.out), Expected(kBanner + R"(
Number to factor: (type Q <Enter> to Quit, MemAvail = 0)
? E
Will create and write file: Vexolan.Out

Number to factor: (type Q <Enter> to Quit, MemAvail = 0)
? 12

T = 0.00  DT = 0.00 sec.  Get ready
12
= 12
Wait, filling the 3512 entry prime table

3511  32719
3512  32749
Sqr Max P = 1072497001

T = 0.00  DT = 0.00 sec.  Start

1
2 ^ 2
3 ^ 1

12
Completely factored
2^2  3^1  
= 12

T = 0.00  DT = 0.00 sec.  End of factoring

Number to factor: (type Q <Enter> to Quit, MemAvail = 0)
? E
Closed file: Vexolan.Out

Number to factor: (type Q <Enter> to Quit, MemAvail = 0)
? q
)"));
    ASSERT_TRUE(run.echoExists);
    // The echo differs from the screen on purpose: it begins with the creation message, lacks the
    // table-filling lines and ends at the typed E, before the closing message. It holds no banner,
    // so it must not go through Expected.
    EXPECT_EQ(MaskVarying(run.echo), R"(Will create and write file: Vexolan.Out

Number to factor: (type Q <Enter> to Quit, MemAvail = 0)
? 12

T = 0.00  DT = 0.00 sec.  Get ready
12
= 12
T = 0.00  DT = 0.00 sec.  Start

1
2 ^ 2
3 ^ 1

12
Completely factored
2^2  3^1  
= 12

T = 0.00  DT = 0.00 sec.  End of factoring

Number to factor: (type Q <Enter> to Quit, MemAvail = 0)
? E
)");
}

// The help command shows the banner again; with the echo on, the file gets
// the banner too, followed by an empty line.
TEST(Transcript, HelpAgainWithEchoOn) {
    auto run = RunProgram("E\n?\nE\nq\n");
    ASSERT_TRUE(run.exited) << run.err;
    // Masking comes before splitting because each prompt carries a varying MemAvail figure.
    auto parts = testsupport::SplitAtPrompts(MaskVarying(run.out));
    // Four prompts, one per typed line, cut the output into five parts: the banner, then what
    // follows E, ?, E and q. A fatal check, since the indexing below relies on it.
    ASSERT_EQ(parts.size(), 5u);
    EXPECT_EQ(parts[0], Expected(kBanner));
    EXPECT_EQ(parts[2], "?\n" + Expected(kBanner));
    const std::string prompt = testsupport::kMaskedPrompt;
    EXPECT_EQ(MaskVarying(run.echo), "Will create and write file: Vexolan.Out\n" + prompt + "?\n" +
                                         Expected(kBanner) + "\n" + prompt + "E\n");
}

}  // namespace
