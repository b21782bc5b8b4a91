// Digit kernel of the multiplication by one small multiplier.
//
// With digits d < B = 10,000,000 and a carry c <= m, each step forms
// t = m * d + c <= m * (B - 1) + m = m * B, so the new carry t / B is again at
// most m, and t itself stays below 2^64 for any 32-bit m. The division by the
// constant B compiles to a multiply and a shift.
#include "arith/kernels/muldigit.h"

namespace kernels {

std::uint64_t MulDigitN(std::uint32_t* r, const std::uint32_t* a, int n, std::uint32_t m, std::uint64_t carry) {
    constexpr std::uint64_t kBase = 10000000u;
    for (int i = 0; i < n; ++i) {
        const std::uint64_t t = static_cast<std::uint64_t>(m) * a[i] + carry;
        carry = t / kBase;
        r[i] = static_cast<std::uint32_t>(t - carry * kBase);
    }
    return carry;
}

}  // namespace kernels
