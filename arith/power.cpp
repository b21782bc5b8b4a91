// Powers and factorials, reduced by the shared modulus while it is set.
//
// SetPower uses right-to-left binary powering: with P running through
// x, x^2, x^4, ... and E through e, e div 2, e div 4, ..., the result takes P
// whenever E is odd. Every product is reduced modulo MPModulus at once, so
// under a modulus of k digits no product exceeds 2k digits. P is not squared
// after the last bit of e. A negative e gives the integer part of x^e: 0 for
// |x| >= 2, and +-1 for |x| = 1, by the parity of e (the parity of its lowest
// digit, since the base 10^7 is even).
//
// SetFactorial forms n (n-1) ... 2 with n below 10^14, counting down in double
// precision, where every such integer is exact.
//
// Without a modulus a result soon outgrows its number. The first product that
// does not fit warns "Multiplication overflow, continuing..." and ends the
// power or the factorial with the truncated value: going on would only repeat
// the warning once per product (thousands of times for 2^(9R2000)) or, for a
// factorial such as (10^13)!, run for ever with nothing left to compute.
#include <cmath>

#include "arith/number.h"

void MPInt::SetPower(const MPInt& x, const MPInt& e) {
    if (x.IsZero()) {
        if (e.negative) {
            MPWarn("Cannot raise zero to a negative power");
        } else if (e.IsZero()) {
            MPWarn("Cannot raise zero to the zero power");
        }
        SetZero();
        return;
    }
    const bool xIsOne = x.EqualsSmall(1.0f);
    if (e.negative && !xIsOne) {
        SetZero();
        return;
    }
    if (xIsOne) {
        const bool oddExponent = (e.digits[0] & 1u) != 0;
        const bool resultNegative = x.negative && oddExponent;
        SetSmall(1.0f);
        negative = resultNegative;
        return;
    }

    MPInt P(cap);
    P.SetTo(x);
    MPInt E(e.len);
    E.SetTo(e);
    SetSmall(1.0f);
    for (;;) {
        const std::uint64_t overflowsBefore = MPProductOverflows;
        if ((E.digits[0] & 1u) != 0) {
            SetProduct(P, *this);
            ReduceModulus();
        }
        float unused;
        DivDigitRem(2.0f, E, unused);
        const bool lastBit = E.IsZero();
        if (!lastBit && MPProductOverflows == overflowsBefore) {
            P.SetProduct(P, P);
            P.ReduceModulus();
        }
        if (MPAborted) {
            SetZero();
            return;
        }
        if (lastBit || MPProductOverflows != overflowsBefore) return;
    }
}

void MPInt::SetFactorial(const MPInt& n) {
    if (n.negative) {
        MPWarn("Cannot take factorial of number < zero");
        SetZero();
        return;
    }
    if (n.len > 2) {
        MPWarn("Number too large for factorial function");
        SetZero();
        return;
    }
    MPInt T(n.len);
    T.SetTo(n);
    SetSmall(1.0f);
    double v;
    T.GetDouble(v);
    const std::uint64_t overflowsBefore = MPProductOverflows;
    while (v > 1) {
        SetProduct(T, *this);
        ReduceModulus();
        if (MPAborted) {
            SetZero();
            return;
        }
        if (MPProductOverflows != overflowsBefore) return;
        v -= 1;
        T.SetDouble(v);
    }
}
