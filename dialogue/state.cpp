// The dialogue's global state and the start-up that gives it its values.
//
// The long-lived numbers are created once by StartUp and released only by the
// Q command (Quit), which is the program's one orderly way out. Everything
// else here is plain data shared with the command line, the evaluator and the
// factoring engine, plus the two output routines that all of them use.
#include "dialogue/state.h"

#include "arith/arith.h"
#include "platform/console.h"

MPInt* N = nullptr;
MPInt* StartDivisor = nullptr;
MPInt* Max64 = nullptr;
MPInt* SieveN = nullptr;
MPInt* SieveRem = nullptr;
MPInt* TwoRoot = nullptr;
MPInt* DelX = nullptr;
MPWorkspace Workspace;

bool Diag = false;
bool FindPrime = false;
bool FindUp = false;
bool PrimesReady = false;
bool ForceMoreDiv = false;
bool ForceSieve = false;
bool ModernMethods = false;
std::int16_t DivSteps[12] = {};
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

// The continued division steps through the numbers prime to 30 with these
// increments (the first entry is the step onto the start divisor itself).
constexpr std::int16_t kDivSteps[12] = {0, 1, 2, 2, 4, 2, 4, 2, 4, 6, 2, 6};

}  // namespace

void StartUp() {
    platform::SetBackgroundColour(kPcBlue);
    platform::SetTextColour(kPcYellow);
    platform::ClearScreen();
    StartUpState();
}

void StartUpState() {
    for (int i = 0; i < 12; ++i) DivSteps[i] = kDivSteps[i];
    Diag = FindPrime = PrimesReady = ForceMoreDiv = ForceSieve = FindUp = false;
    ModernMethods = false;

    Workspace.Init(kWorkCapacity);
    CountThreshold = 21;
    MPWarnOn = true;
    TimeDiagOn = true;

    N = new MPInt(kWorkCapacity);
    StartDivisor = new MPInt(kWorkCapacity);
    SieveN = new MPInt(kWorkCapacity);
    SieveRem = new MPInt(kWorkCapacity);
    TwoRoot = new MPInt(kWorkCapacity);
    DelX = new MPInt(kWorkCapacity);
    Max64 = new MPInt(3);
    std::int16_t used = 0;
    Max64->ReadDecimal("18446,74407,37095,51615", used);

    EchoName = "Vexolan.Out";
}

void ReleaseNumbers() {
    for (MPInt** number : {&N, &StartDivisor, &SieveN, &SieveRem, &TwoRoot, &DelX, &Max64}) {
        delete *number;
        *number = nullptr;
    }
}
