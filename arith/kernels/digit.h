// The digit of the whole arithmetic: base 10,000,000 in a 32-bit integer.
//
// Every number of the program, every kernel and every caller that handles
// digits directly takes its digit type and its base from here, so the base is
// written down once. A digit is below kBase; sums, products and carries are
// formed in wider integers (or exactly in doubles) by the code that needs them.
#pragma once
#include <cstdint>

using Digit = std::uint32_t;

constexpr std::uint32_t kBase = 10000000u;
constexpr std::uint32_t kMaxDigit = kBase - 1;
