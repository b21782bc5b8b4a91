// The state of one FactorN call, shared by the factoring methods it runs.
//
// Every method (table division, continued division, the primality proof and
// the sieve) receives the state of the FactorN call that invoked it and reads
// and writes its fields. A recursive FactorN has a state of its own; the
// context (switches, report, sieve memory) is the same at every level.
//
// Each method returns whether FactorN goes on or must return at once
// (Next::ExitFactorN): after an operator abort, in find-a-prime mode once the
// answer is known, and in a recursive call once its first factor is recorded.
//
// Invariant kept by every method: whenever ReportFactor is called, Factor^Po
// has just been divided out of N (or N := 1 after Factor := N), so N times the
// recorded factors always equals the number the call received. ReportFactor
// relies on this to give a factor back to N when an abort stops it recording.
#pragma once
#include <cstdint>

#include "arith/arith.h"
#include "factor/factor.h"
#include "factor/modern/convert.h"
#include "factor/report.h"

enum class Next { GoOn, ExitFactorN };

struct FactorState {
    FactorState(MPInt& n, MPInt& start, bool report, FactorList& list, FactorContext& context)
        : N(n), Start(start), Report(report), List(list), Context(context), Factor(kWorkCapacity) {}
    FactorState(const FactorState&) = delete;
    FactorState& operator=(const FactorState&) = delete;

    MPInt& N;                // the number still to be factored
    MPInt& Start;            // where continued division begins; advanced by the methods
    const bool Report;       // the front end's call (true) or a recursive one
    FactorList& List;        // where the factors are recorded
    FactorContext& Context;  // switches, report, sieve memory
    bool FactorFound = false;
    bool CubeRootPassed = false;
    MPInt Factor;            // the factor being recorded; also the current trial divisor
    std::int32_t Po = 0;     // its exponent

    const FactorSwitches& Switches() const { return Context.Switches; }
    EngineReport& Out() const { return Context.Report; }
    // The caller's own call in find-a-prime mode.
    bool FindingPrime() const { return Report && Context.FindPrime; }
};

// The search state of the sieve, kept between its calls while N stays the
// same; every FactorN call forgets it (SieveN := 0).
struct SieveMemory {
    static constexpr int kModuli = 8;
    MPInt SieveN{kWorkCapacity};    // the N the state below belongs to; 0: none
    MPInt SieveRem{kWorkCapacity};  // N - RootN^2, RootN = floor(sqrt(N))
    MPInt TwoRoot{kWorkCapacity};   // 2 RootN
    MPInt DelX{kWorkCapacity};      // X - RootN for the next candidate X
    std::int16_t KS[kModuli + 1] = {};       // KS[I] = (-X) mod m_I for the first X
    bool SieveOK[kModuli + 1][23] = {};      // (J^2 - N) mod m_I is a square mod m_I
    // The rows of SieveOK folded into two tables over the products of the
    // first and the last four moduli, and the positions (-X) mod each.
    static constexpr int kLowProduct = 3 * 5 * 7 * 11, kHighProduct = 13 * 17 * 19 * 23;
    bool LowOK[kLowProduct] = {};
    bool HighOK[kHighProduct] = {};
    int lowPosition = 0, highPosition = 0;
};

// The trace line of a step, while Diag is set.
inline void Trace(const FactorState& s, std::string_view label) {
    if (s.Switches().Diag) s.Out().Trace(label);
}

// A progress or trace line is due: a key was pressed (the request is taken)
// or Diag is set.
inline bool LineDue(const FactorState& s) {
    if (!(KeyHit || s.Switches().Diag)) return false;
    KeyHit = false;
    return true;
}

// Appends Factor^Po to the list; in a recursive call, FactorN then returns.
[[nodiscard]] Next ReportFactor(FactorState& s);

// The cofactor is prime: Factor := N with exponent 1, N := 1, ready for
// ReportFactor.
inline void TakeCofactorAsPrime(FactorState& s) {
    s.Factor.SetTo(s.N);
    s.Po = 1;
    s.N.SetSmall(1.0f);
}
// Table division by the primes up to 32749.
[[nodiscard]] Next SmallFactors(FactorState& s);
// One stretch of continued trial division from Start with the wheel mod 30.
[[nodiscard]] Next MoreDiv(FactorState& s);
// Fermat test and Lucas N-1 proof of the cofactor.
[[nodiscard]] Next LargeFactor(FactorState& s);
// R := b^E mod M, with the trace line.
void PowerMod(float b, const MPInt& E, const MPInt& M, MPInt& R, const FactorState& s);
// MethodX's quotient: n / d rounded to a 64-bit mantissa, then to the
// nearest integer (half away from zero), from exact integer arithmetic.
std::uint64_t RoundedQuotient(std::uint64_t n, std::uint64_t d);
// Difference-of-squares search for a factor near the square root.
[[nodiscard]] Next SieveMethod(FactorState& s);

// The largest cofactor that continued division handles in 64-bit integers.
constexpr std::uint64_t Max64 = ~std::uint64_t{0};
// |x| <= Max64 (a negative x counts as below it, as in a signed comparison).
inline bool AtMostMax64(const MPInt& x) {
    if (x.negative || x.len <= 2) return true;  // 10^14 < 2^64
    if (x.len > 3) return false;                // 10^21 > 2^64
    const unsigned __int128 value =
        (static_cast<unsigned __int128>(x.digits[2]) * kBase + x.digits[1]) * kBase + x.digits[0];
    return value <= Max64;
}

// The largest number of decimal digits whose square still fits a working
// number (10,003 digits), so the largest cofactor the Fermat test can take.
constexpr int kFermatDigitLimit = 5001;
int DecimalDigits(const MPInt& x);
inline bool TooLargeForFermat(const MPInt& x) { return DecimalDigits(x) > kFermatDigitLimit; }
// A primality check that writes nothing: true when N is shown composite
// (the modern engine's BPSW test below 2^64, which decides there; Fermat to
// the bases 3, 2, 5, 7 above). A method that would take N as
// prime on the strength of trial division alone asks it first, since a start
// divisor given above a factor leaves that factor untried. Never true for a
// prime; false after an abort.
bool ShownComposite(const MPInt& N);

// Values up to 2^64 - 1 between numbers and 64-bit integers, through the
// one conversion module.
inline std::uint64_t ToU64(const MPInt& x) { return modern::ClassicToU64(x); }
inline void SetU64(MPInt& x, std::uint64_t v) { modern::ClassicSetU64(x, v); }
