// The dialogue's start-up values and its diagnostic timing line, with the
// clock scripted so that the figures are known.
#include <gtest/gtest.h>

#include <string>

#include "arith/arith.h"
#include "dialogue/state.h"
#include "platform/channel.h"
#include "platform/clock.h"

namespace {

class StateTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        platform::UseScriptedClock();
        platform::ScriptTime({10, 0, 0, 0});
        MPStartUp();
        StartUp();
    }
    static void TearDownTestSuite() {
        ReleaseNumbers();
        platform::UseRealClock();
    }
    void SetUp() override {
        OutChannels[0] = &screen;
        OutChannels[1] = &echo;
        OutLast = 1;
    }
    void TearDown() override {
        OutChannels[0] = &platform::Screen();
        OutChannels[1] = nullptr;
        OutLast = 0;
        Diag = false;
    }
    platform::StringChannel screen{true};
    platform::StringChannel echo;
};

TEST_F(StateTest, StartUpValues) {
    EXPECT_FALSE(Diag || FindPrime || FindUp || PrimesReady || ForceMoreDiv || ForceSieve);
    EXPECT_TRUE(TimeDiagOn);
    EXPECT_TRUE(MPWarnOn);
    EXPECT_EQ(EchoName, "Vexolan.Out");
    EXPECT_TRUE(N->IsZero());
    EXPECT_EQ(N->cap, kWorkCapacity);
    // The engine's context, with its report and every switch off.
    ASSERT_NE(FactorEngine, nullptr);
    EXPECT_FALSE(FactorEngine->Switches.Diag || FactorEngine->Switches.ForceMoreDiv ||
                 FactorEngine->Switches.ForceSieve || FactorEngine->FindPrime);
}

TEST_F(StateTest, WriteAllEndsTheLineOnEveryChannel) {
    WriteAll("Completely factored");
    WriteAll("");
    EXPECT_EQ(screen.Text(), "Completely factored\n\n");
    EXPECT_EQ(echo.Text(), "Completely factored\n\n");
}

// The trace line counts from StartTime and from the previous timing line,
// and only while the diagnostics are on; when off the clock is not touched.
TEST_F(StateTest, DiagTimeOnlyWhileDiag) {
    StartTime = ClockSeconds();  // 10:00:00.00
    PrevTime = NowTime = StartTime;
    Diag = false;
    platform::ScriptTime({10, 0, 1, 25});
    DiagTime("Enter FactorN");
    EXPECT_EQ(screen.Text(), "");
    EXPECT_EQ(NowTime, StartTime);

    Diag = true;
    DiagTime("Enter FactorN");
    platform::ScriptTime({10, 0, 1, 50});
    DiagTime("Exit FactorN");
    const std::string expected =
        "T = 1.25  DT = 1.25 sec.  Enter FactorN\nT = 1.50  DT = 0.25 sec.  Exit FactorN\n";
    EXPECT_EQ(screen.Text(), expected);
    EXPECT_EQ(echo.Text(), expected);
}

}  // namespace
