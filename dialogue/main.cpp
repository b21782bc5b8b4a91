// The program's entry. With arguments it is the command-line mode (one
// answer line per expression, an exit status that says how it went).
// Without, the interactive program: the terminal guards and the arithmetic's
// start-up, the dialogue's start-up and help screen, then one factoring cycle
// after another. The only way out is the Q command (or the end of the input,
// which counts as Q), both through Quit with exit code 0.
#include <cstdio>
#include <exception>

#include "arith/arith.h"
#include "dialogue/cli.h"
#include "dialogue/command.h"
#include "dialogue/state.h"
#include "platform/keyboard.h"

int main(int argc, char** argv) {
    try {
        if (argc > 1) return RunCommandLine(argc, argv);
        platform::InstallTerminalGuards();
        MPStartUp();
        StartUp();
        ShowHelp();
        for (;;) FactorCycle();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vexolan: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "vexolan: unexpected failure\n");
    }
    platform::RestoreTerminal();
    return 1;
}
