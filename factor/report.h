// Everything the factoring engine has to say, as named events.
//
// The methods decide when a line is due (a factor recorded, a key pressed, the
// Diag switch on) and hand the values to their report; the report decides what
// the line looks like and where it goes. EngineReport itself says nothing: it
// is the silent report, and a front end with an output of its own derives
// from it and overrides the events it wants. ChannelReport writes the lines of
// the interactive dialogue, byte for byte, on every output channel (the
// progress lines of continued division on the screen, where their events say
// so).
//
// The engine itself decides which events are due: Trace, CallTrace,
// SieveCandidate and SieveSquareTest only while Diag is set; the progress and
// detail events (RecordTrace, PowerMod*, LargeFactorComposite, the sieve's
// set-up lines, DivisionProgress, SieveProgress) while Diag is set or after a
// key asked for one; the rest whenever they happen. A report need not test
// the switches or the keyboard.
#pragma once
#include <cstdint>
#include <string_view>

#include "arith/number.h"

// The two forms of continued division, as their progress lines name them.
enum class DivisionMethod { MoreDiv, MethodX };

class EngineReport {
public:
    virtual ~EngineReport() = default;

    // --- the driver ---
    // A step of the engine: "T = 12.50  DT = 0.25 sec.  Enter FactorN".
    virtual void Trace(std::string_view /*label*/) {}
    // "N= 91 Start= 40000", on entry to FactorN while Diag is set.
    virtual void CallTrace(const MPInt& /*N*/, const MPInt& /*start*/) {}
    // "Report=True NF=1 Po=3 Factor=2": a factor about to be recorded.
    virtual void RecordTrace(bool /*report*/, int /*nf*/, std::int32_t /*po*/,
                             const MPInt& /*factor*/) {}
    // "2 ^ 3": a factor of the caller's number with its exponent.
    virtual void FactorLine(const MPInt& /*factor*/, std::int32_t /*po*/) {}
    // "N is prime" or "N is not prime": the answer of a find-a-prime cycle.
    virtual void FindPrimeAnswer(bool /*prime*/) {}
    // "<N> has no small factors": the cofactor the table division left.
    virtual void NoSmallFactors(const MPInt& /*N*/) {}
    // A find-a-prime candidate of more digits than the primality test takes:
    // "Too large to search for a prime: the primality test takes at most 5001 digits".
    virtual void SearchTooLarge(int /*digitLimit*/) {}
    // What the table division left is beyond the primality test: "Cofactor
    // too large for the primality test (over 5001 digits): no method can finish it".
    virtual void CofactorTooLarge(int /*digitLimit*/) {}

    // --- the primality proof ---
    // "2 ^ 90 mod 91 = " before a modular power, and its result after it.
    virtual void PowerModAsked(long /*base*/, const MPInt& /*E*/, const MPInt& /*M*/) {}
    virtual void PowerModResult(const MPInt& /*R*/) {}
    // "Large factor <N> is prime".
    virtual void LargeFactorPrime(const MPInt& /*N*/) {}
    // "Large factor is not prime".
    virtual void LargeFactorComposite() {}

    // --- continued division ---
    // An empty line and "Try the division method some more".
    virtual void MoreDivStarts() {}
    // "<N brief> / <divisor>  MoreDiv" (or "  MethodX"). stretchEnds: this
    // checkpoint ends the stretch.
    virtual void DivisionProgress(const MPInt& /*N*/, const MPInt& /*divisor*/,
                                  DivisionMethod /*method*/, bool /*stretchEnds*/) {}

    // --- the sieve ---
    // An empty line and "<subject> is a hard nut to crack".
    virtual void HardNut(const MPInt& /*subject*/) {}
    // "I=3 J=0 MATCH=True" for each residue, an empty line after each modulus.
    virtual void SieveMatch(int /*I*/, int /*J*/, bool /*match*/) {}
    virtual void SieveModulusDone() {}
    // "Sqrt=9 Rem=10": the root of N and its remainder.
    virtual void SieveRoot(const MPInt& /*root*/, const MPInt& /*rem*/) {}
    // "KS[1]=2": the sieve position of modulus I.
    virtual void SievePosition(int /*I*/, int /*position*/) {}
    // "DelX=X-Root(N)=1": the next candidate.
    virtual void SieveCandidate(const MPInt& /*delX*/) {}
    // "<N brief> / <F brief>  SieveMethod".
    virtual void SieveProgress(const MPInt& /*N*/, const MPInt& /*F*/) {}
    // "Y=Root(X*X - N)=3 Rem=0".
    virtual void SieveSquareTest(const MPInt& /*Y*/, const MPInt& /*rem*/) {}
    // "<F> is a big factor of <N>".
    virtual void BigFactor(const MPInt& /*F*/, const MPInt& /*N*/) {}
};

// The dialogue's report: every line on every channel, as the dialogue has
// always shown them.
class ChannelReport : public EngineReport {
public:
    void Trace(std::string_view label) override;
    void CallTrace(const MPInt& N, const MPInt& start) override;
    void RecordTrace(bool report, int nf, std::int32_t po, const MPInt& factor) override;
    void FactorLine(const MPInt& factor, std::int32_t po) override;
    void FindPrimeAnswer(bool prime) override;
    void NoSmallFactors(const MPInt& N) override;
    void SearchTooLarge(int digitLimit) override;
    void CofactorTooLarge(int digitLimit) override;
    void PowerModAsked(long base, const MPInt& E, const MPInt& M) override;
    void PowerModResult(const MPInt& R) override;
    void LargeFactorPrime(const MPInt& N) override;
    void LargeFactorComposite() override;
    void MoreDivStarts() override;
    void DivisionProgress(const MPInt& N, const MPInt& divisor, DivisionMethod method,
                          bool stretchEnds) override;
    void HardNut(const MPInt& subject) override;
    void SieveMatch(int I, int J, bool match) override;
    void SieveModulusDone() override;
    void SieveRoot(const MPInt& root, const MPInt& rem) override;
    void SievePosition(int I, int position) override;
    void SieveCandidate(const MPInt& delX) override;
    void SieveProgress(const MPInt& N, const MPInt& F) override;
    void SieveSquareTest(const MPInt& Y, const MPInt& rem) override;
    void BigFactor(const MPInt& F, const MPInt& N) override;
};
