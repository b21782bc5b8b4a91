// How much longer than on a quiet machine a test waits before it calls a
// run hung or late.
//
// The sanitizer build runs the program several times slower, and a machine
// busy with other builds stretches every wall-clock figure further. Waits
// for an event and the margins past a time limit are therefore multiplied
// by TimeScale(): 1 in a plain build, 4 under the sanitizers, or the value
// of $VEXOLAN_TEST_TIME_SCALE (a number of at least 1) when it is set.
// Where a test checks that something happens soon after a limit, it scales
// the limit as well as the margin, so what tells a stop from none stays.
#pragma once
#include <chrono>
#include <string>

namespace testsupport {

double TimeScale();

// The duration times TimeScale().
std::chrono::milliseconds Scaled(std::chrono::milliseconds duration);
// Seconds times TimeScale(), as a --timeout value ("0.3" becomes "1.2" under the sanitizers).
std::string ScaledSeconds(double seconds);

}  // namespace testsupport
