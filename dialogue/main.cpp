// The program's entry: the terminal guards and the arithmetic's start-up,
// the dialogue's start-up and help screen, then one factoring cycle after
// another. The only way out is the Q command (or the end of the input, which
// counts as Q), both through Quit with exit code 0 -- or standard output that
// takes nothing, which ends the run with status 1. No exception leaves main:
// one that would (the system out of memory) ends the run with a word on
// standard error, the terminal put back, and status 1.
#include "arith/arith.h"
#include "dialogue/command.h"
#include "dialogue/state.h"
#include "platform/guarded.h"
#include "platform/keyboard.h"

int main() {
    return platform::RunGuarded([] {
        platform::InstallTerminalGuards();
        MPStartUp();
        StartUp();
        ShowHelp();
        for (;;) FactorCycle();
    });
}
