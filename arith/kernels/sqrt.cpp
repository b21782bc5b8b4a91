// The square root's digit loop, one root digit (one pair of radicand digits)
// per step, and its exact small steps.
//
// The radicand x is padded to an even number L >= 4 of digits, H = L / 2 root
// digits. With R the root so far, placed at its final digit positions, the
// remainder x - R^2 is kept in a lazy window (kernels/div.h) and 2R in a digit
// array. The next root digit c, at position p, is the largest with
//   Sub(c) = c B^p (2R + c B^p) <= x - R^2            (B = 10^7),
// and Sub(c) is subtracted, again as one pass without a carry chain.
//
// Choosing c. While 2R has at most two digits above p, the value
// Y = floor((x - R^2) / B^(2p)) is below 10^29 and c is solved exactly from
// c (2R / B^p + c) <= Y. Later, with D the top three digits of 2R (so
// 2R >= D B^u, D >= B^2) and A = floor((x - R^2) / B^(u+p)), every admissible
// c has c D <= A, so c = min(B - 1, floor(A / D)) is never too small, and it
// is too large only when the truncations of A and D happen to matter (rarely
// for a random radicand; typically at the last digit of a square minus one).
// Then the remainder goes below zero; it is repaired by adding
// Sub(c) - Sub(c - 1) = B^p 2R + (2c - 1) B^(2p) and lowering c.
//
// NextRootDigitExact solves c^2 + s c <= y: the positive root of
// c^2 + s c - y = 0 is 2y / (s + sqrt(s^2 + 4y)), a form without cancellation;
// computed in long double it is within a small fraction of the true value,
// and the integer tests then move c to the exact answer.
#include "arith/kernels/sqrt.h"

#include <cmath>

#include "arith/kernels/div.h"

namespace kernels {

namespace {

constexpr std::int64_t B = kBase;
long rootCorrections = 0;

int HighestNonZero(const std::uint64_t* digits, int top) {
    int k = top;
    while (k > 0 && digits[k] == 0) --k;
    return k;
}

}  // namespace

long RootCorrectionCount() { return rootCorrections; }
void CountRootCorrection() { ++rootCorrections; }

std::int64_t IntegerSqrt(std::int64_t y) {
    std::int64_t s = static_cast<std::int64_t>(std::sqrt(static_cast<double>(y)));
    while (s > 0 && s * s > y) --s;
    while ((s + 1) * (s + 1) <= y) ++s;
    return s;
}

std::int64_t NextRootDigitExact(__int128 s, __int128 y) {
    const long double sf = static_cast<long double>(s);
    const long double yf = static_cast<long double>(y);
    const long double root = 2.0L * yf / (sf + std::sqrt(sf * sf + 4.0L * yf));
    std::int64_t c = static_cast<std::int64_t>(root);
    if (c > kMaxDigit) c = kMaxDigit;
    if (c < 0) c = 0;
    while (c > 0 && static_cast<__int128>(c) * (s + c) > y) --c;
    while (c < kMaxDigit && static_cast<__int128>(c + 1) * (s + c + 1) <= y) ++c;
    return c;
}

bool RootWindow(std::int64_t* w, int L, std::uint64_t* twoRoot, const DigitPoll& poll) {
    const int H = L / 2;
    // The first root digit, from the top pair.
    {
        const std::int64_t top = w[L - 1] * B + w[L - 2];
        const std::int64_t a = IntegerSqrt(top);
        const std::int64_t r = top - a * a;
        w[L - 1] = r / B;
        w[L - 2] = r % B;
        const std::int64_t twice = 2 * a;
        twoRoot[H - 1] = static_cast<std::uint64_t>(twice % B);
        twoRoot[H] = static_cast<std::uint64_t>(twice / B);
    }
    int windowTop = L;   // positions from here up are 0
    const std::int64_t bound = WindowBound(H + 2);

    for (int j = 2; j <= H; ++j) {
        const int p = H - j;
        const int highest = HighestNonZero(twoRoot, H);
        std::int64_t c;
        int checkAt = -1;   // where to test the sign after subtracting, if needed
        if (highest - p <= 2) {
            __int128 s = 0;
            for (int k = highest; k > p; --k) s = s * B + twoRoot[k];
            if (highest <= p) s = 0;
            const __int128 y = CollapseTop(w, 2 * p, windowTop, bound);
            c = NextRootDigitExact(s * B, y);
        } else {
            const int u = highest - 2;
            const __int128 D =
                (__int128(twoRoot[highest]) * B + twoRoot[highest - 1]) * B + twoRoot[u];
            const __int128 A = CollapseTop(w, u + p, windowTop, bound);
            const __int128 estimate = A / D;
            c = estimate > B - 1 ? B - 1 : static_cast<std::int64_t>(estimate);
            checkAt = u + p;
        }

        if (c > 0) {
            const int n = H - p;   // 2R occupies positions p+1..H
            SubtractMultiple(w + 2 * p + 1, twoRoot + p + 1, n, static_cast<std::uint32_t>(c));
            w[2 * p] -= c * c;
            if (windowTop < p + H + 1) windowTop = p + H + 1;
            if (checkAt >= 0) {
                while (c > 0 && CollapseTop(w, checkAt, windowTop, bound) < 0) {
                    AddDigits(w + 2 * p + 1, twoRoot + p + 1, n);
                    w[2 * p] += 2 * c - 1;
                    --c;
                    CountRootCorrection();
                }
            }
        }
        while (windowTop > 1 && w[windowTop - 1] == 0) --windowTop;

        // 2R gains 2c at position p.
        std::int64_t carry = 2 * c;
        for (int k = p; carry != 0 && k <= H; ++k) {
            const std::int64_t s = static_cast<std::int64_t>(twoRoot[k]) + carry;
            carry = s / B;
            twoRoot[k] = static_cast<std::uint64_t>(s - carry * B);
        }

        if (!poll(j)) return false;
    }

    NormalizeWindow(w, L);   // x - R^2 >= 0: no carry out
    return true;
}

}  // namespace kernels
