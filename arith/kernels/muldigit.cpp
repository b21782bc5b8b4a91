// Digit kernel of the multiplication by one small multiplier.
//
// With digits d < B = 10,000,000 and a carry c <= m, each step forms
// t = m * d + c <= m * (B - 1) + m = m * B, so the new carry t / B is again at
// most m, and t itself stays below 2^64 for any 32-bit m.
//
// For a multiplier below the base (every one the program uses) the division
// by B is taken off the carry chain: m * d = q * B + low is split first, which
// does not depend on the carry, and then low + c < 2B either is the digit or
// exceeds it by B, so the carry out is q or q + 1 (at most m again). The chain
// from digit to digit is an add and a compare instead of a multiply-divide.
#include "arith/kernels/muldigit.h"

namespace kernels {

std::uint64_t MulDigitN(std::uint32_t* r, const std::uint32_t* a, int n, std::uint32_t m, std::uint64_t carry) {
    if (m < kBase && carry < kBase) {
        auto chain = static_cast<std::uint32_t>(carry);
        for (int i = 0; i < n; ++i) {
            const std::uint64_t product = static_cast<std::uint64_t>(m) * a[i];
            const auto high = static_cast<std::uint32_t>(product / kBase);
            const auto low = static_cast<std::uint32_t>(product - high * kBase);
            const std::uint32_t value = low + chain;
            const std::uint32_t over = value >= kBase ? 1u : 0u;
            r[i] = value - (over ? static_cast<std::uint32_t>(kBase) : 0u);
            chain = high + over;
        }
        return chain;
    }
    for (int i = 0; i < n; ++i) {
        const std::uint64_t t = static_cast<std::uint64_t>(m) * a[i] + carry;
        carry = t / kBase;
        r[i] = static_cast<std::uint32_t>(t - carry * kBase);
    }
    return carry;
}

}  // namespace kernels
