// The operator's keys during long work, the clock and the timing line.
#pragma once
#include <atomic>
#include <cstdint>
#include <string_view>

// Polls the keyboard: a key raises KeyHit; ESC opens the interrupt dialogue
// (continue, abort, soft abort). Costs a few nanoseconds when no key waits.
void CheckKeyboard();

// Makes up to n calls of CheckKeyboard in one step, as many as could only
// count (no key can be waiting, no clock reading or abort request is due, no
// abort or key already raised), and returns how many; the call after them
// must be a real one.
int SkipIdleChecks(int n);

// n polls of the operator, as n calls of CheckKeyboard each followed by
// after(i) (i = 1..n) would make them, for loops whose steps were all done
// before: after(i) runs for every real call, and the skipped ones could not
// have changed KeyHit or MPAborted. Stops, returning false, when after(i)
// does.
template <class After>
bool PollRun(int n, After after) {
    for (int i = 0; i < n;) {
        i += SkipIdleChecks(n - i);
        if (i == n) break;
        CheckKeyboard();
        ++i;
        if (!after(i)) return false;
    }
    return true;
}

// A time limit for work nobody watches (the command line's --timeout, a
// budget for a proof): once the steady clock has passed it, CheckKeyboard
// raises MPAborted as an ESC abort would, and MPDeadlinePassed with it, so
// that the caller can tell the limit from the operator. The clock is read on
// every 64th call only, which keeps the poll as cheap as it was.
void SetAbortDeadline(double secondsFromNow);
void ClearAbortDeadline();
// Seconds until the deadline (negative once passed), +infinity without one.
double AbortDeadlineLeft();
// Reads the clock now, not on the 64th call: for polls that come seldom.
void CheckDeadlineNow();
extern bool MPDeadlinePassed;

// A stop asked from another thread (a job of the library cancelled while the
// arithmetic works for it): while a flag is installed, CheckKeyboard raises
// MPAborted once the flag is set, as an ESC abort would. The flag is
// installed and removed by the thread that does the work; null removes it.
void SetAbortRequest(const std::atomic<bool>* flag);

// Seconds of the time of day, plus 86,400 per day counted across midnight.
double ClockSeconds();

// "T = 12.50  DT = 0.25 sec.  label" on every channel, while TimeDiagOn.
void ReportTime(std::string_view label);

// The timing line itself, without the TimeDiagOn test (the dialogue's
// diagnostic line is its twin): PrevTime := NowTime, NowTime := ClockSeconds,
// then the line on every channel.
void WriteTimingLine(std::string_view label);

extern std::int16_t ClockDays;
extern double ClockLast, StartTime, PrevTime, NowTime;

// Starting values of the clock state (part of MPStartUp).
void ClockStartUp();
