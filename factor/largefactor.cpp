// The probable-prime test and the Lucas N-1 proof of a large cofactor.
//
// Fermat: for the bases 3, 2, 5 and 7, a result b^(N-1) mod N above 1 shows
// that N is composite (0 occurs only when N divides b, and passes). Lucas: N
// is prime when for every prime q dividing N - 1 some base p has
//     p^(N-1) = 1 and p^((N-1)/q) != 1 (mod N),
// for then the order of p is N - 1. N - 1 is factored one prime at a time by
// recursive calls of FactorN, each of which records its first factor q in
// this call's own list and divides it out of E, the part of N - 1 not yet
// factored. Witnesses are sought among the table primes in order; a base from
// the fifth on gets its Fermat test when it is first needed.
//
// PowerMod raises through the arithmetic's power with the shared modulus set,
// which reduces every intermediate product, and switches it off again.
//
// After an abort, or when a recursive call returns without a factor, the
// call ends without a verdict: the cut-short powers give 0, which must not be
// read as a Fermat pass or a witness.
//
// The silent check of ShownComposite: below 2^64 it asks the modern engine's
// deterministic test (BPSW, which no composite below 2^64 passes), an exact
// verdict like the strong tests it replaced; above, the Fermat test to the
// bases 3, 2, 5 and 7 in the classic arithmetic, as LargeFactor makes it.
#include <memory>

#include "arith/arith.h"
#include "factor/modern/bpsw.h"
#include "factor/primes.h"
#include "factor/state.h"

void PowerMod(float b, const MPInt& E, const MPInt& M, MPInt& R, const FactorState& s) {
    if (MPAborted) return;
    Trace(s, "Enter PowerMod");
    MPInt T(kWorkCapacity);
    T.SetSmall(b);
    if (LineDue(s)) s.Out().PowerModAsked(static_cast<long>(b), E, M);
    MPModulus->SetTo(M);
    R.SetPower(T, E);
    MPModulus->SetZero();
    if (LineDue(s)) s.Out().PowerModResult(R);
    Trace(s, "Exit PowerMod");
}

int DecimalDigits(const MPInt& x) {
    int top = 0;
    for (Digit d = x.digits[x.len - 1]; d != 0; d /= 10) ++top;
    return (x.len - 1) * 7 + (top == 0 ? 1 : top);
}

bool ShownComposite(const MPInt& N) {
    if (MPAborted) return false;
    // Below 2^64 the modern test decides (0 and 1 are not shown composite).
    if (N.len <= 3 && AtMostMax64(N)) {
        const std::uint64_t n = ToU64(N);
        return n >= 2 && !modern::IsPrime64(n);
    }
    if (TooLargeForFermat(N)) return true;  // cannot be told: not to be taken as prime
    MPInt M(kWorkCapacity), T(kWorkCapacity), R(kWorkCapacity);
    M.SetSumSmall(N, -1.0f);
    M.negative = false;
    MPInt n(N.len);
    n.SetTo(N);
    n.negative = false;
    for (float b : {3.0f, 2.0f, 5.0f, 7.0f}) {
        T.SetSmall(b);
        MPModulus->SetTo(n);
        R.SetPower(T, M);
        MPModulus->SetZero();
        if (MPAborted) return false;
        if (R.GreaterThanSmall(1)) return true;
    }
    return false;
}

Next LargeFactor(FactorState& s) {
    Trace(s, "Enter LargeFactor");
    s.FactorFound = false;
    if (MPAborted) return Next::ExitFactorN;
    // Its square would not fit a working number: no verdict is possible.
    if (TooLargeForFermat(s.N)) {
        Trace(s, "Exit LargeFactor");
        return Next::GoOn;
    }
    MPInt M(kWorkCapacity), E(kWorkCapacity), R(kWorkCapacity), W(kWorkCapacity), Q(kWorkCapacity),
        S(kWorkCapacity);
    // The factors of N - 1, one per recursive call; on the heap, since the
    // recursion may nest deeply.
    auto own = std::make_unique<FactorList>();

    M.SetSumSmall(s.N, -1.0f);
    static const float kFirstBases[4] = {3.0f, 2.0f, 5.0f, 7.0f};
    bool composite = false;
    for (int b = 0; b < 3 && !composite; ++b) {
        PowerMod(kFirstBases[b], M, s.N, R, s);
        composite = R.GreaterThanSmall(1);
    }
    bool verdictPossible = true;
    if (MPAborted) {  // a cut-short power is no Fermat pass
        ClearFactors(*own);
        return Next::ExitFactorN;
    }
    if (!composite) {
        PowerMod(7.0f, M, s.N, R, s);
        int J = 4;
        E.SetTo(M);
        S.SetSmall(2.0f);
        while (!E.EqualsSmall(1) && !R.GreaterThanSmall(1)) {
            ClearFactors(*own);
            FactorN(E, S, false, *own, s.Context);
            if (MPAborted) {
                ClearFactors(*own);
                return Next::ExitFactorN;
            }
            if (own->NF < 1) {  // no factor of N - 1 came back: no verdict
                verdictPossible = false;
                break;
            }
            const MPInt& q = *own->Factors[1];
            bool witness = false;
            for (int i = 1; i <= kPrimeCount; ++i) {
                const float p = static_cast<float>(Primes[i]);
                if (i > J) {
                    PowerMod(p, M, s.N, R, s);
                    J = i;
                }
                if (R.GreaterThanSmall(1)) break;
                Q.SetQuotient(M, q);
                PowerMod(p, Q, s.N, W, s);
                if (!W.EqualsSmall(1)) {
                    witness = true;
                    break;
                }
            }
            if (MPAborted) {
                ClearFactors(*own);
                return Next::ExitFactorN;
            }
            if (!witness && !R.GreaterThanSmall(1)) {  // no table prime is a witness
                verdictPossible = false;
                break;
            }
        }
        composite = R.GreaterThanSmall(1);
    }
    ClearFactors(*own);
    if (MPAborted) return Next::ExitFactorN;
    if (verdictPossible && !composite && !W.EqualsSmall(1)) {
        s.Out().LargeFactorPrime(s.N);
        Trace(s, "Should exit LargeFactor");
        TakeCofactorAsPrime(s);
        s.FactorFound = true;
        if (s.Report) s.Context.FindPrime = false;
    }
    if (verdictPossible && composite) {
        if (LineDue(s)) s.Out().LargeFactorComposite();
        if (s.FindingPrime()) {
            Trace(s, "Exit FactorN from LargeFactor");
            return Next::ExitFactorN;
        }
    }
    Trace(s, "Exit LargeFactor");
    return Next::GoOn;
}
