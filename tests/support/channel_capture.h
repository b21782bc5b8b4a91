// Test support: the arithmetic unit started with both output slots captured.
//
// Slot 0 is a string channel that calls itself the screen (never wrapped),
// slot 1 one that does not (wrapped like the echo file); OutLast is 1, so
// every message goes to both. TearDown gives slot 0 back to the real screen.
#pragma once
#include <gtest/gtest.h>

#include "arith/arith.h"
#include "platform/channel.h"

namespace vtest {

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        MPStartUp();
        OutChannels[0] = &screen;
        OutChannels[1] = &echo;
        OutLast = 1;
    }
    void TearDown() override {
        OutChannels[0] = &platform::Screen();
        OutChannels[1] = nullptr;
        OutLast = 0;
        MPWarnOn = true;
        MPWarned = false;
        MPAborted = false;
    }
    // The text both channels received since the last call, when they agree.
    std::string Both() {
        const std::string onScreen = screen.Take();
        const std::string inEcho = echo.Take();
        EXPECT_EQ(onScreen, inEcho);
        return onScreen;
    }

    platform::StringChannel screen{true};
    platform::StringChannel echo;
};

}  // namespace vtest
