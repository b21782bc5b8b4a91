// The state of one FactorN call, shared by the factoring methods it runs.
//
// Every method (table division, continued division, the primality proof and
// the sieve) receives the state of the FactorN call that invoked it and reads
// and writes its fields. A recursive FactorN has a state of its own, kept on
// the heap like every per-level list, so that deep nesting (a chain of primes
// whose predecessors have large prime factors) costs heap, not stack.
//
// Invariant kept by every method: whenever ReportFactor is called, Factor^Po
// has just been divided out of N (or N := 1 after Factor := N), so N times the
// recorded factors always equals the number the call received. ReportFactor
// relies on this to give a factor back to N when an abort stops it recording.
#pragma once
#include <cstdint>
#include <memory>

#include "arith/number.h"
#include "factor/factor.h"

struct FactorState {
    FactorState(MPInt& n, MPInt& start, bool report, FactorList& list)
        : N(n), Start(start), Report(report), List(list), Factor(kWorkCapacity) {}
    FactorState(const FactorState&) = delete;
    FactorState& operator=(const FactorState&) = delete;

    MPInt& N;             // the number still to be factored
    MPInt& Start;         // where continued division begins; advanced by the methods
    const bool Report;    // the dialogue's call (true) or a recursive one
    FactorList& List;     // where the factors are recorded
    bool FactorFound = false;
    bool CubeRootPassed = false;
    bool ExitFactorN = false;
    MPInt Factor;         // the factor being recorded; also the current trial divisor
    std::int32_t Po = 0;  // its exponent
};

// Appends Factor^Po to the list and decides whether FactorN must stop.
void ReportFactor(FactorState& s);

// The cofactor is prime: Factor := N with exponent 1, N := 1, ready for
// ReportFactor.
inline void TakeCofactorAsPrime(FactorState& s) {
    s.Factor.SetTo(s.N);
    s.Po = 1;
    s.N.SetSmall(1.0f);
}
// Table division by the primes up to 32749.
void SmallFactors(FactorState& s);
// One stretch of continued trial division from Start with the wheel mod 30.
void MoreDiv(FactorState& s);
// Fermat test and Lucas N-1 proof of the cofactor.
void LargeFactor(FactorState& s);
// R := b^E mod M, with the trace line.
void PowerMod(float b, const MPInt& E, const MPInt& M, MPInt& R);
// MethodX's quotient: n / d rounded to a 64-bit mantissa, then to the
// nearest integer (half away from zero), from exact integer arithmetic.
std::uint64_t RoundedQuotient(std::uint64_t n, std::uint64_t d);
// Difference-of-squares search for a factor near the square root.
void SieveMethod(FactorState& s);

// The largest number of decimal digits whose square still fits a working
// number (10,003 digits), so the largest cofactor the Fermat test can take.
constexpr int kFermatDigitLimit = 5001;
int DecimalDigits(const MPInt& x);
inline bool TooLargeForFermat(const MPInt& x) { return DecimalDigits(x) > kFermatDigitLimit; }
// A primality check that writes nothing: true when N is shown composite
// (strong tests to the first twelve prime bases below 2^64, which decide
// there; Fermat to the bases 3, 2, 5, 7 above). A method that would take N as
// prime on the strength of trial division alone asks it first, since a start
// divisor given above a factor leaves that factor untried. Never true for a
// prime; false after an abort.
bool ShownComposite(const MPInt& N);

// Values up to 2^64 - 1 between numbers and 64-bit integers.
inline std::uint64_t ToU64(const MPInt& x) {
    std::uint64_t v = 0;
    for (int i = x.len - 1; i >= 0; --i) v = v * kBase + x.digits[i];
    return v;
}
inline void SetU64(MPInt& x, std::uint64_t v) {
    int i = 0;
    do {
        x.digits[i++] = static_cast<Digit>(v % kBase);
        v /= kBase;
    } while (v != 0 && i < x.cap);
    x.len = static_cast<std::int16_t>(i);
    x.negative = false;
}
