// The factoring engine's entry point, the factor list and what a run of the
// engine needs from its caller.
//
// The engine reads no state of the program that calls it. Everything it
// needs comes in a FactorContext: the method switches, the find-a-prime mode
// (which the engine clears when the caller's number turns out prime, so the
// caller reads its outcome back from the same field), the number the user is
// factoring (named by the sieve's "hard nut" line), the report that receives
// every line the engine has to say, and the sieve's search memory, which the
// context owns and which every level of the recursion shares.
//
// A front end starts the arithmetic (MPStartUp, and an MPWorkspace for the
// shared modulus of the primality proof), makes one context per number (or
// keeps one for the whole run), sets its fields and calls
//     FactorN(n, start, true, list, context);
// afterwards the list holds the factors with their exponents, n the cofactor
// left (1 when complete), start the divisor where continued division stopped.
// The prime table is filled on the first call unless the caller filled it.
// The operator's keys reach the engine through the arithmetic's poll
// (CheckKeyboard, KeyHit, MPAborted), as everywhere in the program.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "arith/number.h"

// The classic list's entries: the classic cycle keeps this many factors and
// drops the rest, whose absence its product check then reports.
constexpr int MaxFactors = 1400;

// Owned by the caller of FactorN. Entries are 1-based, as NF counts them:
// Factors[i] with exponent Powers[i] for i = 1..NF. The classic list holds
// at most MaxFactors entries; a list made with Unbounded() grows with every
// factor (the command line and the modern methods, which give every prime).
struct FactorList {
    int NF = 0;
    int Limit = MaxFactors;  // entries kept; 0: no limit
    std::vector<std::unique_ptr<MPInt>> Factors = std::vector<std::unique_ptr<MPInt>>(1);  // entry 0 unused
    std::vector<std::int32_t> Powers = std::vector<std::int32_t>(1, 0);
    FactorList() = default;
    FactorList(const FactorList&) = delete;
    FactorList& operator=(const FactorList&) = delete;
    ~FactorList();
    static std::unique_ptr<FactorList> Unbounded();
    bool Full() const { return Limit > 0 && NF >= Limit; }
    // Appends factor^power as entry NF + 1; nothing when the list is full.
    void Add(const MPInt& factor, std::int32_t power);
};

// The switches of the one-letter commands that steer the engine.
struct FactorSwitches {
    bool Diag = false;          // trace every step; every progress line is shown
    bool ForceMoreDiv = false;  // continued division only: the sieve is skipped
    bool ForceSieve = false;    // the sieve only: continued division is skipped
};

class EngineReport;
struct SieveMemory;

class FactorContext {
public:
    // The report must outlive the context.
    explicit FactorContext(EngineReport& report);
    ~FactorContext();
    FactorContext(const FactorContext&) = delete;
    FactorContext& operator=(const FactorContext&) = delete;

    FactorSwitches Switches;
    // In: the caller's number is a candidate of a find-a-prime search. The
    // engine answers "N is prime" / "N is not prime" after the table division
    // and stops at the first sign of a composite; it clears the flag when the
    // number proves prime.
    bool FindPrime = false;
    // The number the user is factoring, as the sieve's line names it; when
    // null, the line names the cofactor being sieved.
    const MPInt* Subject = nullptr;
    EngineReport& Report;

    SieveMemory& Sieve() { return *sieve_; }

private:
    std::unique_ptr<SieveMemory> sieve_;
};

// Factors N as far as it gets: every factor recorded in the list is divided
// out of N, so that N times the recorded powers equals the number passed in.
// Advances Start; may clear context.FindPrime; forgets the sieve's memory.
void FactorN(MPInt& N, MPInt& Start, bool Report, FactorList& list, FactorContext& context);

// Destroys the list's factors and sets NF := 0.
void ClearFactors(FactorList& list);
