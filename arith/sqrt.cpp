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
