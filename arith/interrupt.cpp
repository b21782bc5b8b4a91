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
//
// The sum is formed in whole hundredths and divided by 100 once, the same way
// for every reading, whether or not it has just counted a day. So two
// readings of the same time of day give the same double, and a later time of
// day never gives a smaller one (the division rounds monotonically). Had the
// day been added in floating point after a first rounding, a reading taken
// within the same hundredth could come out one unit lower than the last one,
// and the midnight rule would count a day that never passed.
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
constexpr std::int64_t kHundredthsPerDay = 8'640'000;

// The reading in seconds, from whole hundredths: the sum is exact, and the
// one division by 100 rounds it the same way every time.
double ReadingFrom(std::int64_t days, std::int64_t hundredthsOfDay) {
    return static_cast<double>(days * kHundredthsPerDay + hundredthsOfDay) / 100.0;
}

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

const std::atomic<bool>* abortRequest = nullptr;

void CheckDeadline() {
    if (abortRequest != nullptr && abortRequest->load(std::memory_order_relaxed)) MPAborted = true;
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

void SetAbortRequest(const std::atomic<bool>* flag) { abortRequest = flag; }

void ClearAbortDeadline() {
    deadlineSet = false;
    MPDeadlinePassed = false;
}

double AbortDeadlineLeft() {
    if (!deadlineSet) return std::numeric_limits<double>::infinity();
    return std::chrono::duration<double>(deadline - SteadyClock::now()).count();
}

void CheckDeadlineNow() {
    if (abortRequest != nullptr && abortRequest->load(std::memory_order_relaxed)) MPAborted = true;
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

int SkipIdleChecks(int n) {
    if (n <= 0 || MPAborted || KeyHit) return 0;
    if (abortRequest != nullptr && abortRequest->load(std::memory_order_relaxed)) return 0;
    // With a deadline every call counts, and every 64th reads the clock.
    if (deadlineSet) {
        const int beforeClock = 63 - static_cast<int>(callsSinceClock & 63u);
        if (n > beforeClock) n = beforeClock;
    }
    const int skipped = static_cast<int>(platform::SkipIdleKeyChecks(static_cast<unsigned>(n)));
    if (deadlineSet) callsSinceClock += static_cast<unsigned>(skipped);
    return skipped;
}

double ClockSeconds() {
    platform::TimeOfDay now = platform::ReadTimeOfDay();
    std::int64_t hundredths = ((now.hours * 60 + now.minutes) * 60 + now.seconds) * 100LL +
                              now.hundredths;
    std::int64_t days = ClockDays;
    double t = ReadingFrom(days, hundredths);
    if (t < ClockLast) {
        ++ClockDays;
        t = ReadingFrom(days + 1, hundredths);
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
