// The arithmetic unit's start-up: every setting and flag to its starting
// value, the screen as the only channel, and the first clock reading.
//
// The digit base and its companions are compile-time constants here
// (10,000,000, 9,999,999 and 99,999,990,000,000, all exact), so nothing is
// computed for them at run time.
#include "arith/channels.h"
#include "arith/interrupt.h"
#include "arith/number.h"
#include "arith/text.h"
#include "platform/channel.h"

void MPStartUp() {
    GroupSize = 5;
    CountThreshold = 21;
    WrapWidth = 65;
    WrapColumn = 0;

    MPWarned = false;
    MPWarnOn = true;
    MPAborted = false;
    SoftAbort = false;
    KeyHit = false;

    OutLast = 0;
    OutChannels[0] = &platform::Screen();
    OutChannels[1] = nullptr;

    TimeDiagOn = false;
    ClockStartUp();
}
