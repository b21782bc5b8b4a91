// The conversions between the program's numbers and Nat (see the header for
// the two kernels' arithmetic). Nat::FromMP and Nat::ToMP, declared with the
// rest of Nat, are defined here, on the same kernels.
#include "factor/modern/convert.h"

#include <vector>

namespace modern {

namespace {

// Below 2^47, so two digits fit one limb: the largest pair, 9999999 * 10^7 + 9999999, is 10^14 -
// 1.
constexpr Limb kPairBase = static_cast<Limb>(kBase) * kBase;  // 10^14

// limbs[0..count) := limbs * scale + add; returns the new count.
std::size_t MulAddStep(Limb* limbs, std::size_t count, Limb scale, Limb add) {
    // Starting the carry at add puts it into the lowest limb without a separate pass.
    Limb carry = add;
    for (std::size_t j = 0; j < count; ++j) {
        const DLimb t = static_cast<DLimb>(limbs[j]) * scale + carry;
        limbs[j] = static_cast<Limb>(t);
        carry = static_cast<Limb>(t >> 64);
    }
    // The array grows only for a nonzero carry, so leading zero digits leave count at 1.
    if (carry != 0) limbs[count++] = carry;
    return count;
}

}  // namespace

std::size_t ClassicDigitsToLimbs(const Digit* digits, int len, Limb* limbs) {
    int i = len - 1;
    std::size_t count = 1;
    limbs[0] = 0;
    if (i < 0) return count;
    // With len 3, d[2] goes in alone and the loop takes (d[1], d[0]); pairs therefore end exactly
    // at index 0.
    if ((len & 1) != 0) {
        limbs[0] = digits[i];
        --i;
    }
    for (; i >= 1; i -= 2)
        count = MulAddStep(limbs, count, kPairBase, static_cast<Limb>(digits[i]) * kBase + digits[i - 1]);
    return count;
}

// For 2^64 the first remainder is 44073709551616, giving digits 9551616 and 4407370; the quotient
// 184467 gives 184467 and 0, and that top zero is trimmed, leaving three digits.
int LimbsToClassicDigits(Limb* limbs, std::size_t n, Digit* digits) {
    n = Normalized(limbs, n);
    int len = 0;
    while (n > 0) {
        const Limb pair = DivLimb(limbs, limbs, n, kPairBase);
        n = Normalized(limbs, n);
        digits[len++] = static_cast<Digit>(pair % kBase);
        digits[len++] = static_cast<Digit>(pair / kBase);
    }
    while (len > 1 && digits[len - 1] == 0) --len;
    // Zero normalizes to no limbs and skips the loop, so its single digit is written here.
    if (len == 0) digits[len++] = 0;
    return len;
}

Nat NatFromClassic(const MPNat& x) {
    // Returning here also keeps a negative length from becoming a huge unsigned size in
    // LimbsForDigits.
    if (x.len <= 0) return Nat();
    std::vector<Limb> limbs(LimbsForDigits(x.len));
    const std::size_t count = ClassicDigitsToLimbs(x.digits, x.len, limbs.data());
    return Nat::FromLimbs(limbs.data(), count);
}

bool NatToClassic(const Nat& v, MPInt& x) {
    // The kernel destroys its input, so it divides a copy and v stays intact.
    std::vector<Limb> work(v.Data(), v.Data() + v.Size());
    std::vector<Digit> digits(DigitsForLimbs(work.size()));
    const int len = LimbsToClassicDigits(work.data(), work.size(), digits.data());
    // Checked before the first write to x, which is what leaves x unchanged on failure.
    if (len > x.cap) return false;
    for (int i = 0; i < len; ++i) x.digits[i] = digits[static_cast<std::size_t>(i)];
    x.len = static_cast<std::int16_t>(len);
    x.negative = false;
    return true;
}

std::uint64_t ClassicToU64(const MPNat& x) {
    std::uint64_t v = 0;
    for (int i = x.len - 1; i >= 0; --i) v = v * kBase + x.digits[i];
    return v;
}

void ClassicSetU64(MPInt& x, std::uint64_t v) {
    int i = 0;
    // The body runs before the test so that zero still gets one digit.
    do {
        x.digits[i++] = static_cast<Digit>(v % kBase);
        v /= kBase;
    } while (v != 0 && i < x.cap);
    x.len = static_cast<std::int16_t>(i);
    x.negative = false;
}

std::string ClassicPlainDecimal(const MPNat& x) {
    if (x.len <= 0) return "0";
    std::string text = std::to_string(x.digits[x.len - 1]);
    text.reserve(static_cast<std::size_t>(x.len) * 7);
    for (int i = x.len - 2; i >= 0; --i) {
        const std::string group = std::to_string(x.digits[i]);
        // Inner digits need their leading zeros: digits {42, 5} read 50000042, not 542. A digit
        // below 10^7 has at most seven figures, so the subtraction cannot wrap.
        text.append(7 - group.size(), '0');
        text += group;
    }
    return text;
}

Nat Nat::FromMP(const MPNat& x) { return NatFromClassic(x); }

bool Nat::ToMP(MPInt& x) const { return NatToClassic(*this, x); }

}  // namespace modern
