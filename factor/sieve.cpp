// The difference-of-squares search.
//
// X runs upward from ceil(sqrt(N)); whenever X^2 - N is a perfect square Y^2,
// N = (X - Y)(X + Y). With RootN = floor(sqrt(N)) and d = X - RootN,
//     X^2 - N = d * (d + 2 RootN) - (N - RootN^2),
// so only d (DelX) grows and X is never squared. A sieve of the moduli
// 3, 5, 7, 11, 13, 17, 19, 23 discards most X: with KS[I] = (-X) mod m_I,
// SieveOK[I][KS[I]] tells whether X^2 - N is a square modulo m_I, and X + 1
// steps every KS[I] down by one. The eight look-ups are folded into two: one
// table over (-X) mod 3*5*7*11 = 1155 and one over (-X) mod 13*17*19*23 =
// 96577, whose entries are the conjunctions of the four rows they cover
// (KS[I] is the combined position mod m_I, by the Chinese remainder theorem),
// so each X costs two look-ups and two steps. Each call examines up to 2000
// candidates that pass the sieve; the search state stays in the context's
// sieve memory between calls while N stays the same.
//
// While 2 RootN and X - RootN are below 2^62 (N below 2^124), X^2 - N and its
// square root are formed in 128-bit integers, with one keyboard poll per
// examined candidate in place of the polls of the long operations; DelX is
// written back whenever it is shown and on every way out.
//
// A found X - Y is recorded directly once trial division has passed the cube
// root (N then has at most two prime factors); otherwise a recursive FactorN
// splits it, and every power of its first prime is divided out of N. Those
// divisions go into a temporary and are committed only when no abort cut
// them short.
//
// The line that opens each call names the number the user is factoring (the
// context's subject), not the cofactor that is being sieved.
#include <cmath>
#include <memory>
#include <string>

#include "arith/arith.h"
#include "factor/primes.h"
#include "factor/state.h"

namespace {

constexpr int kModuli = SieveMemory::kModuli;
constexpr int kCandidatesPerCall = 2000;

// The combined tables and positions from SieveOK and KS.
void FoldTables(SieveMemory& mem) {
    for (int j = 0; j < SieveMemory::kLowProduct; ++j) {
        bool ok = true;
        for (int I = 1; I <= 4 && ok; ++I) ok = mem.SieveOK[I][j % Primes[I + 1]];
        mem.LowOK[j] = ok;
        if (j % 3 == mem.KS[1] && j % 5 == mem.KS[2] && j % 7 == mem.KS[3] && j % 11 == mem.KS[4])
            mem.lowPosition = j;
    }
    for (int j = 0; j < SieveMemory::kHighProduct; ++j) {
        bool ok = true;
        for (int I = 5; I <= 8 && ok; ++I) ok = mem.SieveOK[I][j % Primes[I + 1]];
        mem.HighOK[j] = ok;
        if (j % 13 == mem.KS[5] && j % 17 == mem.KS[6] && j % 19 == mem.KS[7] && j % 23 == mem.KS[8])
            mem.highPosition = j;
    }
}

inline int Modulus(int I) { return Primes[I + 1]; }

struct SieveLocals {
    MPInt X{kWorkCapacity}, Y{kWorkCapacity}, T{kWorkCapacity}, YCopy{kWorkCapacity},
        F{kWorkCapacity}, quotient{kWorkCapacity}, remainder{kWorkCapacity};
};

void SieveSetup(FactorState& s, SieveMemory& mem, SieveLocals& L) {
    EngineReport& out = s.Out();
    mem.SieveN.SetTo(s.N);
    std::int16_t SieveSquares[23];
    for (int I = 1; I <= kModuli; ++I) {
        const int m = Modulus(I);
        for (int J = 0; J < m; ++J) SieveSquares[J] = static_cast<std::int16_t>(J * J % m);
        for (int J = 0; J < m; ++J) {
            L.F.SetSumSmall(s.N, -static_cast<float>(SieveSquares[J]));
            while (L.F.negative) L.F.AddSmall(static_cast<float>(m));
            float r = 0;
            L.F.RemainderSmall(static_cast<float>(m), r);
            int v = m - static_cast<int>(r);
            if (v == m) v = 0;
            bool match = false;
            for (int k = 0; k < m && !match; ++k) match = (SieveSquares[k] == v);
            mem.SieveOK[I][J] = match;
            if (LineDue(s)) out.SieveMatch(I, J, match);
        }
        if (LineDue(s)) out.SieveModulusDone();
    }
    L.Y.SetSqrt(s.N, mem.SieveRem);
    L.X.SetTo(L.Y);
    if (LineDue(s)) out.SieveRoot(L.X, mem.SieveRem);
    if (!mem.SieveRem.IsZero()) L.X.AddSmall(1.0f);
    mem.TwoRoot.SetProductSmall(L.Y, 2.0f);
    mem.DelX.SetDifference(L.X, L.Y);
    for (int I = 1; I <= kModuli; ++I) {
        const int m = Modulus(I);
        float r = 0;
        L.X.RemainderSmall(static_cast<float>(m), r);
        int v = m - static_cast<int>(r);
        if (v == m) v = 0;
        if (LineDue(s)) out.SievePosition(I, v);
        mem.KS[I] = static_cast<std::int16_t>(v);
    }
    FoldTables(mem);
}

// Below 2^62 (so 2 RootN below 2^63 keeps N below 2^124, and
// d (d + 2 RootN) below 2^126).
bool FitsFastForm(const MPInt& x) {
    return AtMostMax64(x) && ToU64(x) < (std::uint64_t(1) << 62);
}

// floor(sqrt(t)): a double estimate, one Newton step, then exact correction.
std::uint64_t Isqrt(unsigned __int128 t) {
    if (t == 0) return 0;
    unsigned __int128 y = static_cast<unsigned __int128>(std::sqrt(static_cast<double>(t)));
    if (y == 0) y = 1;
    y = (y + t / y) / 2;
    while (y * y > t) --y;
    while ((y + 1) * (y + 1) <= t) ++y;
    return static_cast<std::uint64_t>(y);
}

// X - Y and X + Y may be recorded as primes without a test of their own once
// trial division has passed the cube root, unless a primality check shows
// one of them composite (a start divisor given above a factor leaves that
// factor untried). F holds X - Y; quotient is left holding X + Y.
bool BothFactorsPrime(FactorState& s, SieveLocals& L) {
    L.quotient.SetQuotient(s.N, L.F);
    if (MPAborted) return true;  // the caller ends at its abort test
    return !ShownComposite(L.F) && !ShownComposite(L.quotient);
}

// F := X - Y with X := TwoRoot div 2 + DelX.
void CandidateFactor(const SieveMemory& mem, SieveLocals& L) {
    L.X.SetQuotientSmall(mem.TwoRoot, 2.0f);
    L.X.SetSum(L.X, mem.DelX);
    L.F.SetDifference(L.X, L.Y);
}

// Records the factor F = X - Y found once trial division has passed the cube
// root: N = (X - Y)(X + Y) with both prime, or the square of X - Y.
Next RecordBothFactors(FactorState& s, SieveLocals& L) {
    s.Factor.SetTo(L.F);
    s.Po = 1;
    L.F.SetQuotient(s.N, s.Factor);
    if (MPAborted) return Next::ExitFactorN;
    if (L.F.Compare(s.Factor) == 0) {
        s.Po = 2;
    } else {
        s.N.SetTo(L.F);
        if (ReportFactor(s) == Next::ExitFactorN) return Next::ExitFactorN;
        s.Factor.SetTo(L.F);
    }
    s.N.SetSmall(1.0f);
    return ReportFactor(s);
}

// Splits the factor F = X - Y by a recursive FactorN and divides every power
// of its first prime out of N. The divisions go into a copy of N, committed
// only when no abort has cut one of them short.
Next RecordFirstPrimeOf(FactorState& s, SieveLocals& L) {
    auto own = std::make_unique<FactorList>();  // on the heap: the recursion may nest deeply
    FactorN(L.F, s.Start, false, *own, s.Context);
    if (MPAborted || own->NF < 1) {
        ClearFactors(*own);
        return Next::ExitFactorN;
    }
    s.Factor.SetTo(*own->Factors[1]);
    s.Po = own->Powers[1];
    ClearFactors(*own);
    MPInt& rest = L.T;
    rest.SetTo(s.N);
    for (std::int32_t p = 0; p < s.Po; ++p) rest.SetQuotient(rest, s.Factor);
    for (;;) {
        if (MPAborted) break;
        L.quotient.SetDivMod(rest, s.Factor, L.remainder);
        if (MPAborted || !L.remainder.IsZero()) break;
        rest.SetTo(L.quotient);
        ++s.Po;
    }
    if (MPAborted) return Next::ExitFactorN;
    s.N.SetTo(rest);
    return ReportFactor(s);
}

}  // namespace

Next SieveMethod(FactorState& s) {
    if (s.Switches().ForceMoreDiv) return Next::GoOn;
    // N = 2 (mod 4) is no difference of two squares (X^2 - Y^2 is odd or a
    // multiple of 4), so no candidate can ever succeed; and such an N
    // reaches the sieve only when a start divisor past the table skipped the
    // factor 2, which the wheel never tries. Continued division could at most
    // find odd factors one stretch at a time and never finish 2 times an odd
    // cofactor, so the work ends here with N unfactored. (10^7 is a multiple
    // of 4, so the lowest digit decides.)
    if (s.N.digits[0] % 4 == 2) return Next::ExitFactorN;
    Trace(s, "Enter SieveMethod");
    const bool diag = s.Switches().Diag;
    EngineReport& out = s.Out();
    SieveMemory& mem = s.Context.Sieve();
    SieveLocals L;
    // The 128-bit form of the candidates (see the file comment).
    bool fast = false;
    std::uint64_t d = 0, twoRoot = 0, sieveRem = 0;
    // Every way out from here on: DelX written back, the clock read (which
    // keeps its day count current), the trace line.
    auto ending = [&](Next next) {
        if (fast) SetU64(mem.DelX, d);
        ClockSeconds();
        Trace(s, "ReportFactor exit SieveMethod");
        return next;
    };

    out.HardNut(s.Context.Subject != nullptr ? *s.Context.Subject : s.N);
    s.FactorFound = false;
    if (mem.SieveN.Compare(s.N) != 0) SieveSetup(s, mem, L);
    if (MPAborted) {  // the tables of a cut-short setup are not used
        mem.SieveN.SetZero();
        return ending(Next::ExitFactorN);
    }

    fast = FitsFastForm(mem.TwoRoot) && FitsFastForm(mem.DelX);
    if (fast) {
        d = ToU64(mem.DelX);
        twoRoot = ToU64(mem.TwoRoot);
        sieveRem = ToU64(mem.SieveRem);
    }
    int count = 0;
    while (count < kCandidatesPerCall) {
        if (mem.LowOK[mem.lowPosition] && mem.HighOK[mem.highPosition]) {
            ++count;
            if (diag) {
                if (fast) SetU64(mem.DelX, d);
                out.SieveCandidate(mem.DelX);
            }
            if (fast) {
                const unsigned __int128 t =
                    static_cast<unsigned __int128>(d) * (d + twoRoot) - sieveRem;
                const std::uint64_t y = Isqrt(t);
                SetU64(L.Y, y);
                SetU64(L.T, static_cast<std::uint64_t>(t - static_cast<unsigned __int128>(y) * y));
                CheckKeyboard();
                if (KeyHit || diag || L.T.IsZero()) SetU64(mem.DelX, d);
            } else {
                L.T.SetSum(mem.DelX, mem.TwoRoot);
                L.T.SetProduct(L.T, mem.DelX);
                L.T.SetDifference(L.T, mem.SieveRem);
                // A product cut short by an abort leaves 0, and 0 - SieveRem
                // is no square: the root is not taken.
                if (!MPAborted) L.Y.SetSqrt(L.T, L.T);
            }
            if (MPAborted) return ending(Next::ExitFactorN);
            if (LineDue(s)) {
                CandidateFactor(mem, L);
                out.SieveProgress(s.N, L.F);
            }
            if (diag) out.SieveSquareTest(L.Y, L.T);
            if (L.T.IsZero()) {
                CandidateFactor(mem, L);
                out.BigFactor(L.F, s.N);
                const Next next = s.CubeRootPassed && BothFactorsPrime(s, L) ? RecordBothFactors(s, L)
                                                                            : RecordFirstPrimeOf(s, L);
                if (next == Next::ExitFactorN) return ending(next);
                s.FactorFound = true;
                count = kCandidatesPerCall;
            }
        }
        if (fast) {
            ++d;
        } else {
            mem.DelX.AddSmall(1.0f);
        }
        if (--mem.lowPosition < 0) mem.lowPosition = SieveMemory::kLowProduct - 1;
        if (--mem.highPosition < 0) mem.highPosition = SieveMemory::kHighProduct - 1;
    }
    return ending(Next::GoOn);
}
