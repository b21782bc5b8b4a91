// The dialogue's global state, read and changed by the command line and the
// main loop. The evaluator and the engine see none of it: the main loop hands
// them what they need and takes back what they found.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "arith/number.h"
#include "factor/factor.h"
#include "platform/channel.h"

extern MPInt* N;             // the number of the current cycle
extern MPInt* StartDivisor;  // where continued division begins
// The engine's context for the whole run: its report writes on every channel;
// the main loop sets the switches and the find-a-prime mode for each number.
extern FactorContext* FactorEngine;
extern MPWorkspace Workspace;

extern bool Diag, FindPrime, FindUp, PrimesReady, ForceMoreDiv, ForceSieve;
extern bool ModernMethods;  // the X command: numbers go through the modern pipeline
extern bool NotExact;
extern std::string LastLine;
extern std::string EchoName;         // "Vexolan.Out"
extern platform::FileChannel EchoFile;

// The text and a line end on every channel.
void WriteAll(std::string_view text);
// While Diag is set, the timing line with the label on every channel.
void DiagTime(std::string_view label);

// Sets the colours and the state above.
void StartUp();
// The state above without touching the screen (the command-line mode).
void StartUpState();
// Destroys the numbers that StartUp created (Quit, and tests that start up again).
void ReleaseNumbers();
// One cycle: obtain a number, factor it, print and check the result.
void FactorCycle();
