// The operator's keys during long work, the clock and the timing line.
//
// CheckKeyboard drains every key that waits; the last one counts. Any key
// asks the running loop for one progress line (KeyHit). ESC, unless the
// computation is already aborted, opens the interrupt dialogue, which waits
// for RETURN (continue), ESC (abort) or the space bar (soft abort) and
// ignores every other key.
//
// ClockSeconds turns the time of day into seconds that keep increasing
// across midnight: each reading below the previous one counts one more day.
//     t = ClockDays * 86,400 + h * 3,600 + m * 60 + s + hundredths / 100
// ClockLast starts at 86,400, above any time of day, so the first reading of
// a run already counts one day; the offset cancels in every difference.
#include "arith/interrupt.h"

#include <chrono>
#include <cstdio>
#include <limits>
#include <string>

#include "arith/channels.h"
#include "arith/number.h"
#include "platform/clock.h"
#include "platform/keyboard.h"

std::int16_t ClockDays = 0;
double ClockLast = 86400.0;
double StartTime = 0.0;
double PrevTime = 0.0;
double NowTime = 0.0;
bool MPDeadlinePassed = false;

namespace {

constexpr double kSecondsPerDay = 86400.0;

// Waits for one of the dialogue's three answers.
int ReadAnswer() {
    for (;;) {
        int key = platform::ReadKey();
        if (key == platform::KeyReturn || key == platform::KeyEscape ||
            key == platform::KeySpace)
            return key;
    }
}

void InterruptDialogue() {
    LineEvery("*** INTERRUPT:  To Continue Press RETURN Key;");
    LineEvery("To Abort Computation Press ESCAPE Key;");
    LineEvery("To Set SoftAbort Flag Press SPACE Bar.");
    LineEvery("");
    KeyHit = false;
    switch (ReadAnswer()) {
        case platform::KeyReturn:
            LineEvery("Continuing...");
            break;
        case platform::KeyEscape:
            MPAborted = true;
            LineEvery("Computation aborted by operator!");
            break;
        default:
            SoftAbort = true;
            LineEvery("SoftAbort flag set by operator!");
            break;
    }
    LineEvery("");
}

using SteadyClock = std::chrono::steady_clock;
bool deadlineSet = false;
SteadyClock::time_point deadline;
unsigned callsSinceClock = 0;

void DeadlineReached() {
    deadlineSet = false;
    MPDeadlinePassed = true;
    MPAborted = true;
}

void CheckDeadline() {
    if (!deadlineSet || (++callsSinceClock & 63u) != 0) return;
    if (SteadyClock::now() >= deadline) DeadlineReached();
}

}  // namespace

void SetAbortDeadline(double secondsFromNow) {
    deadline = SteadyClock::now() +
               std::chrono::duration_cast<SteadyClock::duration>(
                   std::chrono::duration<double>(secondsFromNow));
    deadlineSet = true;
    MPDeadlinePassed = false;
    callsSinceClock = 0;
}

void ClearAbortDeadline() {
    deadlineSet = false;
    MPDeadlinePassed = false;
}

double AbortDeadlineLeft() {
    if (!deadlineSet) return std::numeric_limits<double>::infinity();
    return std::chrono::duration<double>(deadline - SteadyClock::now()).count();
}

void CheckDeadlineNow() {
    if (deadlineSet && SteadyClock::now() >= deadline) DeadlineReached();
}

void CheckKeyboard() {
    CheckDeadline();
    if (!platform::KeyWaiting()) return;
    int key = 0;
    do {
        key = platform::ReadKey();
    } while (platform::KeyWaiting());
    KeyHit = true;
    if (key != platform::KeyEscape || MPAborted) return;
    InterruptDialogue();
}

double ClockSeconds() {
    platform::TimeOfDay now = platform::ReadTimeOfDay();
    long double exact = static_cast<long double>(ClockDays) * 86400.0L + now.hours * 3600.0L +
                        now.minutes * 60.0L + now.seconds + now.hundredths / 100.0L;
    auto t = static_cast<double>(exact);
    if (t < ClockLast) {
        ++ClockDays;
        t += kSecondsPerDay;
    }
    ClockLast = t;
    return t;
}

void WriteTimingLine(std::string_view label) {
    PrevTime = NowTime;
    NowTime = ClockSeconds();
    char figures[96];
    std::snprintf(figures, sizeof figures, "T = %.2f  DT = %.2f sec.  ", NowTime - StartTime,
                  NowTime - PrevTime);
    std::string line(figures);
    line.append(label);
    LineEvery(line);
}

void ReportTime(std::string_view label) {
    if (!TimeDiagOn) return;
    WriteTimingLine(label);
}

void ClockStartUp() {
    ClockLast = kSecondsPerDay;
    ClockDays = 0;
    StartTime = ClockSeconds();
    PrevTime = StartTime;
    NowTime = StartTime;
}
