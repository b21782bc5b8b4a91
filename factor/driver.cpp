// The factoring driver and the factor list.
//
// FactorN runs the methods in a fixed order: the table division once (unless
// the start divisor is already past the table), then a loop in which every
// new cofactor is first tested by LargeFactor, continued trial division runs
// again as long as it finds factors, and a stretch of the sieve follows each
// fruitless stretch of trial division. Every factor goes through
// ReportFactor, which stores it and has it printed; a recursive call (Report
// = false) stops after its first factor, so that the caller finds it as entry
// 1 of its own list. A method that must end the call says so by returning
// Next::ExitFactorN, and FactorN returns with the trace line of that exit.
//
// Abort. Once the operator has aborted, nothing more is recorded. The methods
// never act on the zero results of a cut-short division, and a factor that a
// method had already divided out when the abort came is multiplied back into
// N, so that N times the recorded powers still equals the number passed in.
#include <memory>

#include "arith/arith.h"
#include "factor/factor.h"
#include "factor/primes.h"
#include "factor/report.h"
#include "factor/state.h"

FactorList::~FactorList() = default;

std::unique_ptr<FactorList> FactorList::Unbounded() {
    auto list = std::make_unique<FactorList>();
    list->Limit = 0;
    return list;
}

void FactorList::Add(const MPInt& factor, std::int32_t power) {
    if (Full()) return;
    ++NF;
    const auto size = static_cast<std::size_t>(NF) + 1;
    if (Factors.size() < size) {
        Factors.resize(size);
        Powers.resize(size, 0);
    }
    auto stored = std::make_unique<MPInt>(factor.len);
    stored->SetTo(factor);
    Factors[static_cast<std::size_t>(NF)] = std::move(stored);
    Powers[static_cast<std::size_t>(NF)] = power;
}

FactorContext::FactorContext(EngineReport& report)
    : Report(report), sieve_(std::make_unique<SieveMemory>()) {}

FactorContext::~FactorContext() = default;

void ClearFactors(FactorList& list) {
    list.Factors.clear();
    list.Factors.resize(1);
    list.Powers.assign(1, 0);
    list.NF = 0;
}

namespace {

// N := N * Factor^Po with the product that asks the keyboard nothing and
// runs to its end although the abort is raised (the ordinary product would
// be cut short to zero). N * Factor^Po is the value N had before the method
// divided, so it fits.
void GiveBackFactor(FactorState& s) {
    for (std::int32_t p = 0; p < s.Po; ++p) s.N.SetProductQuiet(s.N, s.Factor);
}

// The end of a FactorN call that a method asked for, with its trace line.
bool Ends(const FactorState& s, Next next, const char* label) {
    if (next != Next::ExitFactorN) return false;
    Trace(s, label);
    return true;
}

// The find-a-prime answer after the table division of the caller's own call.
void AnswerFindPrime(FactorState& s) {
    const FactorList& list = s.List;
    const bool prime = list.NF == 1 && list.Powers[1] == 1 && s.N.EqualsSmall(1);
    s.Out().FindPrimeAnswer(prime);
    if (prime) s.Context.FindPrime = false;
    Trace(s, "Quick exit FactorN");
}

}  // namespace

Next ReportFactor(FactorState& s) {
    if (MPAborted) {
        GiveBackFactor(s);
        return Next::GoOn;  // nothing is recorded; the method sees the abort itself
    }
    Trace(s, "Enter ReportFactor");
    FactorList& list = s.List;
    if (LineDue(s)) s.Out().RecordTrace(s.Report, list.NF + 1, s.Po, s.Factor);
    list.Add(s.Factor, s.Po);
    if (!s.Report) {
        Trace(s, "Exit FactorN from ReportFactor");
        return Next::ExitFactorN;
    }
    s.Out().FactorLine(s.Factor, s.Po);
    Trace(s, "Exit ReportFactor");
    return Next::GoOn;
}

void FactorN(MPInt& N, MPInt& Start, bool Report, FactorList& list, FactorContext& context) {
    if (MaxP == 0) FillPrimeTable();
    FactorState s(N, Start, Report, list, context);
    Trace(s, "Enter FactorN");
    if (context.Switches.Diag) context.Report.CallTrace(N, Start);
    list.NF = 0;
    s.CubeRootPassed = false;

    // No candidate above the limit can be tested, so none can be found prime:
    // the search is refused.
    if (s.FindingPrime() && TooLargeForFermat(N)) {
        context.Report.SearchTooLarge(kFermatDigitLimit);
        context.FindPrime = false;
        Trace(s, "Exit FactorN");
        return;
    }

    if (!Start.GreaterThanSmall(32750)) {
        if (Ends(s, SmallFactors(s), "SmallFactors exit FactorN")) return;
        Start.SetSmall(32751);
        if (list.NF > 0 && s.FindingPrime()) {
            AnswerFindPrime(s);
            return;
        }
        // After an abort the table division was cut short: N may still
        // have small factors.
        if (N.GreaterThanSmall(1) && !MPAborted) context.Report.NoSmallFactors(N);
    }

    // What the table division leaves above the limit can neither be proved
    // prime nor be shown composite, so no method can finish it.
    if (N.GreaterThanSmall(1) && TooLargeForFermat(N)) {
        context.Report.CofactorTooLarge(kFermatDigitLimit);
        Trace(s, "Exit FactorN");
        return;
    }

    context.Sieve().SieveN.SetZero();
    s.FactorFound = true;
    while (N.GreaterThanSmall(1)) {
        do {
            if (s.FactorFound && Ends(s, LargeFactor(s), "LargeFactor exit FactorN")) return;
            Trace(s, "in FactorN loop");
            if (s.FactorFound && Ends(s, ReportFactor(s), "ReportFactor exit FactorN")) return;
            if (N.GreaterThanSmall(1) && Ends(s, MoreDiv(s), "MoreDiv exit FactorN")) return;
        } while (s.FactorFound && N.GreaterThanSmall(1));
        if (N.GreaterThanSmall(1) && Ends(s, SieveMethod(s), "SieveMethod exit FactorN")) return;
    }
    Trace(s, "Exit FactorN");
}
