// The operator's keys during long work, the clock and the timing line.
#pragma once
#include <cstdint>
#include <string_view>

// Polls the keyboard: a key raises KeyHit; ESC opens the interrupt dialogue
// (continue, abort, soft abort). Costs a few nanoseconds when no key waits.
void CheckKeyboard();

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
