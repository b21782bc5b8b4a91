// The table of the 3512 primes below 32768.
#pragma once
#include <cstdint>

constexpr int kPrimeCount = 3512;
extern std::int16_t Primes[kPrimeCount + 1];  // Primes[1] = 2 .. Primes[3512] = 32749
extern std::int16_t MaxP;                     // 32749
extern double SqrMaxP;                        // 1,072,497,001

void FillPrimeTable();
