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
// so each X costs two look-ups and two steps. Each call examines up to 2000 candidates
// that pass the sieve; the search state stays in globals between calls while
// N stays the same.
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
#include <cmath>
#include <memory>
#include <string>

#include "arith/arith.h"
#include "dialogue/state.h"
#include "factor/output.h"
#include "factor/primes.h"
#include "factor/state.h"

using factor_out::EveryChannel;

namespace {

constexpr int kModuli = 8;
constexpr int kCandidatesPerCall = 2000;

std::int16_t KS[kModuli + 1];
bool SieveOK[kModuli + 1][23];
std::int16_t SieveSquares[23];

constexpr int kLowProduct = 3 * 5 * 7 * 11, kHighProduct = 13 * 17 * 19 * 23;
bool LowOK[kLowProduct], HighOK[kHighProduct];
int lowPosition = 0, highPosition = 0;  // (-X) mod each product

// The combined tables and positions from SieveOK and KS.
void FoldTables() {
    for (int j = 0; j < kLowProduct; ++j) {
        bool ok = true;
        for (int I = 1; I <= 4 && ok; ++I) ok = SieveOK[I][j % Primes[I + 1]];
        LowOK[j] = ok;
        if (j % 3 == KS[1] && j % 5 == KS[2] && j % 7 == KS[3] && j % 11 == KS[4]) lowPosition = j;
    }
    for (int j = 0; j < kHighProduct; ++j) {
        bool ok = true;
        for (int I = 5; I <= 8 && ok; ++I) ok = SieveOK[I][j % Primes[I + 1]];
        HighOK[j] = ok;
        if (j % 13 == KS[5] && j % 17 == KS[6] && j % 19 == KS[7] && j % 23 == KS[8]) highPosition = j;
    }
}

inline int Modulus(int I) { return Primes[I + 1]; }

struct SieveLocals {
    MPInt X{kWorkCapacity}, Y{kWorkCapacity}, T{kWorkCapacity}, YCopy{kWorkCapacity},
        F{kWorkCapacity}, quotient{kWorkCapacity}, remainder{kWorkCapacity};
    FactorList own;
};

bool Shown() {
    if (!(KeyHit || Diag)) return false;
    KeyHit = false;
    return true;
}

void SieveSetup(FactorState& s, SieveLocals& L) {
    SieveN->SetTo(s.N);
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
            SieveOK[I][J] = match;
            if (Shown()) {
                LineEvery("I=" + std::to_string(I) + " J=" + std::to_string(J) +
                          " MATCH=" + factor_out::TrueFalse(match));
            }
        }
        if (Shown()) LineEvery("");
    }
    L.Y.SetSqrt(s.N, *SieveRem);
    L.X.SetTo(L.Y);
    if (Shown()) {
        EveryChannel([&](platform::Channel& c) {
            c.Write("Sqrt=");
            L.X.WriteDecimal(c);
            c.Write(" Rem=");
            SieveRem->WriteDecimalLn(c);
        });
    }
    if (!SieveRem->IsZero()) L.X.AddSmall(1.0f);
    TwoRoot->SetProductSmall(L.Y, 2.0f);
    DelX->SetDifference(L.X, L.Y);
    for (int I = 1; I <= kModuli; ++I) {
        const int m = Modulus(I);
        float r = 0;
        L.X.RemainderSmall(static_cast<float>(m), r);
        int v = m - static_cast<int>(r);
        if (v == m) v = 0;
        if (Shown()) LineEvery("KS[" + std::to_string(I) + "]=" + std::to_string(v));
        KS[I] = static_cast<std::int16_t>(v);
    }
    FoldTables();
}

// Below 2^62 (so 2 RootN below 2^63 keeps N below 2^124, and
// d (d + 2 RootN) below 2^126).
bool FitsFastForm(const MPInt& x) {
    return x.CompareSigned(*Max64) <= 0 && ToU64(x) < (std::uint64_t(1) << 62);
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
void CandidateFactor(SieveLocals& L) {
    L.X.SetQuotientSmall(*TwoRoot, 2.0f);
    L.X.SetSum(L.X, *DelX);
    L.F.SetDifference(L.X, L.Y);
}

}  // namespace

void SieveMethod(FactorState& s) {
    if (ForceMoreDiv) return;
    // N = 2 (mod 4) is no difference of two squares (X^2 - Y^2 is odd or a
    // multiple of 4), so no candidate can ever succeed; and such an N
    // reaches the sieve only when a start divisor past the table skipped the
    // factor 2, which the wheel never tries. Continued division could at most
    // find odd factors one stretch at a time and never finish 2 times an odd
    // cofactor, so the work ends here with N unfactored. (10^7 is a multiple
    // of 4, so the lowest digit decides.)
    if (s.N.digits[0] % 4 == 2) {
        s.ExitFactorN = true;
        return;
    }
    DiagTime("Enter SieveMethod");
    auto locals = std::make_unique<SieveLocals>();
    SieveLocals& L = *locals;
    L.own.NF = 0;
    // The 128-bit form of the candidates (see the file comment).
    bool fast = false;
    std::uint64_t d = 0, twoRoot = 0, sieveRem = 0;
    auto ending = [&]() {
        if (fast) SetU64(*DelX, d);
        ClearFactors(L.own);
        locals.reset();
        ClockSeconds();
        DiagTime("ReportFactor exit SieveMethod");
    };

    LineEvery("");
    factor_out::NumberEvery("", *N, " is a hard nut to crack");
    s.ExitFactorN = false;
    s.FactorFound = false;
    if (SieveN->Compare(s.N) != 0) SieveSetup(s, L);
    if (MPAborted) {  // the tables of a cut-short setup are not used
        SieveN->SetZero();
        ending();
        s.ExitFactorN = true;
        return;
    }

    fast = FitsFastForm(*TwoRoot) && FitsFastForm(*DelX);
    if (fast) {
        d = ToU64(*DelX);
        twoRoot = ToU64(*TwoRoot);
        sieveRem = ToU64(*SieveRem);
    }
    int count = 0;
    while (count < kCandidatesPerCall) {
        if (LowOK[lowPosition] && HighOK[highPosition]) {
            ++count;
            if (fast) {
                if (Diag) SetU64(*DelX, d);
            }
            if (Diag) {
                EveryChannel([&](platform::Channel& c) {
                    c.Write("DelX=X-Root(N)=");
                    DelX->WriteDecimalLn(c);
                });
            }
            if (fast) {
                const unsigned __int128 t =
                    static_cast<unsigned __int128>(d) * (d + twoRoot) - sieveRem;
                const std::uint64_t y = Isqrt(t);
                SetU64(L.Y, y);
                SetU64(L.T, static_cast<std::uint64_t>(t - static_cast<unsigned __int128>(y) * y));
                CheckKeyboard();
                if (KeyHit || Diag || L.T.IsZero()) SetU64(*DelX, d);
            } else {
                L.T.SetSum(*DelX, *TwoRoot);
                L.T.SetProduct(L.T, *DelX);
                L.T.SetDifference(L.T, *SieveRem);
                // A product cut short by an abort leaves 0, and 0 - SieveRem
                // is no square: the root is not taken.
                if (!MPAborted) L.Y.SetSqrt(L.T, L.T);
            }
            if (MPAborted) {
                ending();
                s.ExitFactorN = true;
                return;
            }
            if (Shown()) {
                CandidateFactor(L);
                EveryChannel([&](platform::Channel& c) {
                    s.N.WriteBrief(c, 40);
                    c.Write(" / ");
                    L.F.WriteBrief(c, 40);
                    c.Write("  SieveMethod");
                    c.EndLine();
                });
                OutChannels[0]->Flush();  // the operator asked for it: show it now
            }
            if (Diag) {
                EveryChannel([&](platform::Channel& c) {
                    c.Write("Y=Root(X*X - N)=");
                    L.Y.WriteDecimal(c);
                    c.Write(" Rem=");
                    L.T.WriteDecimalLn(c);
                });
            }
            if (L.T.IsZero()) {
                CandidateFactor(L);
                EveryChannel([&](platform::Channel& c) {
                    L.F.WriteDecimal(c);
                    c.Write(" is a big factor of ");
                    s.N.WriteDecimalLn(c);
                });
                if (s.CubeRootPassed && BothFactorsPrime(s, L)) {
                    s.Factor.SetTo(L.F);
                    s.Po = 1;
                    L.F.SetQuotient(s.N, s.Factor);
                    if (MPAborted) {
                        ending();
                        s.ExitFactorN = true;
                        return;
                    }
                    if (L.F.Compare(s.Factor) == 0) {
                        s.Po = 2;
                    } else {
                        s.N.SetTo(L.F);
                        ReportFactor(s);
                        if (s.ExitFactorN) {
                            ending();
                            return;
                        }
                        s.Factor.SetTo(L.F);
                    }
                    s.N.SetSmall(1.0f);
                    ReportFactor(s);
                    if (s.ExitFactorN) {
                        ending();
                        return;
                    }
                } else {
                    FactorN(L.F, s.Start, false, L.own);
                    if (MPAborted || L.own.NF < 1) {
                        ending();
                        s.ExitFactorN = true;
                        return;
                    }
                    s.Factor.SetTo(*L.own.Factors[1]);
                    s.Po = L.own.Powers[1];
                    // The divisions go into a copy of N, committed only when
                    // no abort has cut one of them short.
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
                    if (MPAborted) {
                        ending();
                        s.ExitFactorN = true;
                        return;
                    }
                    s.N.SetTo(rest);
                    ReportFactor(s);
                    if (s.ExitFactorN) {
                        ending();
                        return;
                    }
                }
                s.FactorFound = true;
                count = kCandidatesPerCall;
            }
        }
        if (fast) {
            ++d;
        } else {
            DelX->AddSmall(1.0f);
        }
        if (--lowPosition < 0) lowPosition = kLowProduct - 1;
        if (--highPosition < 0) highPosition = kHighProduct - 1;
    }
    ending();
}
