// The program's entry: the terminal guards and the arithmetic's start-up,
// the dialogue's start-up and help screen, then one factoring cycle after
// another. The only way out is the Q command (or the end of the input, which
// counts as Q), both through Quit with exit code 0.
#include "arith/arith.h"
#include "dialogue/command.h"
#include "dialogue/state.h"
#include "platform/keyboard.h"

int main() {
    platform::InstallTerminalGuards();
    MPStartUp();
    StartUp();
    ShowHelp();
    for (;;) FactorCycle();
}
