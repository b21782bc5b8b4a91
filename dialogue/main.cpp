// The program's entry. With arguments it is the command-line mode (one
// answer line per expression, an exit status that says how it went), except
// for "vexolan --modern", the interactive program with the modern methods on.
// Without, the interactive program: the terminal guards and the arithmetic's
// start-up, the dialogue's start-up and help screen, then one factoring cycle
// after another. The only way out is the Q command (or the end of the input,
// which counts as Q), both through Quit with exit code 0 -- or a standard
// input that fails, or standard output that takes nothing, either of which
// ends the run with a word on standard error and status 1. No exception
// leaves main: one that would (the system out of memory) ends the run with a
// word on standard error, the terminal put back, and status 1.
#include "arith/arith.h"
#include "dialogue/cli.h"
#include "dialogue/command.h"
#include "dialogue/state.h"
#include "platform/guarded.h"
#include "platform/keyboard.h"
#include "platform/terminal.h"

#include <string_view>

int main(int argc, char** argv) {
    int status = 0;
    const int failed = platform::RunGuarded([&] {
        // "--modern" alone is the dialogue with X on from the start.
        const bool modern = argc == 2 && std::string_view(argv[1]) == "--modern";
        if (argc > 1 && !modern) {
            status = RunCommandLine(argc, argv);
            return;
        }
        platform::InstallTerminalGuards();
        // At a terminal Ctrl-C aborts a computation as ESC ESC does; piped
        // input keeps it the signal that ends the run.
        if (platform::terminal::StdinTerminal()) platform::CatchInterrupts(false);
        MPStartUp();
        StartUp();
        ShowHelp();
        if (modern) {
            ModernMethods = true;
            WriteAll("");
            WriteAll("Modern methods on");
        }
        for (;;) FactorCycle();
    });
    return failed != 0 ? failed : status;
}
