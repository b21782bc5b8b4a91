// Integer square root with remainder, one root digit (one pair of radicand
// digits) per step.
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
// The operator is asked once per root digit after the first and once more
// when the root is halved from 2R; an abort gives root 0 and remainder 0 (an
// abort in that last poll keeps the remainder, as the halving would).
//
// Capacities: the work is done in scratch, so any capacities are safe. A root
// or remainder that does not fit its number keeps its low digits and warns
// "Square root overflow, continuing...".
#include <cmath>
#include <string>
#include <vector>

#include "arith/channels.h"
#include "arith/interrupt.h"
#include "arith/kernels/div.h"
#include "arith/kernels/sqrt.h"
#include "arith/number.h"

namespace {

constexpr std::int64_t kB = 10000000;

struct RootScratch {
    std::vector<std::int64_t> window;   // x - R^2
    std::vector<std::uint64_t> twoRoot;   // 2R in digits widened, positions 0..H+1
};
RootScratch& Scratch() {
    static RootScratch scratch;
    return scratch;
}

void RootProgress(int j, int L) {
    const double percent = std::trunc(double(j) * 100.0 / double(L / 2));
    LineEvery("Integer Square Root: " + std::to_string(static_cast<long>(percent)) +
              " Percent done");
}

// Number := digits[0..count), normalised, not negative; too long keeps the
// low digits and warns.
void StoreRootPart(MPInt& number, const Digit* digits, int count) {
    int length = count;
    while (length > 1 && digits[length - 1] == 0) --length;
    if (length > number.cap) {
        length = number.cap;
        MPWarn("Square root overflow, continuing...");
    }
    for (int i = 0; i < length; ++i) number.digits[i] = digits[i];
    number.len = static_cast<std::int16_t>(length);
    number.negative = false;
    number.Normalize();
}

int HighestNonZero(const std::uint64_t* digits, int top) {
    int k = top;
    while (k > 0 && digits[k] == 0) --k;
    return k;
}

}  // namespace

void MPInt::SetSqrt(const MPInt& x, MPInt& rem) {
    if (SameArray(rem)) {
        MPWarn("Cannot set same location to both square root and remainder, continuing...");
        return;
    }
    if (x.negative) {
        SetZero();
        MPWarn("Cannot take square root of negative number, continuing...");
        rem.SetZero();
        return;
    }

    int L = x.len < 4 ? 4 : x.len;
    if (L % 2 != 0) ++L;
    const int H = L / 2;

    RootScratch& scratch = Scratch();
    scratch.window.assign(L + 1, 0);
    scratch.twoRoot.assign(H + 2, 0);
    std::int64_t* w = scratch.window.data();
    std::uint64_t* twoRoot = scratch.twoRoot.data();
    for (int i = 0; i < x.len; ++i) w[i] = x.digits[i];

    // The first root digit, from the top pair.
    {
        const std::int64_t top = w[L - 1] * kB + w[L - 2];
        const std::int64_t a = kernels::IntegerSqrt(top);
        const std::int64_t r = top - a * a;
        w[L - 1] = r / kB;
        w[L - 2] = r % kB;
        const std::int64_t twice = 2 * a;
        twoRoot[H - 1] = static_cast<std::uint64_t>(twice % kB);
        twoRoot[H] = static_cast<std::uint64_t>(twice / kB);
    }
    int windowTop = L;   // positions from here up are 0
    const std::int64_t bound = kernels::WindowBound(H + 2);

    KeyHit = false;
    for (int j = 2; j <= H; ++j) {
        const int p = H - j;
        const int highest = HighestNonZero(twoRoot, H);
        std::int64_t c;
        int checkAt = -1;   // where to test the sign after subtracting, if needed
        if (highest - p <= 2) {
            __int128 s = 0;
            for (int k = highest; k > p; --k) s = s * kB + twoRoot[k];
            if (highest <= p) s = 0;
            const __int128 y = kernels::CollapseTop(w, 2 * p, windowTop, bound);
            c = kernels::NextRootDigitExact(s * kB, y);
        } else {
            const int u = highest - 2;
            const __int128 D =
                (__int128(twoRoot[highest]) * kB + twoRoot[highest - 1]) * kB + twoRoot[u];
            const __int128 A = kernels::CollapseTop(w, u + p, windowTop, bound);
            const __int128 estimate = A / D;
            c = estimate > kB - 1 ? kB - 1 : static_cast<std::int64_t>(estimate);
            checkAt = u + p;
        }

        if (c > 0) {
            const int n = H - p;   // 2R occupies positions p+1..H
            kernels::SubtractMultiple(w + 2 * p + 1, twoRoot + p + 1, n, static_cast<std::uint32_t>(c));
            w[2 * p] -= c * c;
            if (windowTop < p + H + 1) windowTop = p + H + 1;
            if (checkAt >= 0) {
                while (c > 0 && kernels::CollapseTop(w, checkAt, windowTop, bound) < 0) {
                    kernels::AddDigits(w + 2 * p + 1, twoRoot + p + 1, n);
                    w[2 * p] += 2 * c - 1;
                    --c;
                    kernels::CountRootCorrection();
                }
            }
        }
        while (windowTop > 1 && w[windowTop - 1] == 0) --windowTop;

        // 2R gains 2c at position p.
        std::int64_t carry = 2 * c;
        for (int k = p; carry != 0 && k <= H; ++k) {
            const std::int64_t s = static_cast<std::int64_t>(twoRoot[k]) + carry;
            carry = s / kB;
            twoRoot[k] = static_cast<std::uint64_t>(s - carry * kB);
        }

        CheckKeyboard();
        if (MPAborted) {
            SetZero();
            rem.SetZero();
            return;
        }
        if (KeyHit) {
            RootProgress(j, L);
            KeyHit = false;
        }
    }

    kernels::NormalizeWindow(w, L);   // x - R^2 >= 0: no carry out
    std::vector<Digit> remDigits(L);
    for (int i = 0; i < L; ++i) remDigits[i] = static_cast<Digit>(w[i]);
    std::vector<Digit> rootDigits(H + 1);
    for (int i = 0; i <= H; ++i) rootDigits[i] = static_cast<Digit>(twoRoot[i]);
    kernels::DivideByDigit(rootDigits.data(), H + 1, 2);

    StoreRootPart(rem, remDigits.data(), L);
    CheckKeyboard();   // the halving of 2R asks the operator once more
    if (MPAborted) {
        SetZero();
        return;
    }
    StoreRootPart(*this, rootDigits.data(), H + 1);
}
