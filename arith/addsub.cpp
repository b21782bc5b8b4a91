// Copy, compare, addition and subtraction of numbers, and the conversions
// between numbers and floating-point values.
//
// The member functions keep the bookkeeping (aliasing, signs, capacity,
// warnings); each hands the digit loop to one kernel of kernels/addsub.h.
//
// Signed addition reduces to magnitudes: equal signs add the magnitudes and
// keep the sign; different signs subtract the smaller magnitude from the
// larger and take the sign of the larger. Subtraction is addition of the
// operand with its sign reversed, passed as a separate flag so that the
// operand itself is never touched. When Self's magnitude is the smaller one,
// Self := |x| - |Self| is formed in place (the kernel reads Self's digits as
// its second operand while writing them), so no copy is needed unless x is
// too long for Self; then the copy of Self and the truncated |x| follow the
// overflow rule of the copy.
//
// A result that is zero is never negative; this also holds after an addition
// overflow, where the kept digits can all be zero.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "arith/kernels/addsub.h"
#include "arith/number.h"

namespace {

void ClearNegativeZero(MPInt& x) {
    if (x.IsZero()) x.negative = false;
}

// self := self + source over self's digits; requires self.len >= source.len.
// Returns 1 when the carry out of the top did not fit in cap digits; self then
// holds the sum modulo MPBase^cap.
int AddIntoMagnitude(MPNat& self, const MPNat& source) {
    if (kernels::AddN(self.digits, self.digits, source.digits, source.len, 0) == 0) return 0;
    if (kernels::IncrementN(self.digits + source.len, self.len - source.len) == 0) return 0;
    if (self.len >= self.cap) {
        self.Normalize();
        return 1;
    }
    self.digits[self.len] = 1;
    ++self.len;
    return 0;
}

// self := self - source; requires |self| >= |source|. Should a truncated copy
// break that, only self's own digits are used (the difference modulo
// MPBase^len), so nothing outside the array is touched.
void SubtractFromMagnitude(MPNat& self, const MPNat& source) {
    const int overlap = std::min<int>(source.len, self.len);
    if (kernels::SubN(self.digits, self.digits, source.digits, overlap, 0) != 0)
        kernels::DecrementN(self.digits + overlap, self.len - overlap);
    self.Normalize();
}

// The unsigned Add: self := self + x on magnitudes.
void AddMagnitude(MPNat& self, const MPNat& x) {
    if (self.len < x.len) {
        if (self.cap < x.len) {
            MPWarn("X too big to add, continuing...");
            return;
        }
        std::fill(self.digits + self.len, self.digits + x.len, Digit{0});
        self.len = x.len;
    }
    if (AddIntoMagnitude(self, x) != 0) MPWarn("Addition overflow, continuing...");
}

// self := |x| - |self| with x's magnitude the larger; the sign becomes
// xNegative.
void ReverseSubtract(MPInt& self, const MPInt& x, bool xNegative) {
    if (x.len <= self.cap) {
        const int low = self.len;
        const Digit borrow = kernels::SubN(self.digits, x.digits, self.digits, low, 0);
        std::memcpy(self.digits + low, x.digits + low, static_cast<std::size_t>(x.len - low) * sizeof(Digit));
        self.len = x.len;
        if (borrow != 0) kernels::DecrementN(self.digits + low, x.len - low);
        self.Normalize();
    } else {
        MPNat smaller(self.len);
        smaller.SetTo(self);
        self.MPNat::SetTo(x);
        SubtractFromMagnitude(self, smaller);
    }
    self.negative = xNegative;
}

// self := self + (x with the sign xNegative).
void AddSigned(MPInt& self, const MPInt& x, bool xNegative) {
    if (self.negative == xNegative) {
        AddMagnitude(self, x);
    } else {
        const int order = self.Compare(x);
        if (order > 0)
            SubtractFromMagnitude(self, x);
        else if (order == 0)
            self.SetZero();
        else
            ReverseSubtract(self, x, xNegative);
    }
    ClearNegativeZero(self);
}

// self := (a with sign aNegative) + (b with sign bNegative). When self is a
// or b, that operand's sign flag is its own.
void SumSigned(MPInt& self, const MPInt& a, bool aNegative, const MPInt& b, bool bNegative) {
    if (self.SameArray(a)) {
        AddSigned(self, b, bNegative);
    } else if (self.SameArray(b)) {
        AddSigned(self, a, aNegative);
    } else if (aNegative == bNegative) {
        self.MPNat::SetSum(a, b);
        self.negative = aNegative;
    } else {
        const int order = a.Compare(b);
        const MPInt& larger = order > 0 ? a : b;
        const MPInt& smaller = order > 0 ? b : a;
        if (order == 0) {
            self.SetZero();
        } else {
            self.MPNat::SetTo(larger);
            self.negative = order > 0 ? aNegative : bNegative;
            SubtractFromMagnitude(self, smaller);
        }
    }
    ClearNegativeZero(self);
}

// A one-digit operand on the stack, for the additions of a small value; it
// owns no heap array.
class SmallOperand final : public MPInt {
public:
    explicit SmallOperand(float x) {
        cap = 1;
        digits = slots_;
        SetSmall(x);
    }
    ~SmallOperand() override {
        digits = nullptr;
        cap = -1;
    }

private:
    Digit slots_[2] = {0, 0};
};

// The decimal figures of |x| (integral, finite) that SetReal reads: the text
// of the integer part above the base followed by the seven figures below it,
// and of a longer text its last 28 figures, which is |x| modulo 10^28.
std::string RealFigures(long double magnitude) {
    constexpr long double kTwo64 = 18446744073709551616.0L;
    if (magnitude < kTwo64) {
        std::string text = std::to_string(static_cast<unsigned long long>(magnitude));
        if (text.size() < 8) text.insert(0, 8 - text.size(), '0');
        return text;
    }
    // magnitude = mantissa * 2^shift exactly, with a 64-bit integer mantissa.
    int exponent = 0;
    const long double fraction = std::frexp(magnitude, &exponent);
    const auto mantissa = static_cast<unsigned long long>(std::ldexp(fraction, 64));
    const int shift = exponent - 64;
    using u128 = unsigned __int128;
    const u128 modulus = static_cast<u128>(10000000000000000ull) * 1000000000000ull;  // 10^28
    u128 residue = mantissa;
    for (int i = 0; i < shift; ++i) {
        residue <<= 1;
        if (residue >= modulus) residue -= modulus;
    }
    std::string text;
    do {
        text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(residue % 10)));
        residue /= 10;
    } while (residue != 0);
    return text;
}

}  // namespace

// --- unsigned ---

void MPNat::SetTo(const MPNat& source) {
    if (SameArray(source)) return;
    len = source.len;
    if (len > cap) {
        len = cap;
        MPWarn("SetTo overflow, continuing...");
    }
    std::memcpy(digits, source.digits, static_cast<std::size_t>(len) * sizeof(Digit));
}

int MPNat::Compare(const MPNat& other) const {
    if (len != other.len) return len < other.len ? -1 : 1;
    int i = len - 1;
    while (i > 0 && digits[i] == other.digits[i]) --i;
    if (digits[i] == other.digits[i]) return 0;
    return digits[i] < other.digits[i] ? -1 : 1;
}

bool MPNat::EqualsSmall(float x) const { return len == 1 && static_cast<double>(digits[0]) == x; }

bool MPNat::GreaterThanSmall(float x) const { return len > 1 || static_cast<double>(digits[0]) > x; }

void MPNat::Add(const MPNat& x) { AddMagnitude(*this, x); }

void MPNat::SetSum(const MPNat& a, const MPNat& b) {
    if (SameArray(a)) {
        Add(b);
    } else if (SameArray(b)) {
        Add(a);
    } else if (a.len >= b.len) {
        SetTo(a);
        Add(b);
    } else {
        SetTo(b);
        Add(a);
    }
}

void MPNat::AddDigits(const MPNat& source, int& carry) { carry = AddIntoMagnitude(*this, source); }

void MPNat::SubtractDigits(const MPNat& source) { SubtractFromMagnitude(*this, source); }

// --- signed ---

void MPInt::SetTo(const MPInt& source) {
    MPNat::SetTo(source);
    negative = source.negative;
}

int MPInt::CompareSigned(const MPInt& other) const {
    if (!negative && !other.negative) return Compare(other);
    if (negative && other.negative) return other.Compare(*this);
    return other.negative ? 1 : -1;
}

void MPInt::Add(const MPInt& x) { AddSigned(*this, x, x.negative); }

void MPInt::Subtract(const MPInt& x) {
    if (SameArray(x))
        SetZero();
    else
        AddSigned(*this, x, !x.negative);
}

void MPInt::SetSum(const MPInt& a, const MPInt& b) { SumSigned(*this, a, a.negative, b, b.negative); }

void MPInt::SetDifference(const MPInt& a, const MPInt& b) {
    if (a.SameArray(b)) {
        SetZero();
    } else if (SameArray(a)) {
        Subtract(b);
    } else if (SameArray(b)) {
        Subtract(a);
        Negate();
    } else {
        SumSigned(*this, a, a.negative, b, !b.negative);
    }
}

// Only the remainder of |x| modulo the base is kept. A fraction is dropped
// (truncation toward zero); a value that is not finite counts as 0.
void MPInt::SetSmall(float x) {
    const float magnitude = std::fabs(x);
    Digit digit = 0;
    if (!std::isfinite(magnitude))
        digit = 0;
    else if (magnitude < MPBase)
        digit = static_cast<Digit>(magnitude);
    else
        digit = static_cast<Digit>(std::fmod(static_cast<long double>(magnitude), static_cast<long double>(MPBase)));
    len = 1;
    digits[0] = digit;
    negative = x < 0 && digit != 0;
}

void MPInt::AddSmall(float x) {
    const SmallOperand operand(x);
    AddSigned(*this, operand, operand.negative);
}

void MPInt::SetSumSmall(const MPInt& a, float x) {
    SetTo(a);
    AddSmall(x);
}

// Self := x truncated toward zero, of which only the last 28 decimal figures
// are kept; a value that is not finite counts as 0.
void MPInt::SetReal(long double x) {
    const long double magnitude = std::fabs(x);
    const std::string figures = std::isfinite(magnitude) ? RealFigures(std::trunc(magnitude)) : std::string("0");
    std::string_view text(figures);
    if (text.size() > 28) text.remove_prefix(text.size() - 28);
    std::int16_t used = 0;
    ReadDecimal(text, used);
    if (x < 0) Negate();
}

void MPInt::GetReal(long double& r) const {
    const long double base = MPBase;
    r = digits[0];
    long double weight = base;
    for (int i = 1; i < len && i < 4; ++i) {
        r = weight * digits[i] + r;
        weight = weight * base;
    }
    if (negative && r != 0) r = -r;
}

void MPInt::GetDouble(double& d) const {
    long double r = 0;
    GetReal(r);
    d = static_cast<double>(r);
}
