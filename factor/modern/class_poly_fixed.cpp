// Fixed-point reals and complexes on Nat (see class_poly_fixed.h).
#include "factor/modern/class_poly_fixed.h"

#include <utility>

namespace modern {
namespace {

// Does real and complex arithmetic on unbounded integers scaled by a power of two, with the sign
// held apart from the magnitude. Most results pass through Make, which clears the sign of a zero
// so that zero has a single form. Addition and whole-number scaling work at any scale, while
// products, quotients and the series take the precision, which must match that of their operands.
// The series routines work with extra low bits and shift them out at the end, and the complex
// functions build on the real ones.
Fixed Make(Nat magnitude, bool negative) {
    Fixed out;
    out.negative = negative && !magnitude.IsZero();
    out.magnitude = std::move(magnitude);
    return out;
}

std::uint64_t Abs(std::int64_t k) {
    // Negating after the cast wraps as unsigned, so even the smallest int64 gives its true
    // magnitude 2^63, where -k would overflow.
    return k < 0 ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(k) : static_cast<std::uint64_t>(k);
}

// atan(1/k) * 2^bits by its alternating series.
Nat ArctanInverse(std::uint64_t k, std::size_t bits) {
    // Positive and negative terms are summed apart, so the only subtraction is the last one, of
    // the smaller sum. With k = 5 and 16 bits, 13107 + 4 - 174 = 12937, close to atan(1/5) * 65536
    // = 12936.5.
    Nat plus, minus;
    Nat power = (Nat(1) << bits) / Nat(k);   // 2^bits / k^(2n+1)
    const Nat k2 = Nat(k) * Nat(k);
    for (std::uint64_t n = 0; !power.IsZero(); ++n) {
        const Nat term = power / Nat(2 * n + 1);
        if (n % 2 == 0) {
            plus += term;
        } else {
            minus += term;
        }
        power /= k2;
    }
    return plus - minus;
}

}  // namespace

Fixed FixedFromInt(std::int64_t k, std::size_t precision) { return Make(Nat(Abs(k)) << precision, k < 0); }

Fixed FixedAdd(const Fixed& a, const Fixed& b) {
    if (a.negative == b.negative) return Make(a.magnitude + b.magnitude, a.negative);
    // With opposite signs the smaller magnitude is taken from the larger, whose sign wins: 5 +
    // (-8) gives 3, negative. Equal magnitudes give a zero, whose sign Make clears.
    if (a.magnitude >= b.magnitude) return Make(a.magnitude - b.magnitude, a.negative);
    return Make(b.magnitude - a.magnitude, b.negative);
}

Fixed FixedNeg(Fixed a) {
    // This bypasses Make, so it has to keep zero unsigned itself.
    a.negative = !a.negative && !a.magnitude.IsZero();
    return a;
}

Fixed FixedSub(const Fixed& a, const Fixed& b) { return FixedAdd(a, FixedNeg(b)); }

Fixed FixedMul(const Fixed& a, const Fixed& b, std::size_t precision) {
    // The raw product carries 2P fractional bits. Shifting the magnitude rounds towards zero for
    // either sign, which lets PentagonalSeries stop on exact zeros.
    return Make((a.magnitude * b.magnitude) >> precision, a.negative != b.negative);
}

Fixed FixedDiv(const Fixed& a, const Fixed& b, std::size_t precision) {
    // The shift comes before the division; dividing first would lose the fractional bits.
    return Make((a.magnitude << precision) / b.magnitude, a.negative != b.negative);
}

Fixed FixedMulInt(const Fixed& a, std::int64_t k) { return Make(a.magnitude * Nat(Abs(k)), a.negative != (k < 0)); }

Fixed FixedDivInt(const Fixed& a, std::int64_t k) { return Make(a.magnitude / Nat(Abs(k)), a.negative != (k < 0)); }

// The radicand is scaled by 2^(2P) because the root halves the exponent. For k = 23 and P = 4, the
// root of 5888 is 76, and 76/16 = 4.75.
Fixed FixedSqrtInt(std::uint64_t k, std::size_t precision) { return Make(Nat::Isqrt(Nat(k) << (2 * precision)), false); }

Fixed FixedPi(std::size_t precision) {
    // The 16 extra bits absorb the truncated series terms, whose errors are multiplied by 16 and 4
    // below.
    const std::size_t bits = precision + 16;
    const Nat pi = ArctanInverse(5, bits) * Nat(16) - ArctanInverse(239, bits) * Nat(4);
    return Make(pi >> 16, false);
}

Fixed FixedExp(const Fixed& x, std::size_t precision) {
    // m halvings bring x below 2^-8; m + 16 guard bits.
    const std::size_t whole_bits = x.magnitude.BitLength() > precision ? x.magnitude.BitLength() - precision : 0;
    // whole_bits is the size of the integer part of x. For x = 1.16 it is 1, so m = 9 and the
    // reduced argument is about 0.0023, below 2^-8.
    const std::size_t m = whole_bits + 8;
    const std::size_t work = precision + m + 16;
    const Nat r = (x.magnitude << (work - precision)) >> m;
    const Nat one = Nat(1) << work;
    Nat sum = one, term = one;
    for (std::uint64_t n = 1; !term.IsZero(); ++n) {
        term = ((term * r) >> work) / Nat(n);
        sum += term;
    }
    // Each squaring undoes one halving, so there must be exactly m of them.
    for (std::size_t i = 0; i < m; ++i) sum = (sum * sum) >> work;
    return Make(sum >> (work - precision), false);
}

FixedRounded FixedRound(const Fixed& a, std::size_t precision) {
    FixedRounded out;
    const Nat half = precision == 0 ? Nat(0) : Nat(1) << (precision - 1);
    // Adding half and truncating the magnitude rounds ties away from zero. With P = 4, 2.5 is
    // stored as 40 and gives (40 + 8) >> 4 = 3 at distance 8; -0.25 rounds to an unsigned 0 at
    // distance 4.
    out.magnitude = (a.magnitude + half) >> precision;
    out.negative = a.negative && !out.magnitude.IsZero();
    const Nat back = out.magnitude << precision;
    out.distance = back >= a.magnitude ? back - a.magnitude : a.magnitude - back;
    return out;
}

Complex ComplexAdd(const Complex& a, const Complex& b) { return {FixedAdd(a.re, b.re), FixedAdd(a.im, b.im)}; }

Complex ComplexSub(const Complex& a, const Complex& b) { return {FixedSub(a.re, b.re), FixedSub(a.im, b.im)}; }

Complex ComplexMul(const Complex& a, const Complex& b, std::size_t precision) {
    return {FixedSub(FixedMul(a.re, b.re, precision), FixedMul(a.im, b.im, precision)),
            FixedAdd(FixedMul(a.re, b.im, precision), FixedMul(a.im, b.re, precision))};
}

Complex ComplexSqr(const Complex& a, std::size_t precision) {
    // (x + iy)^2 = (x + y)(x - y) + 2ixy.
    const Fixed cross = FixedMul(a.re, a.im, precision);
    // Two multiplications do the work of four; the sums and the doubling of cross are exact.
    return {FixedMul(FixedAdd(a.re, a.im), FixedSub(a.re, a.im), precision), FixedAdd(cross, cross)};
}

Complex ComplexDiv(const Complex& a, const Complex& b, std::size_t precision) {
    // a conj(b) / |b|^2 = ((ar br + ai bi) + i (ai br - ar bi)) / (br^2 + bi^2),
    // numerator and norm at 2^2P (no rounding), so a small b keeps its
    // relative precision.
    auto product = [](const Fixed& x, const Fixed& y) { return Make(x.magnitude * y.magnitude, x.negative != y.negative); };
    const Nat norm = b.re.magnitude * b.re.magnitude + b.im.magnitude * b.im.magnitude;
    const Fixed re = FixedAdd(product(a.re, b.re), product(a.im, b.im));
    const Fixed im = FixedSub(product(a.im, b.re), product(a.re, b.im));
    // Numerator and norm are both scaled by 2^2P, so their plain quotient would have no fractional
    // bits; the extra shift supplies P of them.
    return {Make((re.magnitude << precision) / norm, re.negative), Make((im.magnitude << precision) / norm, im.negative)};
}

Complex ComplexPow(Complex base, unsigned exponent, std::size_t precision) {
    Complex result{FixedFromInt(1, precision), Fixed{}};
    bool first = true;
    for (; exponent != 0; exponent >>= 1) {
        if (exponent & 1) {
            // The first set bit copies base instead of multiplying by 1, which saves a truncated
            // product. Exponent 13 takes base, base^4 and base^8: three squarings and two
            // products. Exponent 0 returns 1.
            result = first ? base : ComplexMul(result, base, precision);
            first = false;
        }
        if (exponent > 1) base = ComplexSqr(base, precision);
    }
    return result;
}

Complex ComplexExpI(const Fixed& theta, std::size_t precision) {
    // theta / 2^10 below 2^-8; 10 squarings, 24 guard bits.
    constexpr std::size_t m = 10;
    const std::size_t work = precision + 24;
    // Only the magnitude enters the series; the sign is applied afterwards by conjugating z.
    const Nat phi = (theta.magnitude << (work - precision)) >> m;
    Nat cos_plus = Nat(1) << work, cos_minus, sin_plus, sin_minus;
    Nat term = Nat(1) << work;   // phi^n / n!
    for (std::uint64_t n = 1; !term.IsZero(); ++n) {
        term = ((term * phi) >> work) / Nat(n);
        // The powers of i repeat with period four, so n mod 4 tells whether phi^n / n! belongs to
        // cos or sin and with which sign.
        switch (n % 4) {
            case 0: cos_plus += term; break;
            case 1: sin_plus += term; break;
            case 2: cos_minus += term; break;
            case 3: sin_minus += term; break;
        }
    }
    Complex z{Make(cos_plus - cos_minus, false), FixedSub(Make(sin_plus, false), Make(sin_minus, false))};
    if (theta.negative) z.im = FixedNeg(z.im);
    // Each squaring doubles the angle, so ten of them undo the division by 2^10. They run at the
    // working precision, and the guard bits go only in the return below.
    for (std::size_t i = 0; i < m; ++i) z = ComplexSqr(z, work);
    return {Make(z.re.magnitude >> (work - precision), z.re.negative),
            Make(z.im.magnitude >> (work - precision), z.im.negative)};
}

}  // namespace modern
