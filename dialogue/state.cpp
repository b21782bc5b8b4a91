// The dialogue's global state and the start-up that gives it its values.
//
// The long-lived numbers are created once by StartUp and released only by the
// Q command (Quit), which is the program's one orderly way out. Everything
// else here is plain data shared by the command line and the main loop, plus
// the two output routines that both use.
#include "dialogue/state.h"

#include "arith/arith.h"
#include "factor/report.h"
#include "platform/console.h"

MPInt* N = nullptr;
MPInt* StartDivisor = nullptr;
FactorContext* FactorEngine = nullptr;
MPWorkspace Workspace;

bool Diag = false;
bool FindPrime = false;
bool FindUp = false;
bool PrimesReady = false;
bool ForceMoreDiv = false;
bool ForceSieve = false;
bool ModernMethods = false;
bool NotExact = false;
std::string LastLine;
std::string EchoName;
platform::FileChannel EchoFile;

void WriteAll(std::string_view text) { LineEvery(text); }

void DiagTime(std::string_view label) {
    if (!Diag) return;
    WriteTimingLine(label);
}

namespace {

constexpr int kPcBlue = 1;
constexpr int kPcYellow = 14;

ChannelReport engineLines;

}  // namespace

void StartUp() {
    platform::SetBackgroundColour(kPcBlue);
    platform::SetTextColour(kPcYellow);
    platform::ClearScreen();
    StartUpState();
}

void StartUpState() {
    Diag = FindPrime = PrimesReady = ForceMoreDiv = ForceSieve = FindUp = false;
    ModernMethods = false;

    Workspace.Init(kWorkCapacity);
    CountThreshold = 21;
    MPWarnOn = true;
    TimeDiagOn = true;

    N = new MPInt(kWorkCapacity);
    StartDivisor = new MPInt(kWorkCapacity);
    FactorEngine = new FactorContext(engineLines);

    EchoName = "Vexolan.Out";
}

void ReleaseNumbers() {
    for (MPInt** number : {&N, &StartDivisor}) {
        delete *number;
        *number = nullptr;
    }
    delete FactorEngine;
    FactorEngine = nullptr;
}
