// Integer square root with remainder, one root digit (one pair of radicand
// digits) per step.
//
// The digit loop is the kernel RootWindow (kernels/sqrt.h): the remainder
// x - R^2 in a lazy window and 2R in a digit array, R the root so far; the
// root is 2R halved at the end.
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
#include "arith/kernels/simd.h"
#include "arith/kernels/sqrt.h"
#include "arith/number.h"

namespace {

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


// --- the root by halves, for long radicands under the vector shapes ---

// s, r := the root and remainder of x (x >= 0) by the digit loop, asking
// nobody.
void RootByDigits(const MPInt& x, MPInt& s, MPInt& r) {
    int L = x.len < 4 ? 4 : x.len;
    if (L % 2 != 0) ++L;
    const int H = L / 2;
    std::vector<std::int64_t> window(L + 1, 0);
    std::vector<std::uint64_t> twoRoot(H + 2, 0);
    for (int i = 0; i < x.len; ++i) window[i] = x.digits[i];
    kernels::RootWindow(window.data(), L, twoRoot.data(), kernels::DigitPoll::GoOn());
    std::vector<Digit> rootDigits(H + 1);
    for (int i = 0; i <= H; ++i) rootDigits[i] = static_cast<Digit>(twoRoot[i]);
    kernels::DivideByDigit(rootDigits.data(), H + 1, 2);
    int n = H + 1;
    while (n > 1 && rootDigits[n - 1] == 0) --n;
    for (int i = 0; i < n; ++i) s.digits[i] = rootDigits[i];
    s.len = static_cast<std::int16_t>(n);
    s.negative = false;
    n = L;
    while (n > 1 && window[n - 1] == 0) --n;
    for (int i = 0; i < n; ++i) r.digits[i] = static_cast<Digit>(window[i]);
    r.len = static_cast<std::int16_t>(n);
    r.negative = false;
}

// out := digits [from, from + count) of x, normalised (0 when none).
void DigitsOf(const MPInt& x, int from, int count, MPInt& out) {
    int n = 0;
    for (int i = 0; i < count && from + i < x.len; ++i) out.digits[n++] = x.digits[from + i];
    if (n == 0) out.digits[n++] = 0;
    out.len = static_cast<std::int16_t>(n);
    out.negative = false;
    out.Normalize();
}

// out := high B^k + low for 0 <= low < B^k.
void Join(const MPInt& high, int k, const MPInt& low, MPInt& out) {
    for (int i = 0; i < k; ++i) out.digits[i] = i < low.len ? low.digits[i] : 0;
    for (int i = 0; i < high.len; ++i) out.digits[k + i] = high.digits[i];
    out.len = static_cast<std::int16_t>(k + high.len);
    out.negative = false;
    out.Normalize();
}

constexpr int kRootByDigitsUpTo = 96;

// s, r := floor(sqrt(x)), x - s^2 for x >= 0, asking nobody. With
// x = a3 B^3k + a2 B^2k + a1 B^k + a0 (a0, a1, a2 < B^k), k = (n - 1) div 4 for
// x of n digits, so that a3 has at least k + 1 digits and the root of
// a3 B^k + a2 at least B^k:
//     (s', r') = root of a3 B^k + a2,   (q, u) = (r' B^k + a1) divmod 2s',
//     s = s' B^k + q,   r = u B^k + a0 - q^2,
// and s is then the root or one too large (r < 0), when r + 2s - 1 and
// s - 1 are. (The loops settle any further step as well.)
void RootByHalves(const MPInt& x, MPInt& s, MPInt& r) {
    const int n = x.len;
    if (n <= kRootByDigitsUpTo) {
        RootByDigits(x, s, r);
        return;
    }
    const int k = (n - 1) / 4;
    const int capacity = n + 8;
    MPInt top(capacity), s1(capacity), r1(capacity), a(capacity), twice(capacity), q(capacity), square(2 * capacity);
    DigitsOf(x, 2 * k, n - 2 * k, top);
    RootByHalves(top, s1, r1);
    DigitsOf(x, k, k, a);   // a1
    MPInt numerator(capacity);
    Join(r1, k, a, numerator);
    twice.SetSum(s1, s1);
    QuietDivMod(twice, numerator, q);   // numerator := u
    MPInt shifted(capacity);
    MPInt zero(1);
    zero.SetZero();
    Join(s1, k, zero, shifted);
    s.SetSum(shifted, q);
    DigitsOf(x, 0, k, a);   // a0
    Join(numerator, k, a, r);
    square.SetProductQuiet(q, q);
    r.Subtract(square);
    while (r.negative) {
        r.Add(s);
        r.Add(s);
        r.AddSmall(-1.0f);
        s.AddSmall(-1.0f);
    }
    twice.SetSum(s, s);
    while (r.CompareSigned(twice) > 0) {
        r.Subtract(twice);
        r.AddSmall(-1.0f);
        s.AddSmall(1.0f);
        twice.SetSum(s, s);
    }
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

    if (kernels::FmaInUse() && x.len > kRootByDigitsUpTo) {
        // The root by halves at once, then the operator asked as the digit
        // loop asks: after root digits 2 .. H, and once more for the halving.
        MPInt s(x.len + 8), r(x.len + 8);
        RootByHalves(x, s, r);
        KeyHit = false;
        const bool finished = PollRun(H - 1, [&](int i) {
            if (MPAborted) return false;
            if (KeyHit) {
                RootProgress(i + 1, L);
                KeyHit = false;
            }
            return true;
        });
        if (!finished) {
            SetZero();
            rem.SetZero();
            return;
        }
        StoreRootPart(rem, r.digits, r.len);
        CheckKeyboard();
        if (MPAborted) {
            SetZero();
            return;
        }
        StoreRootPart(*this, s.digits, s.len);
        return;
    }

    RootScratch& scratch = Scratch();
    scratch.window.assign(L + 1, 0);
    scratch.twoRoot.assign(H + 2, 0);
    std::int64_t* w = scratch.window.data();
    std::uint64_t* twoRoot = scratch.twoRoot.data();
    for (int i = 0; i < x.len; ++i) w[i] = x.digits[i];

    // After root digit j: the operator's poll and progress line. False when
    // the operator aborted.
    auto ask = [&](int j) {
        CheckKeyboard();
        if (MPAborted) {
            SetZero();
            rem.SetZero();
            return false;
        }
        if (KeyHit) {
            RootProgress(j, L);
            KeyHit = false;
        }
        return true;
    };
    KeyHit = false;
    if (!kernels::RootWindow(w, L, twoRoot, kernels::DigitPoll(ask))) return;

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
