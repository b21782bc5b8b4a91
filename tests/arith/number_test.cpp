// Number objects: capacity and the memory budget, the short-memory fallback,
// normal form, negation, destruction, the warning routine and the unit's
// start-up values.
#include <gtest/gtest.h>

#include <vector>

#include "arith/arith.h"
#include "platform/heap.h"
#include "tests/support/channel_capture.h"
#include "tests/support/gmp_convert.h"

namespace {

using vtest::CaptureTest;

// Lowers the memory budget so that only `spare` bytes remain free; restores
// the full budget when it goes out of scope.
class ShortBudget {
public:
    // The bytes in use are worked out from the full budget, so that budget must be in force here;
    // two of these must not be nested. With 400 bytes in use and a spare of 100, the budget
    // becomes 500.
    explicit ShortBudget(std::int64_t spare) {
        const std::int64_t used = platform::kHeapBudget - platform::HeapFree();
        platform::HeapSetBudget(used + spare);
    }
    ~ShortBudget() { platform::HeapSetBudget(platform::kHeapBudget); }
};

// Requests above 16379 are cut to it, and zero or negative ones are raised to 1, so a number has
// at least one digit.
TEST(NumberObjects, CapacityIsClampedAndAccountedInTheBudget) {
    struct Case { int asked; int cap; };
    const Case cases[] = {{1, 1}, {1429, 1429}, {16379, 16379}, {20000, 16379}, {0, 1}, {-5, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        const std::int64_t before = platform::HeapFree();
        {
            MPInt x(c.asked);
            EXPECT_EQ(x.cap, c.cap);
            // Four bytes a slot: capacity 1429 takes 1430 * 4 = 5720 bytes.
            EXPECT_EQ(before - platform::HeapFree(), (c.cap + 1) * 4) << "an array of cap + 1 slots";
            EXPECT_TRUE(vtest::IsNormal(x));
            EXPECT_TRUE(x.IsZero());
            EXPECT_FALSE(x.negative);
            x.digits[x.cap] = 7;  // the slot above a full number is part of the array
        }
        EXPECT_EQ(platform::HeapFree(), before) << "the destructor gives the array back";
    }
}

// A capacity of -1 stands for "no array", both before Init and after Done. The free budget is
// compared with its starting value after each release, which would expose a leak as well as a
// double release.
TEST(NumberObjects, DoneReleasesOnceAndMarksTheNumber) {
    const std::int64_t before = platform::HeapFree();
    {
        MPInt x(100);
        x.Done();
        EXPECT_EQ(x.cap, -1);
        EXPECT_EQ(platform::HeapFree(), before);
    }  // the destructor must not release again
    EXPECT_EQ(platform::HeapFree(), before);

    MPNat n;
    EXPECT_EQ(n.cap, -1) << "no array before Init";
    n.Init(10);
    // If the first array were merely dropped, its 44 bytes would be missing from the last
    // comparison below.
    n.Init(20);  // a second Init replaces the array
    EXPECT_EQ(n.cap, 20);
    n.Done();
    EXPECT_EQ(platform::HeapFree(), before);
}

// Digits run from the lowest up, so the leading zeros are at the end of each list: {0, 7, 0}
// shrinks to length 2, while the low zeros of {0, 0, 7} count and stay.
TEST(NumberObjects, NormalizeStripsLeadingZerosAndClearsTheSignOfZero) {
    struct Case { std::vector<Digit> digits; bool negative; int len; bool negativeAfter; };
    const Case cases[] = {
        {{0, 0, 0}, true, 1, false},
        {{0, 0, 0}, false, 1, false},
        {{5, 0, 0}, true, 1, true},
        {{0, 7, 0}, true, 2, true},
        {{0, 0, 7}, false, 3, false},
    };
    for (const Case& c : cases) {
        MPInt x(5);
        for (std::size_t i = 0; i < c.digits.size(); ++i) x.digits[i] = c.digits[i];
        x.len = static_cast<std::int16_t>(c.digits.size());
        x.negative = c.negative;
        x.Normalize();
        EXPECT_EQ(x.len, c.len);
        EXPECT_EQ(x.negative, c.negativeAfter);
    }
    // A length of 0 is below the normal minimum of 1. The stale 9 in the lowest slot must not come
    // back as the value when the length is repaired.
    MPInt empty(3);
    empty.digits[0] = 9;
    empty.len = 0;
    empty.negative = true;
    empty.Normalize();
    EXPECT_TRUE(empty.IsZero());
    EXPECT_FALSE(empty.negative);
}

TEST(NumberObjects, NegateFlipsTheSignOfNonZeroOnly) {
    MPInt x(3);
    x.Negate();
    EXPECT_FALSE(x.negative) << "zero stays non-negative";
    x.SetSmall(5);
    x.Negate();
    EXPECT_TRUE(x.negative);
    x.Negate();
    EXPECT_FALSE(x.negative);
    x.negative = true;
    x.SetZero();
    EXPECT_FALSE(x.negative) << "the signed SetZero clears the sign";
}

// A full-size number needs 5720 bytes and only 100 are free, so it falls back to capacity 1 and
// MPAborted is raised. Running with MPWarned both down and up shows that the flag is left as it
// was found.
TEST_F(CaptureTest, ShortMemoryGivesTheFallbackNumberAndTheLine) {
    for (bool warnedBefore : {false, true}) {
        SCOPED_TRACE(warnedBefore);
        MPWarned = warnedBefore;
        // The first pass leaves this raised, which would make the check in the second pass
        // meaningless.
        MPAborted = false;
        {
            // Declared before x, so x is destroyed first and the budget is restored last.
            ShortBudget budget(100);
            MPInt x(kWorkCapacity);
            EXPECT_EQ(x.cap, 1);
            EXPECT_TRUE(x.IsZero());
            EXPECT_FALSE(x.negative);
            EXPECT_TRUE(MPAborted);
            EXPECT_EQ(MPWarned, warnedBefore) << "a short memory is not a warning";
            EXPECT_EQ(Both(), "MemAvail = MaxAvail = 100, need 5720\n");
            x.digits[1] = 0;  // both slots exist
            x.SetSmall(42);
            EXPECT_TRUE(x.EqualsSmall(42));
        }
    }
}

// The fallback is granted even with nothing free, so a constructor still leaves a usable number.
// Each request asks for 11 * 4 = 44 bytes.
TEST_F(CaptureTest, ShortMemoryWithTheBudgetSpentStillGivesTheFallback) {
    const std::int64_t before = platform::HeapFree();
    {
        ShortBudget budget(0);
        MPInt first(10);
        MPInt second(10);  // the budget is now overdrawn by the first fallback
        EXPECT_EQ(first.cap, 1);
        EXPECT_EQ(second.cap, 1);
        // Reported as 0 although the fallback arrays have overdrawn the budget; the count does not
        // go negative.
        EXPECT_EQ(platform::HeapFree(), 0);
        EXPECT_EQ(Both(), "MemAvail = MaxAvail = 0, need 44\nMemAvail = MaxAvail = 0, need 44\n");
    }
    EXPECT_EQ(platform::HeapFree(), before) << "fallback arrays are given back too";
}

// The boundary case: capacity 10 needs exactly the 44 bytes that are free, so a request equal to
// the remainder must succeed.
TEST_F(CaptureTest, AnArrayThatJustFitsIsGranted) {
    ShortBudget budget(44);
    MPInt x(10);
    EXPECT_EQ(x.cap, 10);
    EXPECT_FALSE(MPAborted);
    EXPECT_EQ(Both(), "");
}

TEST_F(CaptureTest, WarningGoesToEveryChannelWithAnEmptyLine) {
    MPWarn("Something odd, continuing...");
    EXPECT_TRUE(MPWarned);
    EXPECT_EQ(screen.Take(), "Something odd, continuing...\n\n");
    EXPECT_EQ(echo.Take(), "Something odd, continuing...\n\n");

    // One channel gets the whole message before the next one is written.
    struct Log : platform::Channel {
        // The tag goes in front of every write, so the log shows where each call begins as well as
        // which channel got it.
        std::string* log; char tag;
        Log(std::string* l, char t) : log(l), tag(t) {}
        void Write(std::string_view text) override { *log += tag; *log += std::string(text); }
    };
    std::string order;
    Log first(&order, 'A'), second(&order, 'B');
    OutChannels[0] = &first;
    OutChannels[1] = &second;
    MPWarn("W");
    // Three writes a channel, the message and two line ends, with A finished before B begins.
    EXPECT_EQ(order, "AWA\nA\nBWB\nB\n");
    // The two logs are locals, so the channel table must not keep pointing at them.
    OutChannels[0] = &screen;
    OutChannels[1] = &echo;

    // OutLast is the index of the last channel in use, so 0 leaves the echo out.
    OutLast = 0;
    MPWarn("Only the screen");
    EXPECT_EQ(screen.Take(), "Only the screen\n\n");
    EXPECT_EQ(echo.Take(), "");

    // Lowered first, as the earlier warnings left it raised and the check below would pass
    // regardless.
    MPWarned = false;
    MPWarnOn = false;
    MPWarn("Silent");
    EXPECT_TRUE(MPWarned) << "raised even when not shown";
    EXPECT_EQ(screen.Take(), "");
}

TEST(UnitStartUp, SetsConstantsSettingsFlagsAndTheScreen) {
    // Everything is set away from its start-up value first, so a setting that MPStartUp skipped
    // would fail its check.
    MPWarned = MPAborted = SoftAbort = KeyHit = TimeDiagOn = true;
    MPWarnOn = false;
    OutLast = 1;
    GroupSize = 3;
    CountThreshold = 2;
    WrapWidth = 10;
    WrapColumn = 9;
    MPStartUp();
    EXPECT_EQ(MPBase, 10000000.0);
    EXPECT_EQ(MPMaxDigit, 9999999.0f);
    // Equal to 9999999 * 10000000, the largest digit times the base.
    EXPECT_EQ(MPBias, 99999990000000.0);
    EXPECT_FALSE(MPWarned);
    EXPECT_TRUE(MPWarnOn);
    EXPECT_FALSE(MPAborted);
    EXPECT_FALSE(SoftAbort);
    EXPECT_FALSE(KeyHit);
    EXPECT_FALSE(TimeDiagOn);
    EXPECT_EQ(OutLast, 0);
    EXPECT_EQ(OutChannels[0], &platform::Screen());
    EXPECT_EQ(GroupSize, 5);
    EXPECT_EQ(CountThreshold, 21);
    EXPECT_EQ(WrapWidth, 65);
    EXPECT_EQ(WrapColumn, 0);
}

TEST(Workspace, CreatesTheSharedModulusAsZero) {
    MPWorkspace workspace;
    workspace.Init(20000);
    ASSERT_NE(MPModulus, nullptr);
    EXPECT_EQ(MPModulus->cap, MPMaxCapacity);
    // A second Init on the same workspace replaces the modulus, here with a smaller one, instead
    // of keeping the larger capacity.
    workspace.Init(kWorkCapacity);
    EXPECT_EQ(MPModulus->cap, kWorkCapacity);
    EXPECT_TRUE(MPModulus->IsZero());
    EXPECT_FALSE(MPModulus->negative);
}

}  // namespace
