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
#include <memory>
#include <string>

#include "arith/arith.h"
#include "dialogue/state.h"
#include "factor/output.h"
#include "factor/primes.h"
#include "factor/state.h"

void PowerMod(float b, const MPInt& E, const MPInt& M, MPInt& R) {
    if (MPAborted) return;
    DiagTime("Enter PowerMod");
    auto T = std::make_unique<MPInt>(kWorkCapacity);
    T->SetSmall(b);
    const bool shown = KeyHit || Diag;
    if (shown) {
        KeyHit = false;
        factor_out::EveryChannel([&](platform::Channel& c) {
            c.Write(std::to_string(static_cast<long>(b)) + " ^ ");
            E.WriteDecimal(c);
            c.Write(" mod ");
            M.WriteDecimal(c);
            c.Write(" = ");
        });
    }
    MPModulus->SetTo(M);
    R.SetPower(*T, E);
    MPModulus->SetZero();
    if (KeyHit || Diag) {
        KeyHit = false;
        factor_out::EveryChannel([&](platform::Channel& c) { R.WriteDecimalLn(c); });
    }
    T.reset();
    DiagTime("Exit PowerMod");
}

namespace {

struct LargeFactorLocals {
    MPInt M{kWorkCapacity}, E{kWorkCapacity}, R{kWorkCapacity}, W{kWorkCapacity},
        Q{kWorkCapacity}, S{kWorkCapacity};
    FactorList own;
};

}  // namespace

void LargeFactor(FactorState& s) {
    DiagTime("Enter LargeFactor");
    s.ExitFactorN = false;
    s.FactorFound = false;
    if (MPAborted) {
        s.ExitFactorN = true;
        return;
    }
    auto locals = std::make_unique<LargeFactorLocals>();
    LargeFactorLocals& L = *locals;
    L.own.NF = 0;
    auto leave = [&]() {
        ClearFactors(L.own);
        locals.reset();
    };

    L.M.SetSumSmall(s.N, -1.0f);
    static const float kFirstBases[4] = {3.0f, 2.0f, 5.0f, 7.0f};
    bool composite = false;
    for (int b = 0; b < 3 && !composite; ++b) {
        PowerMod(kFirstBases[b], L.M, s.N, L.R);
        composite = L.R.GreaterThanSmall(1);
    }
    bool verdictPossible = true;
    if (!composite) {
        PowerMod(7.0f, L.M, s.N, L.R);
        int J = 4;
        L.E.SetTo(L.M);
        L.S.SetSmall(2.0f);
        while (!L.E.EqualsSmall(1) && !L.R.GreaterThanSmall(1)) {
            ClearFactors(L.own);
            FactorN(L.E, L.S, false, L.own);
            if (MPAborted) {
                s.ExitFactorN = true;
                leave();
                return;
            }
            if (L.own.NF < 1) {  // no factor of N - 1 came back: no verdict
                verdictPossible = false;
                break;
            }
            const MPInt& q = *L.own.Factors[1];
            bool witness = false;
            for (int i = 1; i <= kPrimeCount; ++i) {
                const float p = static_cast<float>(Primes[i]);
                if (i > J) {
                    PowerMod(p, L.M, s.N, L.R);
                    J = i;
                }
                if (L.R.GreaterThanSmall(1)) break;
                L.Q.SetQuotient(L.M, q);
                PowerMod(p, L.Q, s.N, L.W);
                if (!L.W.EqualsSmall(1)) {
                    witness = true;
                    break;
                }
            }
            if (MPAborted) {
                s.ExitFactorN = true;
                leave();
                return;
            }
            if (!witness && !L.R.GreaterThanSmall(1)) {  // no table prime is a witness
                verdictPossible = false;
                break;
            }
        }
        composite = L.R.GreaterThanSmall(1);
    }
    if (MPAborted) {
        s.ExitFactorN = true;
        leave();
        return;
    }
    if (verdictPossible && !composite && !L.W.EqualsSmall(1)) {
        factor_out::NumberEvery("Large factor ", s.N, " is prime");
        DiagTime("Should exit LargeFactor");
        TakeCofactorAsPrime(s);
        s.FactorFound = true;
        if (s.Report) FindPrime = false;
    }
    if (verdictPossible && composite) {
        if (KeyHit || Diag) {
            KeyHit = false;
            LineEvery("Large factor is not prime");
        }
        if (s.Report && FindPrime) {
            s.ExitFactorN = true;
            leave();
            DiagTime("Exit FactorN from LargeFactor");
            return;
        }
    }
    leave();
    DiagTime("Exit LargeFactor");
}
