// The command-line mode: vexolan [OPTIONS] EXPR... and vexolan -.
#pragma once

// Evaluates and factors what the arguments name and prints one line per
// expression; returns the exit status (0 all complete, 1 an invalid argument
// or a usage error, 2 a number left incomplete). argv[0] is the program.
int RunCommandLine(int argc, char** argv);
