// The factoring driver and the factor list.
#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "arith/number.h"

constexpr int MaxFactors = 1400;

// Owned by the caller of FactorN. Entries are 1-based, as NF counts them:
// Factors[i] with exponent Powers[i] for i = 1..NF.
struct FactorList {
    std::int16_t NF = 0;
    std::array<std::unique_ptr<MPInt>, MaxFactors + 1> Factors;
    std::array<std::int32_t, MaxFactors + 1> Powers{};
    FactorList() = default;
    FactorList(const FactorList&) = delete;
    FactorList& operator=(const FactorList&) = delete;
    ~FactorList();
};

// Factors N as far as it gets: every factor recorded in the list is divided
// out of N, so that N times the recorded powers equals the number passed in.
// Advances Start; may clear FindPrime; zeroes SieveN.
void FactorN(MPInt& N, MPInt& Start, bool Report, FactorList& list);

// Destroys the list's factors and sets NF := 0.
void ClearFactors(FactorList& list);
