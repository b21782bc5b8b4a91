// The hook through which a long computation of the modern methods hears that
// it must stop, and tells what it is doing when asked.
//
// A method calls Check() from the thread that called it, every few
// milliseconds of work (not on every step: it may read a clock or the
// keyboard). Check() returns true when the method must stop at once and return
// what it has (nothing found, the number unchanged). After a Check(),
// ProgressWanted() says whether somebody asked what is going on (a key pressed
// at the prompt); the method then calls Progress() with one short line such as
// "ECM: curve 37 of 90, B1=11000" or "Pollard rho: 1200000 of 4000000 steps".
// Worker threads of a pool never call the hook; they read a stop flag that the
// calling thread sets when Check() said stop.
//
// The dialogue adapts the hook to its keyboard and interrupt dialogue, the
// command line to a deadline; NoPoll never stops, for tests and for callers
// without a user.
#pragma once
#include <string_view>

namespace modern {

class Poll {
public:
    virtual ~Poll() = default;
    // True: stop now.
    virtual bool Check() = 0;
    // True when a progress line is wanted now (cleared by Progress).
    virtual bool ProgressWanted() const { return false; }
    // One line saying what the method is doing and how far it is.
    virtual void Progress(std::string_view /*what*/) {}
};

// Never stops, never wants progress.
class NoPoll final : public Poll {
public:
    bool Check() override { return false; }
};

// Stops after a given number of Check() calls (for tests of the stopping
// paths): Check() returns false `allowed` times, then true.
class CountdownPoll final : public Poll {
public:
    explicit CountdownPoll(long allowed) : left_(allowed) {}
    bool Check() override { return left_-- <= 0; }
    long Left() const { return left_; }

private:
    long left_;
};

}  // namespace modern
