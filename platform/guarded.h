// The program's body, run so that no exception escapes main.
#pragma once
#include <functional>

namespace platform {

// Runs `body` and returns 0 when it returns. An exception that leaves it ends
// the work: the screen is flushed, the terminal's settings and colours are
// put back, standard error gets one line -- "vexolan: out of memory" for a
// bad_alloc, "vexolan: " and the exception's own text for another standard
// exception, "vexolan: unexpected failure" for anything else -- and 1 is
// returned, for main to return as the exit status.
int RunGuarded(const std::function<void()>& body);

}  // namespace platform
