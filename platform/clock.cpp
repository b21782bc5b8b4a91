// Time of day.
//
// The program uses the time of day only through differences (the T and DT of
// its timing lines, rates), so the reading must never jump. The wall clock
// can: a daylight-saving change moves it by an hour, and the system clock may
// be stepped. So the time of day is read from the wall clock once, at the
// first reading, and from then on advanced by the monotonic clock, wrapping at
// midnight like the wall clock would:
//     seconds = (wall time of day at first reading + monotonic elapsed) mod 86,400
// The wrap at midnight is what the caller's day count expects.
#include "platform/clock.h"

#include <time.h>

#include <cmath>
#include <vector>

namespace platform {
namespace {

constexpr long double kSecondsPerDay = 86400.0L;

// Constant-initialised, so the clock works during static construction too.
constinit bool scriptedClock = false;
constinit std::vector<TimeOfDay> scriptTimes;
constinit std::size_t nextScriptTime = 0;
constinit TimeOfDay lastScripted{0, 0, 0, 0};

long double Seconds(const timespec& t) {
    return static_cast<long double>(t.tv_sec) + static_cast<long double>(t.tv_nsec) * 1e-9L;
}

long double WallTimeOfDay() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    time_t whole = now.tv_sec;
    localtime_r(&whole, &local);
    return local.tm_hour * 3600.0L + local.tm_min * 60.0L + local.tm_sec +
           static_cast<long double>(now.tv_nsec) * 1e-9L;
}

TimeOfDay RealTimeOfDay() {
    static const long double startOfDay = WallTimeOfDay();
    static const long double startMonotonic = [] {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return Seconds(t);
    }();
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    long double seconds = std::fmod(startOfDay + (Seconds(t) - startMonotonic), kSecondsPerDay);
    auto hundredths = static_cast<long>(seconds * 100.0L);  // below 8,640,000
    TimeOfDay result;
    result.hundredths = static_cast<int>(hundredths % 100);
    long whole = hundredths / 100;
    result.seconds = static_cast<int>(whole % 60);
    result.minutes = static_cast<int>(whole / 60 % 60);
    result.hours = static_cast<int>(whole / 3600);
    return result;
}

}  // namespace

TimeOfDay ReadTimeOfDay() {
    if (!scriptedClock) return RealTimeOfDay();
    if (nextScriptTime < scriptTimes.size()) lastScripted = scriptTimes[nextScriptTime++];
    return lastScripted;
}

void UseScriptedClock() {
    scriptedClock = true;
    scriptTimes.clear();
    nextScriptTime = 0;
    lastScripted = TimeOfDay{0, 0, 0, 0};
}

void ScriptTime(TimeOfDay t) { scriptTimes.push_back(t); }

void UseRealClock() {
    scriptedClock = false;
    scriptTimes.clear();
    nextScriptTime = 0;
}

}  // namespace platform
