// Time of day.
#pragma once

namespace platform {

struct TimeOfDay { int hours, minutes, seconds, hundredths; };
TimeOfDay ReadTimeOfDay();

// Tests inject the readings: each ReadTimeOfDay() returns the next one queued;
// when the queue is empty the last one is repeated.
void UseScriptedClock();
void ScriptTime(TimeOfDay t);
void UseRealClock();

}  // namespace platform
