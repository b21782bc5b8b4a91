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

int DecimalDigits(const MPInt& x) {
    int top = 0;
    for (Digit d = x.digits[x.len - 1]; d != 0; d /= 10) ++top;
    return (x.len - 1) * 7 + (top == 0 ? 1 : top);
}

namespace {

std::uint64_t MulMod64(std::uint64_t a, std::uint64_t b, std::uint64_t m) {
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(a) * b % m);
}

std::uint64_t PowMod64(std::uint64_t b, std::uint64_t e, std::uint64_t m) {
    std::uint64_t r = 1 % m;
    b %= m;
    for (; e != 0; e >>= 1) {
        if (e & 1) r = MulMod64(r, b, m);
        b = MulMod64(b, b, m);
    }
    return r;
}

// Strong probable-prime test to the first twelve prime bases: exact below
// 3.3 * 10^24, so for every n below 2^64.
bool Composite64(std::uint64_t n) {
    if (n < 2) return false;
    static const std::uint64_t kBases[12] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
    for (std::uint64_t p : kBases) {
        if (n == p) return false;
        if (n % p == 0) return true;
    }
    std::uint64_t odd = n - 1;
    int twos = 0;
    while ((odd & 1) == 0) {
        odd >>= 1;
        ++twos;
    }
    for (std::uint64_t a : kBases) {
        std::uint64_t x = PowMod64(a, odd, n);
        if (x == 1 || x == n - 1) continue;
        bool reached = false;
        for (int i = 1; i < twos && !reached; ++i) {
            x = MulMod64(x, x, n);
            reached = (x == n - 1);
        }
        if (!reached) return true;
    }
    return false;
}

struct QuietFermatLocals {
    MPInt M{kWorkCapacity}, T{kWorkCapacity}, R{kWorkCapacity};
};

}  // namespace

bool ShownComposite(const MPInt& N) {
    if (MPAborted) return false;
    if (N.len <= 3 && N.CompareSigned(*Max64) <= 0) return Composite64(ToU64(N));
    if (TooLargeForFermat(N)) return true;  // cannot be told: not to be taken as prime
    auto locals = std::make_unique<QuietFermatLocals>();
    QuietFermatLocals& L = *locals;
    L.M.SetSumSmall(N, -1.0f);
    L.M.negative = false;
    MPInt n(N.len);
    n.SetTo(N);
    n.negative = false;
    for (float b : {3.0f, 2.0f, 5.0f, 7.0f}) {
        L.T.SetSmall(b);
        MPModulus->SetTo(n);
        L.R.SetPower(L.T, L.M);
        MPModulus->SetZero();
        if (MPAborted) return false;
        if (L.R.GreaterThanSmall(1)) return true;
    }
    return false;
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
    // Its square would not fit a working number: no verdict is possible.
    if (TooLargeForFermat(s.N)) {
        DiagTime("Exit LargeFactor");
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
    if (MPAborted) {  // a cut-short power is no Fermat pass
        s.ExitFactorN = true;
        leave();
        return;
    }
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
