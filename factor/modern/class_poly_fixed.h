// Fixed-point reals and complexes on Nat, for evaluating class invariants.
//
// A Fixed holds sign and magnitude X of the value X / 2^P, P the precision
// (fractional bits) the caller passes to every operation; the integer part
// is unbounded, so a value of 2^3000 keeps P fractional bits like one of 1.
// Every product and quotient is truncated to P fractional bits (an error
// below one unit 2^-P each); the callers carry guard bits for the errors
// that add up. Complex numbers are pairs of Fixed.
//
// The constants and functions:
//   pi by Machin's formula, pi = 16 atan(1/5) - 4 atan(1/239), each arctan
//   by its alternating series 1/k - 1/(3k^3) + ...;
//   exp(x) for real x >= 0 as exp(x / 2^m)^(2^m): the Taylor series at an
//   argument below 2^-8, then m squarings (m guard bits cover the relative
//   error they double each time);
//   exp(i theta) the same way, the series of cos and sin together.
#pragma once
#include <cstdint>

#include "factor/modern/nat.h"

namespace modern {

struct Fixed {
    Nat magnitude;
    bool negative = false;   // never set on zero

    bool IsZero() const { return magnitude.IsZero(); }
};

// Whole number k as a Fixed.
Fixed FixedFromInt(std::int64_t k, std::size_t precision);
Fixed FixedAdd(const Fixed& a, const Fixed& b);
Fixed FixedSub(const Fixed& a, const Fixed& b);
Fixed FixedNeg(Fixed a);
Fixed FixedMul(const Fixed& a, const Fixed& b, std::size_t precision);
// a / b, b not zero.
Fixed FixedDiv(const Fixed& a, const Fixed& b, std::size_t precision);
Fixed FixedMulInt(const Fixed& a, std::int64_t k);
// a / k truncated, k != 0.
Fixed FixedDivInt(const Fixed& a, std::int64_t k);
// sqrt(k) for whole k >= 0.
Fixed FixedSqrtInt(std::uint64_t k, std::size_t precision);
Fixed FixedPi(std::size_t precision);
// exp(x), x >= 0.
Fixed FixedExp(const Fixed& x, std::size_t precision);

// The nearest whole number (ties away from zero) as sign and magnitude, and
// the distance to it in units of 2^-precision.
struct FixedRounded {
    Nat magnitude;
    bool negative = false;
    Nat distance;
};
FixedRounded FixedRound(const Fixed& a, std::size_t precision);

struct Complex {
    Fixed re, im;
};

Complex ComplexAdd(const Complex& a, const Complex& b);
Complex ComplexSub(const Complex& a, const Complex& b);
Complex ComplexMul(const Complex& a, const Complex& b, std::size_t precision);
Complex ComplexSqr(const Complex& a, std::size_t precision);
// a / b, b not zero.
Complex ComplexDiv(const Complex& a, const Complex& b, std::size_t precision);
Complex ComplexPow(Complex base, unsigned exponent, std::size_t precision);
// exp(i theta) = cos theta + i sin theta, |theta| <= 4.
Complex ComplexExpI(const Fixed& theta, std::size_t precision);

}  // namespace modern
