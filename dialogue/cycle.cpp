// One cycle of the main loop: obtain a number, factor it, print the factors
// with their exponents, multiply them back and check the product.
//
// The number comes from the prompt or, in find-a-prime mode, is the next odd
// candidate after the previous one m:
//     downward  2*floor(m/2) - 1        (999 after 1000, 997 after 999)
//     upward    2*floor((m+3)/2) - 1    (1001 after 1000, 1003 after 1001)
// The candidate keeps its negative flag into the sign step, which is what
// keeps the search going until the engine finds a prime and clears FindPrime.
//
// The cycle owns the working copy WorkN and the factor list. FactorN divides
// every recorded factor out of WorkN, so afterwards WorkN is the cofactor left
// (1 when the factoring is complete), and multiplying the recorded powers back
// into it must give |N| again.
#include <cstdio>
#include <memory>
#include <string>

#include "arith/arith.h"
#include "dialogue/command.h"
#include "dialogue/state.h"
#include "factor/factor.h"
#include "factor/primes.h"
#include "lib/job.h"
#include "platform/heap.h"

namespace {

void StepToNextCandidate() {
    StartDivisor->SetSmall(2);
    if (FindUp) N->AddSmall(3);
    N->DivideSmall(2);
    N->MultiplySmall(2);
    N->AddSmall(-1);
    N->negative = false;
    NumberLineEvery("N= ", *N);
    N->negative = true;
}

std::string Prompt() {
    return "Number to factor: (type Q <Enter> to Quit, MemAvail = " +
           std::to_string(platform::HeapFree()) + ")";
}

// The first cycle fills the prime table; the lines covering the wait go to the
// screen only.
void FillPrimesOnce() {
    if (PrimesReady) return;
    platform::Channel& screen = *OutChannels[0];
    screen.Line("Wait, filling the " + std::to_string(kPrimeCount) + " entry prime table");
    FillPrimeTable();
    screen.EndLine();
    for (int q = kPrimeCount - 1; q <= kPrimeCount; ++q)
        screen.Line(std::to_string(q) + "  " + std::to_string(Primes[q]));
    char square[40];
    std::snprintf(square, sizeof square, "%.0f", SqrMaxP);
    screen.Line(std::string("Sqr Max P = ") + square);
    screen.EndLine();
    screen.Flush();
    PrimesReady = true;
}

// The product check runs to its end even after the operator aborted the
// factoring. The abort still stands then, and every multiplication would stop
// at once and leave 0, so that the check would report an error that is not
// there. The abort is held aside during the check and raised again after it,
// so that the next cycle still ends a search for a prime. Whether the
// operator aborted the check itself is noted apart.
class AbortHeldAside {
public:
    AbortHeldAside() : aborted_(MPAborted) { MPAborted = false; }
    ~AbortHeldAside() { MPAborted = MPAborted || aborted_; }
    AbortHeldAside(const AbortHeldAside&) = delete;
    AbortHeldAside& operator=(const AbortHeldAside&) = delete;
    bool AbortedMeanwhile() const { return MPAborted; }
private:
    bool aborted_;
};

// WorkN := WorkN times every recorded power. False when the operator aborted
// the multiplication, which then leaves no product to show.
bool MultiplyBack(MPInt& workN, const FactorList& list) {
    AbortHeldAside holdAbort;
    for (int i = 1; i <= list.NF && !holdAbort.AbortedMeanwhile(); ++i)
        for (std::int32_t p = 0; p < list.Powers[i] && !holdAbort.AbortedMeanwhile(); ++p)
            workN.Multiply(*list.Factors[i]);
    return !holdAbort.AbortedMeanwhile();
}

// The cofactor line, the factor line, the product of the factors and the check.
// The product is formed before the factor line is written, so that a progress
// line or the operator's dialogue during the multiplication stands on lines
// of its own instead of inside the factor line.
void ReportResult(MPInt& workN, const FactorList& list) {
    WriteAll("");
    WriteAll(LastLine);
    if (workN.GreaterThanSmall(1)) {
        NumberLineEvery("", workN, " left, not completely factored");
    } else {
        WriteAll("Completely factored");
    }
    const bool productComplete = MultiplyBack(workN, list);
    for (int i = 1; i <= list.NF; ++i) {
        ForEveryChannel([&](platform::Channel& c) {
            list.Factors[i]->WriteDecimal(c);
            c.Write("^");
            c.Write(std::to_string(list.Powers[i]));
            c.Write("  ");
        });
    }
    WriteAll("");
    // An aborted product is no product: neither it nor a verdict is shown.
    if (!productComplete) return;
    NumberLineEvery("= ", workN);
    if (N->Compare(workN) != 0) WriteAll("Error, factors do not check");
}

}  // namespace

void FactorCycle() {
    auto workN = std::make_unique<MPInt>(kWorkCapacity);
    auto list = std::make_unique<FactorList>();

    if (MPAborted) FindPrime = false;
    MPWarned = false;
    MPAborted = false;

    if (FindPrime)
        StepToNextCandidate();
    else
        GetNumber(*N, Prompt());

    FillPrimesOnce();
    ReportTime("Start");
    WriteAll("");

    FindPrime = N->negative && N->GreaterThanSmall(1);
    int signUnit = 1;
    if (N->negative) {
        N->negative = false;
        signUnit = -1;
    }
    workN->SetTo(*N);

    if (!workN->IsZero()) {
        WriteAll(std::to_string(signUnit));
        if (workN->GreaterThanSmall(1)) {
            StartTime = ClockSeconds();
            DiagTime("Starting to factor");
            DiagTime("Time Diag procedure");
            FactorEngine->Switches = FactorSwitches{Diag, ForceMoreDiv, ForceSieve};
            FactorEngine->FindPrime = FindPrime;
            FactorEngine->Subject = N;
            // Under X the modern pipeline factors, and the search for a prime
            // tests and proves its candidates by the modern methods.
            if (ModernMethods && FindPrime)
                libvexolan::FindPrimeAtPrompt(*workN, *StartDivisor, *list, *FactorEngine);
            else if (ModernMethods)
                libvexolan::FactorAtPrompt(*workN, *StartDivisor, *list, *FactorEngine);
            else
                FactorN(*workN, *StartDivisor, true, *list, *FactorEngine);
            FindPrime = FactorEngine->FindPrime;
            ReportResult(*workN, *list);
        }
    }

    ClearFactors(*list);
    list.reset();
    workN.reset();
    WriteAll("");
    ReportTime("End of factoring");
}
