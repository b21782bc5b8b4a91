// Digit kernels of addition and subtraction in base 10,000,000.
//
// A digit sum a + b + c is below 2 * 10,000,000, so it fits a 32-bit word; it
// carries exactly when it reaches the base, and the digit is the sum less the
// base then. A difference a - b - c is formed with the base added in advance,
// (a + base) - b - c, which is never negative; it borrowed exactly when that
// stays below the base. Both steps are written without branches so that the
// compiler turns them into compare-and-select; the carry chain is the only
// dependency from one digit to the next.
#include "arith/kernels/addsub.h"

namespace kernels {
namespace {
constexpr Digit kBase = 10000000u;
}

Digit AddN(Digit* r, const Digit* a, const Digit* b, int n, Digit carry) {
    for (int i = 0; i < n; ++i) {
        const Digit sum = a[i] + b[i] + carry;
        carry = sum >= kBase ? 1u : 0u;
        r[i] = sum - (carry ? kBase : 0u);
    }
    return carry;
}

Digit SubN(Digit* r, const Digit* a, const Digit* b, int n, Digit borrow) {
    for (int i = 0; i < n; ++i) {
        const Digit biased = a[i] + kBase - b[i] - borrow;
        borrow = biased < kBase ? 1u : 0u;
        r[i] = biased - (borrow ? 0u : kBase);
    }
    return borrow;
}

Digit IncrementN(Digit* x, int n) {
    for (int i = 0; i < n; ++i) {
        if (x[i] != kBase - 1) {
            ++x[i];
            return 0;
        }
        x[i] = 0;
    }
    return 1;
}

Digit DecrementN(Digit* x, int n) {
    for (int i = 0; i < n; ++i) {
        if (x[i] != 0) {
            --x[i];
            return 0;
        }
        x[i] = kBase - 1;
    }
    return 1;
}

}  // namespace kernels
