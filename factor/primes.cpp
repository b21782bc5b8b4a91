// The prime table and the table division.
//
// FillPrimeTable finds the 3512 primes below 32768 by trial division of each
// odd candidate a by the primes found so far, stopping once the divisor d
// reaches the quotient a div d, that is once d has passed the square root of a.
//
// SmallFactors divides N by every table prime in increasing order and divides
// out each prime completely before it records it. It stops when the divisor
// has reached the last quotient floor(N / p) (then p > sqrt(N) and the
// cofactor is 1 or prime) or when the table is used up. A cofactor left at
// most SqrMaxP = 32749^2 without a factor up to 32749 is prime.
//
// A division cut short by an operator abort leaves zero results; they are
// never taken for a divisor that divides, and N keeps its last true value.
#include "factor/primes.h"

#include "arith/arith.h"
#include "factor/state.h"

std::int16_t Primes[kPrimeCount + 1];
std::int16_t MaxP = 0;
double SqrMaxP = 0.0;

void FillPrimeTable() {
    Primes[1] = 2;
    Primes[2] = 3;
    int count = 2;
    int a = 3;
    while (count < kPrimeCount) {
        a += 2;
        int b = 2;
        bool divisible = false;
        int d = 0, q = 0;
        do {
            d = Primes[b];
            ++b;
            q = a / d;
            divisible = (a - q * d == 0);
        } while (!(d >= q || divisible));
        if (!divisible) Primes[++count] = static_cast<std::int16_t>(a);
    }
    MaxP = Primes[kPrimeCount];
    SqrMaxP = static_cast<double>(Primes[kPrimeCount]);
    SqrMaxP = SqrMaxP * SqrMaxP;
}

namespace {

// The cofactor N > 1 is at most SqrMaxP, compared exactly.
bool AtMostSqrMaxP(const MPInt& n) {
    if (n.len > 2) return false;
    const std::uint64_t v = ToU64(n);
    return static_cast<double>(v) <= SqrMaxP;
}

}  // namespace

Next SmallFactors(FactorState& s) {
    Trace(s, "Enter SmallFactors");
    MPInt quotient(kWorkCapacity), remainder(kWorkCapacity);
    int i = 1;
    for (;;) {
        s.Factor.SetSmall(Primes[i]);
        ++i;
        s.Po = 0;
        for (;;) {
            quotient.SetDivMod(s.N, s.Factor, remainder);
            if (MPAborted) break;  // the cut-short division tells nothing
            if (!remainder.IsZero()) break;
            s.N.SetTo(quotient);
            ++s.Po;
        }
        if (s.Po > 0) {
            const Next next = ReportFactor(s);
            if (s.FindingPrime() || next == Next::ExitFactorN) {
                Trace(s, "Quick exit SmallFactors");
                // In find-a-prime mode FactorN goes on to give its answer.
                return next;
            }
        }
        if (!(s.Factor.Compare(quotient) < 0 && i <= kPrimeCount && !MPAborted)) break;
    }
    if (!MPAborted && !s.N.EqualsSmall(1) && AtMostSqrMaxP(s.N)) {
        TakeCofactorAsPrime(s);
        if (ReportFactor(s) == Next::ExitFactorN) {
            Trace(s, "ReportFactor exit SmallFactors");
            return Next::ExitFactorN;
        }
    }
    Trace(s, "Exit SmallFactors");
    return Next::GoOn;
}
