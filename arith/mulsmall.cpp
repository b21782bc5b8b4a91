// Multiplication by one small value held in single precision.
//
// The program multiplies by one digit (below the base): 2, 10, 1020 and the
// normalisation factors of the long division. The carry of such a product is
// at most one digit; it becomes a new top digit while there is room, and is
// handed back otherwise, leaving the product modulo MPBase^cap.
//
// The same code takes any multiplier below 2^32, whose final carry may need
// more than one new digit. A single-precision value of 2^32 or more is an
// integer M * 2^e with M < 2^24; it is applied as M and then as powers of two
// below 2^32, each step modulo MPBase^cap, which gives the product modulo
// MPBase^cap and notes an overflow when any step lost a carry. A fraction in
// the multiplier is dropped; a multiplier that is not finite gives 0 and
// counts as an overflow.
#include <cmath>

#include "arith/kernels/muldigit.h"
#include "arith/number.h"

namespace {

// x := x * m in place; the carry spills into new top digits while there is
// room. Returns what did not fit (0 when the product fits).
std::uint64_t MultiplyInPlace(MPNat& x, std::uint32_t m) {
    std::uint64_t carry = kernels::MulDigitN(x.digits, x.digits, x.len, m, 0);
    while (carry != 0 && x.len < x.cap) {
        x.digits[x.len] = static_cast<Digit>(carry % kBase);
        carry /= kBase;
        ++x.len;
    }
    return carry;
}

// x := x * m for an integral m of 2^32 or more; returns true when the product
// did not fit.
bool MultiplyWide(MPNat& x, float m) {
    int exponent = 0;
    const float fraction = std::frexp(m, &exponent);
    const auto mantissa = static_cast<std::uint32_t>(std::ldexp(fraction, 24));
    int shift = exponent - 24;
    bool lost = MultiplyInPlace(x, mantissa) != 0;
    while (shift > 0) {
        const int step = shift > 31 ? 31 : shift;
        lost = (MultiplyInPlace(x, std::uint32_t{1} << step) != 0) || lost;
        shift -= step;
    }
    return lost;
}

}  // namespace

void MulDigitCarry(float m, MPInt& X, float& carry) {
    const float magnitude = std::fabs(m);
    if (!std::isfinite(magnitude)) {
        X.MPNat::SetZero();
        carry = 1;
    } else if (magnitude < 4294967296.0f) {
        carry = static_cast<float>(MultiplyInPlace(X, static_cast<std::uint32_t>(magnitude)));
    } else {
        carry = MultiplyWide(X, magnitude) ? 1.0f : 0.0f;
    }
}

void MPInt::MultiplySmall(float m) {
    if (m < 0) negative = !negative;
    float carry = 0;
    MulDigitCarry(m, *this, carry);
    if (carry > 0) MPWarn("One digit multiply overflow, continuing...");
    Normalize();
}

void MPInt::SetProductSmall(const MPInt& a, float m) {
    SetTo(a);
    MultiplySmall(m);
}
