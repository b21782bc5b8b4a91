// The factoring driver and the factor list.
//
// FactorN runs the methods in a fixed order: the table division once (unless
// the start divisor is already past the table), then a loop in which every
// new cofactor is first tested by LargeFactor, continued trial division runs
// again as long as it finds factors, and a stretch of the sieve follows each
// fruitless stretch of trial division. Every factor goes through
// ReportFactor, which stores it and prints it; a recursive call (Report =
// false) stops after its first factor, so that the caller finds it as entry 1
// of its own list.
//
// Abort. Once the operator has aborted, nothing more is recorded. The methods
// never act on the zero results of a cut-short division, and a factor that a
// method had already divided out when the abort came is multiplied back into
// N, so that N times the recorded powers still equals the number passed in.
#include <memory>
#include <string>
#include <vector>

#include "arith/arith.h"
#include "arith/kernels/mul.h"
#include "dialogue/state.h"
#include "factor/factor.h"
#include "factor/output.h"
#include "factor/primes.h"
#include "factor/state.h"

using factor_out::EveryChannel;

FactorList::~FactorList() = default;

void ClearFactors(FactorList& list) {
    for (int i = 1; i <= list.NF; ++i) list.Factors[i].reset();
    list.NF = 0;
}

namespace {

// N := N * Factor^Po without polling the keyboard: the abort is already
// raised, and the arithmetic's own product would be cut short to zero.
// N * Factor^Po is the value N had before the method divided, so it fits.
void GiveBackFactor(FactorState& s) {
    MPInt& N = s.N;
    const MPInt& F = s.Factor;
    for (std::int32_t p = 0; p < s.Po; ++p) {
        const int a = N.len, b = F.len, cols = a + b;
        std::vector<std::uint64_t> widened(static_cast<std::size_t>(a + 6));
        std::vector<std::uint64_t> columns(static_cast<std::size_t>(cols), 0);
        std::vector<Digit> product(static_cast<std::size_t>(cols));
        kernels::WidenPadded(N.digits, a, widened.data() + 3);
        kernels::MulAddRows(columns.data(), cols, widened.data() + 3, a, F.digits, 0, b);
        kernels::ResolveColumns(columns.data(), cols, product.data());
        int length = cols;
        while (length > 1 && product[length - 1] == 0) --length;
        if (length > N.cap) length = N.cap;  // cannot happen: the value was there before
        for (int i = 0; i < length; ++i) N.digits[i] = product[i];
        N.len = static_cast<std::int16_t>(length);
    }
}

bool EndsFactorN(FactorState& s, const char* label) {
    if (!s.ExitFactorN) return false;
    DiagTime(label);
    return true;
}

}  // namespace

void ReportFactor(FactorState& s) {
    if (MPAborted) {
        GiveBackFactor(s);
        return;
    }
    DiagTime("Enter ReportFactor");
    s.ExitFactorN = false;
    FactorList& list = s.List;
    if (KeyHit || Diag) {
        KeyHit = false;
        EveryChannel([&](platform::Channel& c) {
            c.Write(std::string("Report=") + factor_out::TrueFalse(s.Report) +
                    " NF=" + std::to_string(list.NF + 1) + " Po=" + std::to_string(s.Po) +
                    " Factor=");
            s.Factor.WriteDecimalLn(c);
        });
    }
    if (list.NF < MaxFactors) {
        ++list.NF;
        auto stored = std::make_unique<MPInt>(s.Factor.len);
        stored->SetTo(s.Factor);
        list.Factors[list.NF] = std::move(stored);
        list.Powers[list.NF] = s.Po;
    }
    if (s.Report) {
        factor_out::NumberEvery("", s.Factor, " ^ " + std::to_string(s.Po));
        DiagTime("Exit ReportFactor");
    } else {
        DiagTime("Exit FactorN from ReportFactor");
        s.ExitFactorN = true;
    }
}

void FactorN(MPInt& N, MPInt& Start, bool Report, FactorList& list) {
    DiagTime("Enter FactorN");
    auto state = std::make_unique<FactorState>(N, Start, Report, list);
    FactorState& s = *state;

    if (Diag) {
        EveryChannel([&](platform::Channel& c) {
            c.Write("N= ");
            N.WriteDecimal(c);
            c.Write(" Start= ");
            Start.WriteDecimalLn(c);
        });
    }
    list.NF = 0;
    s.CubeRootPassed = false;

    // No candidate above the limit can be tested, so none can be found prime:
    // the search is refused.
    if (Report && FindPrime && TooLargeForFermat(N)) {
        LineEvery("Too large to search for a prime: the primality test takes at most " +
                  std::to_string(kFermatDigitLimit) + " digits");
        FindPrime = false;
        DiagTime("Exit FactorN");
        return;
    }

    if (!Start.GreaterThanSmall(32750)) {
        SmallFactors(s);
        if (EndsFactorN(s, "SmallFactors exit FactorN")) return;
        Start.SetSmall(32751);
        if (list.NF > 0 && Report && FindPrime) {
            if (list.NF == 1 && list.Powers[1] == 1 && N.EqualsSmall(1)) {
                LineEvery("N is prime");
                FindPrime = false;
            } else {
                LineEvery("N is not prime");
            }
            DiagTime("Quick exit FactorN");
            return;
        }
        // After an abort the table division was cut short: N may still
        // have small factors.
        if (N.GreaterThanSmall(1) && !MPAborted) factor_out::NumberEvery("", N, " has no small factors");
    }

    // What the table division leaves above the limit can neither be proved
    // prime nor be shown composite, so no method can finish it.
    if (N.GreaterThanSmall(1) && TooLargeForFermat(N)) {
        LineEvery("Cofactor too large for the primality test (over " + std::to_string(kFermatDigitLimit) +
                  " digits): no method can finish it");
        DiagTime("Exit FactorN");
        return;
    }

    SieveN->SetZero();
    s.FactorFound = true;
    while (N.GreaterThanSmall(1)) {
        do {
            if (s.FactorFound) {
                LargeFactor(s);
                if (EndsFactorN(s, "LargeFactor exit FactorN")) return;
            }
            DiagTime("in FactorN loop");
            if (s.FactorFound) {
                ReportFactor(s);
                if (EndsFactorN(s, "ReportFactor exit FactorN")) return;
            }
            if (N.GreaterThanSmall(1)) {
                MoreDiv(s);
                if (EndsFactorN(s, "MoreDiv exit FactorN")) return;
            }
        } while (s.FactorFound && N.GreaterThanSmall(1));
        if (N.GreaterThanSmall(1)) {
            SieveMethod(s);
            if (EndsFactorN(s, "SieveMethod exit FactorN")) return;
        }
    }
    DiagTime("Exit FactorN");
}
