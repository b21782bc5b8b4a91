// One factoring cycle in the process, with scripted lines and keys and the
// screen captured: an operator abort in the middle of the factoring still
// gives the factors found so far, their true product and no false alarm,
// and the abort is still raised afterwards for the next cycle to see.
#include <gtest/gtest.h>

#include <string>

#include "arith/arith.h"
#include "dialogue/command.h"
#include "dialogue/state.h"
#include "platform/channel.h"
#include "platform/console.h"
#include "platform/keyboard.h"

namespace {

class CycleTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        MPStartUp();
        StartUp();
    }
    static void TearDownTestSuite() {
        ReleaseNumbers();
        platform::UseRealLines();
        platform::UseRealKeyboard();
    }
    void SetUp() override {
        OutChannels[0] = &screen;
        OutChannels[1] = nullptr;
        OutLast = 0;
    }
    void TearDown() override {
        OutChannels[0] = &platform::Screen();
        MPAborted = false;
        FindPrime = false;
    }
    platform::StringChannel screen{true};
};

// 2^5 * 3 * p * q with p and q of 15 digits, far apart: the table division
// finds 2^5 and 3 at once, and the rest would take years, so the scripted
// ESC surely lands while the engine works on p * q.
TEST_F(CycleTest, AbortKeepsTheProductOfTheFactorsFound) {
    platform::UseScriptedLines("2p5*3*100000000000031*999999999999989\n");
    platform::UseScriptedKeyboard();
    platform::ScriptKeys("\x1b", 2000);
    // The second ESC is the answer in the operator's dialogue, which waits for it.
    platform::ScriptKeys("\x1b", 1L << 40);
    FactorCycle();
    const std::string& text = screen.Text();
    EXPECT_NE(text.find("Computation aborted by operator!"), std::string::npos) << text;
    EXPECT_NE(text.find("10000,00000,00029,89999,99999,99659 (30) left, not completely factored\n"
                        "2^5  3^1  \n"
                        "= 9,60000,00000,02870,39999,99999,67264 (31)\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Error, factors do not check"), std::string::npos) << text;
    EXPECT_TRUE(MPAborted);
}

}  // namespace
