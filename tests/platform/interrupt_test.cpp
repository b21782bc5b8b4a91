// The keyboard poll with its interrupt dialogue, the clock and the timing line,
// driven by the scripted keyboard and clock and seen through two captured
// channels (the screen and an echo file).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "arith/channels.h"
#include "arith/interrupt.h"
#include "arith/number.h"
#include "platform/channel.h"
#include "platform/clock.h"
#include "platform/keyboard.h"

namespace {

using platform::ScriptKeys;
using platform::TimeOfDay;

// This must stay above kPollCases: both are initialised at start-up in the order they are defined,
// and the table's rows append the line for each answer to this text.
const std::string kDialogue =
    "*** INTERRUPT:  To Continue Press RETURN Key;\n"
    "To Abort Computation Press ESCAPE Key;\n"
    "To Set SoftAbort Flag Press SPACE Bar.\n"
    "\n";

// Both channels capture; the flags start as after start-up.
class OperatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The channels are globals shared with the code under test. They are saved because they
        // will point at members of this fixture, which is gone after the test.
        savedChannels_[0] = OutChannels[0];
        savedChannels_[1] = OutChannels[1];
        savedLast_ = OutLast;
        OutChannels[0] = &screen_;
        OutChannels[1] = &file_;
        // OutLast is the index of the last channel written to: 1 reaches the screen and the echo
        // file, 0 the screen alone.
        OutLast = 1;
        KeyHit = MPAborted = SoftAbort = false;
        platform::UseScriptedKeyboard();
    }
    void TearDown() override {
        platform::UseRealKeyboard();
        platform::UseRealClock();
        OutChannels[0] = savedChannels_[0];
        OutChannels[1] = savedChannels_[1];
        OutLast = savedLast_;
        KeyHit = MPAborted = SoftAbort = false;
        TimeDiagOn = false;
    }
    // What both channels received; they must agree line for line.
    std::string Both() {
        // Take empties the channels, so each call to Both returns only what was written since the
        // one before.
        std::string screen = screen_.Take();
        std::string file = file_.Take();
        EXPECT_EQ(screen, file) << "the echo file must get every line the screen gets";
        return screen;
    }

    platform::StringChannel screen_{true};
    platform::StringChannel file_{false};
    platform::Channel* savedChannels_[2] = {nullptr, nullptr};
    int savedLast_ = 0;
};

// Keys that arrive together. An afterPolls of 0 means they are waiting at the first poll; a count
// of 3 means three polls find nothing and the fourth finds the keys.
struct KeyEvent {
    std::string keys;
    long afterPolls;
};

// One row: the keys, the abort flag before the poll, and the output and three flags expected after
// it. The last key drained decides: "xy" and then Esc opens the dialogue, while Esc and then "x"
// only raises keyHit. Once the computation is aborted, Esc is treated like other keys.
struct PollCase {
    const char* name;
    std::vector<KeyEvent> script;
    bool abortedBefore;
    std::string output;
    bool keyHit, aborted, softAbort;
};

// One CheckKeyboard with the keys scripted: the keys waiting at once are
// drained by the poll; later ones answer the dialogue.
const PollCase kPollCases[] = {
    {"NoKeyWaiting", {}, false, "", false, false, false},
    {"TwoKeysDrainedQuietly", {{"ab", 0}}, false, "", true, false, false},
    {"EscThenOtherKeyCountsTheLast", {{"\x1bx", 0}}, false, "", true, false, false},
    {"EscContinueAfterIgnoredKey", {{"\x1b", 0}, {"q\r", 1000}}, false,
     kDialogue + "Continuing...\n\n", false, false, false},
    {"EscAbort", {{"\x1b", 0}, {"\x1b", 1000}}, false,
     kDialogue + "Computation aborted by operator!\n\n", false, true, false},
    {"EscSoftAbort", {{"\x1b", 0}, {" ", 1000}}, false,
     kDialogue + "SoftAbort flag set by operator!\n\n", false, false, true},
    {"OtherKeysIgnoredUntilAnAnswer", {{"\x1b", 0}, {"ab\t\x1b", 1000}}, false,
     kDialogue + "Computation aborted by operator!\n\n", false, true, false},
    {"LastKeyEscAfterOthersOpensDialogue", {{"xy\x1b", 0}, {" ", 1000}}, false,
     kDialogue + "SoftAbort flag set by operator!\n\n", false, false, true},
    {"EscWhileAbortedOnlyRaisesKeyHit", {{"\x1b", 0}, {"\x1b", 1000}}, true, "", true, true,
     false},
    {"NonEscWhileAborted", {{"z", 0}}, true, "", true, true, false},
};

// gtest finds this overload by argument-dependent lookup and prints the row's name instead of a
// dump of its bytes.
void PrintTo(const PollCase& c, std::ostream* os) { *os << c.name; }

// OperatorTest is already a gtest Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class CheckKeyboardCases : public OperatorTest,
                           public ::testing::WithParamInterface<PollCase> {};

TEST_P(CheckKeyboardCases, FlagsAndLines) {
    const PollCase& c = GetParam();
    for (const auto& e : c.script) ScriptKeys(e.keys, e.afterPolls);
    // SetUp has cleared the flag, so the row's value has to be set here, before the only poll.
    MPAborted = c.abortedBefore;
    CheckKeyboard();
    EXPECT_EQ(Both(), c.output);
    EXPECT_EQ(KeyHit, c.keyHit);
    EXPECT_EQ(MPAborted, c.aborted);
    EXPECT_EQ(SoftAbort, c.softAbort);
}

// The row names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Poll, CheckKeyboardCases, ::testing::ValuesIn(kPollCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(OperatorTest, DrainedKeysAreGoneForTheNextPoll) {
    ScriptKeys("abc", 0);
    CheckKeyboard();
    EXPECT_TRUE(KeyHit);
    KeyHit = false;  // the loop printed its progress line
    // The first poll must have taken all three keys. Had it taken only "a", the "b" left behind
    // would raise KeyHit again here.
    CheckKeyboard();
    EXPECT_FALSE(KeyHit);
    EXPECT_EQ(Both(), "");
}

TEST_F(OperatorTest, KeyArrivesAfterItsPolls) {
    ScriptKeys("k", 3);
    for (int poll = 0; poll < 3; ++poll) {
        CheckKeyboard();
        EXPECT_FALSE(KeyHit) << "poll " << poll;
    }
    CheckKeyboard();
    EXPECT_TRUE(KeyHit);
}

TEST_F(OperatorTest, SecondEscAfterAbortOpensNoDialogue) {
    ScriptKeys("\x1b", 0);
    // The first Esc opens the dialogue within the poll below, and this later one answers it with
    // an abort.
    ScriptKeys("\x1b", 1000);
    CheckKeyboard();
    ASSERT_TRUE(MPAborted);
    // Called only to throw away the dialogue text, so that the next Both shows what the second
    // poll wrote.
    Both();
    ScriptKeys("\x1b", 0);
    CheckKeyboard();
    EXPECT_EQ(Both(), "");
    EXPECT_TRUE(KeyHit);
    EXPECT_TRUE(MPAborted);
}

TEST_F(OperatorTest, ScreenOnlyWhenEchoOff) {
    OutLast = 0;
    ScriptKeys("\x1b", 0);
    ScriptKeys("\r", 1000);
    CheckKeyboard();
    // The channels are taken one by one because Both expects them to be equal, and here they must
    // differ.
    EXPECT_EQ(screen_.Take(), kDialogue + "Continuing...\n\n");
    EXPECT_EQ(file_.Take(), "");
}

// --- the clock ---

class ClockTest : public OperatorTest {
protected:
    // The base SetUp runs first, and its TearDown puts the real clock back. The day count and last
    // reading are globals, so they are reset to keep the tests independent of their order.
    void SetUp() override {
        OperatorTest::SetUp();
        platform::UseScriptedClock();
        ClockDays = 0;
        // A time of day is at most 86399.99 seconds, so the first reading is always behind this
        // value and is taken as a new day. That is why a run starts at day 1 and not 0.
        ClockLast = 86400.0;
    }
};

TEST_F(ClockTest, FirstReadingOfARunCountsOneDay) {
    platform::ScriptTime({10, 0, 0, 0});
    ClockStartUp();
    EXPECT_EQ(ClockDays, 1);
    // One counted day is 86400 seconds and ten o'clock is 36000, so the run starts at 122400.
    EXPECT_DOUBLE_EQ(StartTime, 86400.0 + 36000.0);
    EXPECT_EQ(PrevTime, StartTime);
    EXPECT_EQ(NowTime, StartTime);
}

// Two successive readings, the seconds that must lie between them, and the days the second one
// adds. The last figure of a time is hundredths: {23, 59, 59, 90} is 86399.90 seconds, and 0.10 on
// the next day is 0.20 later.
struct MidnightCase {
    const char* name;
    TimeOfDay before, after;
    double advance;
    int daysCounted;
};

// The equal pair fixes the edge of the rule: only a reading strictly before the last one means
// that midnight has passed.
const MidnightCase kMidnightCases[] = {
    {"AcrossMidnight", {23, 59, 59, 90}, {0, 0, 0, 10}, 0.20, 1},
    {"WithinTheDay", {12, 0, 0, 0}, {12, 0, 1, 50}, 1.50, 0},
    {"EqualReadingCountsNoDay", {8, 30, 15, 25}, {8, 30, 15, 25}, 0.0, 0},
    {"JustBeforeMidnightToJustAfter", {23, 59, 59, 99}, {0, 0, 0, 0}, 0.01, 1},
};

void PrintTo(const MidnightCase& c, std::ostream* os) { *os << c.name; }

class MidnightCases : public ClockTest, public ::testing::WithParamInterface<MidnightCase> {};

TEST_P(MidnightCases, Advance) {
    const MidnightCase& c = GetParam();
    platform::ScriptTime(c.before);
    platform::ScriptTime(c.after);
    double first = ClockSeconds();
    // Taken after the first reading, because that one already counts the run's first day; only the
    // day added by the second reading is of interest.
    int daysBefore = ClockDays;
    double second = ClockSeconds();
    EXPECT_NEAR(second - first, c.advance, 1e-6);
    EXPECT_EQ(ClockDays - daysBefore, c.daysCounted);
    EXPECT_EQ(ClockLast, second);
}

INSTANTIATE_TEST_SUITE_P(Clock, MidnightCases, ::testing::ValuesIn(kMidnightCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every hundredth of a day, as the first reading of a run (which counts one
// day) and again within the same hundredth: the two readings must be equal,
// or the midnight rule would count a day that never passed. The reading one
// hundredth later must be 0.01 seconds on, with no day counted.
TEST_F(ClockTest, EqualTimesOfDayReadEqualAllDayLong) {
    // This comes to 8,640,000 hundredths, numbered from 0.
    constexpr long kHundredthsPerDay = 24L * 60 * 60 * 100;
    // Splits a count of hundredths since midnight into clock fields. The last one, 8,639,999,
    // gives 99 hundredths, 59 seconds, 59 minutes and 23 hours.
    auto timeOf = [](long hundredths) {
        TimeOfDay t;
        t.hundredths = static_cast<int>(hundredths % 100);
        t.seconds = static_cast<int>(hundredths / 100 % 60);
        t.minutes = static_cast<int>(hundredths / 6000 % 60);
        t.hours = static_cast<int>(hundredths / 360000);
        return t;
    };
    // Failures are counted and checked after the loop, so a broken rule gives at most three
    // messages and not one for every hundredth.
    long dayCounted = 0, unequal = 0, wrongStep = 0;
    long firstBad = -1;
    for (long h = 0; h < kHundredthsPerDay; ++h) {
        platform::UseScriptedClock();
        platform::ScriptTime(timeOf(h));
        platform::ScriptTime(timeOf(h));
        // The third reading is left out in the last round, where it would be hour 24, which is no
        // time of day. The matching test further down keeps the readings queued equal to the
        // readings taken.
        if (h + 1 < kHundredthsPerDay) platform::ScriptTime(timeOf(h + 1));
        ClockLast = 86400.0;
        ClockDays = 0;
        ClockStartUp();
        double again = ClockSeconds();
        bool bad = false;
        if (ClockDays != 1) { ++dayCounted; bad = true; }
        // The comparison is exact on purpose. If the same time gave a value smaller by one last
        // bit, it would look like a clock that had gone back past midnight.
        if (again != StartTime) { ++unequal; bad = true; }
        if (h + 1 < kHundredthsPerDay) {
            double later = ClockSeconds();
            if (ClockDays != 1 || std::abs(later - again - 0.01) > 1e-6) { ++wrongStep; bad = true; }
        }
        // Since h only rises, this keeps the lowest bad hundredth. It is shared by the three
        // counters, so it may belong to a different kind of failure than the message that prints
        // it.
        if (bad && firstBad < 0) firstBad = h;
    }
    EXPECT_EQ(dayCounted, 0) << "first at hundredth " << firstBad;
    EXPECT_EQ(unequal, 0) << "first at hundredth " << firstBad;
    EXPECT_EQ(wrongStep, 0) << "first at hundredth " << firstBad;
}

TEST_F(ClockTest, RealClockAdvancesAndStaysWithinADay) {
    platform::UseRealClock();
    TimeOfDay t = platform::ReadTimeOfDay();
    EXPECT_GE(t.hours, 0);
    EXPECT_LT(t.hours, 24);
    EXPECT_LT(t.minutes, 60);
    EXPECT_LT(t.seconds, 60);
    EXPECT_LT(t.hundredths, 100);
    double a = ClockSeconds();
    double b = ClockSeconds();
    // Both readings can fall within the same hundredth, so equal values are allowed.
    EXPECT_GE(b, a);
}

TEST_F(ClockTest, ReportTimeLineOnEveryChannel) {
    platform::ScriptTime({10, 0, 0, 0});
    ClockStartUp();
    TimeDiagOn = true;
    // T is counted from StartTime and DT from the previous timing line. The first line therefore
    // shows 12.50 twice, and the second, a quarter of a second later, shows 12.75 and 0.25.
    platform::ScriptTime({10, 0, 12, 50});
    ReportTime("Start");
    platform::ScriptTime({10, 0, 12, 75});
    ReportTime("End of factoring");
    EXPECT_EQ(Both(),
              "T = 12.50  DT = 12.50 sec.  Start\n"
              "T = 12.75  DT = 0.25 sec.  End of factoring\n");
}

TEST_F(ClockTest, TimingLineFiguresHaveNoLeadingBlanks) {
    platform::ScriptTime({0, 0, 0, 0});
    ClockStartUp();
    platform::ScriptTime({2, 46, 40, 5});  // 10,000.05 seconds later
    WriteTimingLine("Big");
    EXPECT_EQ(Both(), "T = 10000.05  DT = 10000.05 sec.  Big\n");
}

TEST_F(ClockTest, ReportTimeOffPrintsNothingAndReadsNoClock) {
    platform::ScriptTime({10, 0, 0, 0});
    ClockStartUp();
    double prev = PrevTime, now = NowTime;
    TimeDiagOn = false;
    // This reading is queued but must not be taken while the switch is off. The last check picks
    // it up, and eleven o'clock less ten o'clock gives the 3600 seconds.
    platform::ScriptTime({11, 0, 0, 0});
    ReportTime("Start");
    EXPECT_EQ(Both(), "");
    EXPECT_EQ(PrevTime, prev);
    EXPECT_EQ(NowTime, now);
    // The reading queued for it is still there for the next one.
    EXPECT_DOUBLE_EQ(ClockSeconds() - StartTime, 3600.0);
}

// The TimeDiagOn switch is honoured by ReportTime alone; a direct call to WriteTimingLine prints
// whatever its state.
TEST_F(ClockTest, WriteTimingLineIgnoresTheSwitch) {
    platform::ScriptTime({10, 0, 0, 0});
    ClockStartUp();
    TimeDiagOn = false;
    platform::ScriptTime({10, 0, 0, 5});
    WriteTimingLine("Enter FactorN");
    EXPECT_EQ(Both(), "T = 0.05  DT = 0.05 sec.  Enter FactorN\n");
}

}  // namespace
