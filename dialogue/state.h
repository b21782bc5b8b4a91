// The dialogue's global state, read and changed by the command line, the
// expression evaluator and the factoring engine.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "arith/number.h"
#include "platform/channel.h"

extern MPInt* N;             // the number of the current cycle
extern MPInt* StartDivisor;  // where continued division begins
extern MPInt* Max64;         // 2^64 - 1
extern MPInt* SieveN;        // the sieve method's state between calls
extern MPInt* SieveRem;
extern MPInt* TwoRoot;
extern MPInt* DelX;
extern MPWorkspace Workspace;

extern bool Diag, FindPrime, FindUp, PrimesReady, ForceMoreDiv, ForceSieve;
extern bool ModernMethods;  // the X command: numbers go through the modern pipeline
extern std::int16_t DivSteps[12];  // 0, 1, 2, 2, 4, 2, 4, 2, 4, 6, 2, 6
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
