// Division with remainder: by one digit, and the long division of whole
// numbers (schoolbook division, one quotient digit per step).
//
// Signs: the quotient is truncated toward zero and negative when exactly one
// of dividend and divisor is; the remainder has the dividend's sign and is
// never a negative zero.
//
// The long division. Divisor V (m >= 2 digits) and dividend (n digits) are
// both multiplied by f = floor(B / (top digit of V + 1)), B = 10^7, so that
// the divisor's top digit is at least B / 2; the digit loop itself is the
// kernel DivideWindow (kernels/longdiv.h), which works on the scaled dividend
// in a lazy window (kernels/div.h) and leaves the scaled remainder. That is
// divided by f at the end. Under the FMA shapes divisors of four digits and
// more go to DivideWindowRedundant instead, which needs no scaling when the
// top digit is not small; f then only counts for the progress line and the
// polls.
//
// The divisor is read into scratch and never changed, so it keeps its value
// on every path, an abort included; the quotient and the remainder are
// written only after the last step. The operator is asked once per quotient
// digit, after the digit loop has run through (the answers are the same, and
// the idle polls are counted in one step): an abort leaves quotient 0 and remainder 0; a key asks for one line
// "Integer Divide: <percent> Percent done".
//
// A quotient too long for its number keeps its low digits and warns
// "Quotient overflow, continuing..."; nothing is written outside a digit array.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "arith/channels.h"
#include "arith/interrupt.h"
#include "arith/kernels/barrett.h"
#include "arith/kernels/div.h"
#include "arith/kernels/longdiv.h"
#include "arith/kernels/simd.h"
#include "arith/number.h"

namespace {

constexpr std::int64_t kB = kBase;

struct DivisionScratch {
    std::vector<Digit> divisorSource;  // the digits of the divisor last scaled
    std::uint32_t divisorScale = 0;    // and the factor it was scaled by
    std::vector<Digit> scaled;         // V * f
    std::vector<std::uint64_t> divisor;   // V * f widened, with a 0 on either side
    std::vector<double> divisorLow;    // its low digits as doubles, for the redundant division
    std::vector<std::int64_t> divisorLowLanes;   // the same in 64-bit lanes, for its IFMA passes
    std::vector<std::int64_t> window;  // 8 spare positions, then the working remainder, n + 1 positions
    std::vector<Digit> quotient;
};
DivisionScratch& Scratch() {
    static DivisionScratch scratch;
    return scratch;
}

void DivideProgress(int L, int j, int m) {
    const double percent = std::trunc(double(L - (j - 1)) * 100.0 / double(L - m + 1));
    LineEvery("Integer Divide: " + std::to_string(static_cast<long>(percent)) + " Percent done");
}

// Q := the digits q[0..count), normalised, with the given sign; a quotient
// longer than Q's capacity keeps its low digits and warns.
void StoreQuotient(MPInt& Q, const Digit* q, int count, bool negative) {
    int length = count;
    while (length > 1 && q[length - 1] == 0) --length;
    if (length > Q.cap) {
        length = Q.cap;
        MPWarn("Quotient overflow, continuing...");
    }
    for (int i = 0; i < length; ++i) Q.digits[i] = q[i];
    Q.len = static_cast<std::int16_t>(length);
    Q.negative = negative;
    Q.Normalize();
}

// The one-digit divisor: Q := U div d, R := U rem d (R is U).
void DivideByOneDigit(const MPInt& V, MPInt& U, MPInt* Q, MPInt& R, bool quiet) {
    if (quiet) {   // magnitudes: the quiet division serves the square root
        MPInt T(U.len);
        T.SetTo(U);
        const std::uint32_t r = kernels::DivideByDigit(T.digits, T.len, V.digits[0]);
        T.Normalize();
        if (Q != nullptr) StoreQuotient(*Q, T.digits, T.len, false);
        R.negative = false;
        R.digits[0] = r;
        R.len = 1;
        return;
    }
    const float d = V.negative ? -static_cast<float>(V.digits[0]) : static_cast<float>(V.digits[0]);
    float r = 0;
    if (Q != nullptr && Q->cap >= U.len) {
        Q->SetTo(U);
        DivDigitRem(d, *Q, r);
    } else {
        MPInt T(U.len);
        T.SetTo(U);
        DivDigitRem(d, T, r);
        if (Q != nullptr) StoreQuotient(*Q, T.digits, T.len, T.negative);
    }
    R.negative = r < 0;
    R.digits[0] = static_cast<Digit>(std::fabs(r));
    R.len = 1;
}

// The long division; Q may be absent when only the remainder is wanted.
// Quiet, the operator is not asked at all (the square root divides on its
// own account and asks as its digit loop would).
void LongDivideInto(const MPInt& V, MPInt& U, MPInt* Q, MPInt& R, bool quiet = false) {
    // Leading zero digits of a divisor not in normal form are not counted, so
    // that its top digit is never 0.
    int m = V.len;
    while (m > 1 && V.digits[m - 1] == 0) --m;
    if (m == 1) {
        DivideByOneDigit(V, U, Q, R, quiet);
        return;
    }
    R.SetTo(U);
    const int n = R.len;
    if (n < m) {
        if (Q != nullptr) Q->SetZero();
        return;
    }
    const bool dividendNegative = R.negative;
    const bool quotientNegative = dividendNegative != V.negative;

    DivisionScratch& scratch = Scratch();
    const std::uint32_t f = static_cast<std::uint32_t>(kB / (V.digits[m - 1] + 1));
    // The redundant division needs no scaling unless the top digit is small;
    // f still decides the progress line's length and the operator's polls at
    // the end.
    const bool redundant = kernels::FmaInUse() && m >= kernels::kRedundantFrom && n <= kernels::kRedundantUpTo;
    const std::uint32_t scale = redundant && V.digits[m - 1] >= kernels::kUnscaledTop ? 1 : f;
    // The scaled divisor with a 0 on either side: v[-1] = 0 and v[m] = 0. The
    // modulus reductions divide by one divisor over and over, so the scaled
    // form of the last divisor is kept and reused when the digits agree.
    const bool sameDivisor = scratch.divisorSource.size() == static_cast<std::size_t>(m) &&
                             scratch.divisorScale == scale &&
                             std::equal(V.digits, V.digits + m, scratch.divisorSource.begin());
    if (!sameDivisor) {
        scratch.divisorSource.assign(V.digits, V.digits + m);
        scratch.divisorScale = scale;
        scratch.scaled.resize(m);
        kernels::MulByDigit(V.digits, m, scale, scratch.scaled.data());   // no carry: top digit * f < B
        scratch.divisor.resize(m + 2);
        scratch.divisor[0] = scratch.divisor[m + 1] = 0;
        for (int i = 0; i < m; ++i) scratch.divisor[i + 1] = scratch.scaled[i];
        scratch.divisorLow.clear();
        scratch.divisorLowLanes.clear();
    }
    const std::uint64_t* v = scratch.divisor.data() + 1;
    const bool lanes = redundant && kernels::IfmaInUse();
    if (redundant && !lanes && scratch.divisorLow.size() != static_cast<std::size_t>(m + 14)) {
        scratch.divisorLow.resize(m + 14);
        kernels::LowDivisorDoubles(v, m, scratch.divisorLow.data() + 7);
    }
    if (lanes && scratch.divisorLowLanes.size() != static_cast<std::size_t>(m + 14)) {
        scratch.divisorLowLanes.resize(m + 14);
        kernels::LowDivisorLanes(v, m, scratch.divisorLowLanes.data() + 7);
    }

    scratch.window.assign(n + 9, 0);
    std::int64_t* w = scratch.window.data() + 8;
    kernels::ScaleIntoWindow(R.digits, n, scale, w);
    // The remainder's length as the progress percentage counts it: one more
    // when the scaling by f carried into a slot that the number had room for.
    const bool carried = scale != f ? kernels::ScalingCarries(R.digits, n, f) : w[n] != 0;
    const int L = (carried && n < R.cap) ? n + 1 : n;

    scratch.quotient.resize(n - m + 1);
    Digit* q = scratch.quotient.data();

    // The digit loop runs through; then the operator is asked once per
    // quotient digit, position j = n down to m, as if after each (the idle
    // polls counted in one step), with the progress line for a key. False
    // when the operator aborted.
    auto afterPoll = [&](int j) {
        if (MPAborted) {
            if (Q != nullptr) Q->SetZero();
            R.SetZero();
            return false;
        }
        if (KeyHit) {
            DivideProgress(L, j, m);
            KeyHit = false;
        }
        return true;
    };
    const kernels::DigitPoll poll = kernels::DigitPoll::GoOn();
    if (lanes)
        kernels::DivideWindowRedundant(w, n, v, scratch.divisorLowLanes.data() + 7, m, q, poll);
    else if (redundant)
        kernels::DivideWindowRedundant(w, n, v, scratch.divisorLow.data() + 7, m, q, poll);
    else
        kernels::DivideWindow(w, n, v, m, q, poll);
    if (!quiet) {
        KeyHit = false;
        if (!PollRun(n - m + 1, [&](int i) { return afterPoll(n - i + 1); })) return;
    }

    if (Q != nullptr) StoreQuotient(*Q, q, n - m + 1, quotientNegative);
    for (int i = 0; i < m; ++i) R.digits[i] = static_cast<Digit>(w[i]);
    R.len = static_cast<std::int16_t>(m);
    R.negative = dividendNegative;
    R.Normalize();
    if (f > 1 && quiet) {
        if (scale > 1) {
            kernels::DivideByDigit(R.digits, R.len, scale);
            R.Normalize();
        }
    } else if (f > 1) {
        if (scale > 1) {
            float unused;
            DivDigitRem(static_cast<float>(scale), R, unused);
        } else {
            // Unscaled: the operator is asked as by that division.
            CheckKeyboard();
            if (MPAborted) R.SetZero();
        }
        // The divisor was never scaled in place, so nothing is to be undone;
        // the operator is still asked here, as often as the undoing would.
        CheckKeyboard();
    }
}

}  // namespace

void DivDigitRem(float d, MPInt& X, float& rem) {
    rem = 0;
    if (d == 0) {
        MPWarn("Cannot divide by zero, continuing...");
        return;
    }
    CheckKeyboard();
    if (MPAborted) {
        X.SetZero();
        return;
    }
    const std::uint32_t a = static_cast<std::uint32_t>(std::fabs(d));
    const std::uint32_t r = kernels::DivideByDigit(X.digits, X.len, a);
    rem = static_cast<float>(r);
    if (X.negative && r != 0) rem = -rem;
    if (d < 0) X.negative = !X.negative;
    X.Normalize();
}

void LongDivide(const MPInt& V, MPInt& U, MPInt& Q, MPInt& R) { LongDivideInto(V, U, &Q, R); }

void QuietDivMod(const MPInt& V, MPInt& U, MPInt& Q) { LongDivideInto(V, U, &Q, U, true); }

void MPInt::DivideSmall(float d) {
    float r;
    DivDigitRem(d, *this, r);
}

void MPInt::SetQuotientSmall(const MPInt& a, float d) {
    SetTo(a);
    DivideSmall(d);
}

void MPInt::SetQuotientSmallQuiet(const MPInt& a, std::uint32_t d) {
    if (d == 0) {
        MPWarn("Cannot divide by zero, continuing...");
        return;
    }
    SetTo(a);
    kernels::DivideByDigit(digits, len, d);
    Normalize();
}

void MPInt::RemainderSmall(float d, float& r) const {
    // The remainder alone, without the quotient's copy; the operator is asked
    // as by the one-digit division, and an abort gives 0.
    r = 0;
    if (d == 0) {
        MPWarn("Cannot divide by zero, continuing...");
        return;
    }
    CheckKeyboard();
    if (MPAborted) return;
    const std::uint32_t a = static_cast<std::uint32_t>(std::fabs(d));
    const std::uint32_t rem = kernels::RemainderByDigit(digits, len, a);
    r = static_cast<float>(rem);
    if (negative && rem != 0) r = -r;
}

void MPInt::SetQuotient(const MPInt& a, const MPInt& b) {
    // LongDivide reads the divisor before it writes the quotient, so b may be
    // Self; the dividend is worked on in a copy, which also takes the
    // remainder.
    MPInt T(a.len);
    T.SetTo(a);
    LongDivideInto(b, T, this, T);
}

void MPInt::SetDivMod(const MPInt& a, const MPInt& b, MPInt& rem) {
    if (SameArray(rem)) {
        MPWarn("Cannot set same location to both quotient and remainder, continuing...");
        return;
    }
    if (b.SameArray(rem)) {
        // rem := a would overwrite the divisor.
        MPInt D(b.len);
        D.SetTo(b);
        rem.SetTo(a);
        LongDivideInto(D, rem, this, rem);
        return;
    }
    rem.SetTo(a);
    LongDivideInto(b, rem, this, rem);
}

namespace {

// The reciprocal of the shared modulus for the reductions under the IFMA
// shapes, kept while the modulus stays the same.
struct ReciprocalScratch {
    std::vector<Digit> modulus;   // the digits mu belongs to
    std::vector<Digit> mu;        // floor(B^(2m) / modulus)
    std::vector<Digit> digits;
    std::vector<std::uint64_t> pairs;
    std::vector<Digit> remainder;
};
ReciprocalScratch& Reciprocal() {
    static ReciprocalScratch scratch;
    return scratch;
}

// mu := floor(B^(2m) / M) by the long division's digit loop, which asks
// nobody: the reciprocal is the reduction's own business.
void FormReciprocal(const Digit* M, int m, std::vector<Digit>& mu) {
    const std::uint32_t f = static_cast<std::uint32_t>(kB / (M[m - 1] + 1));
    std::vector<Digit> scaled(m);
    kernels::MulByDigit(M, m, f, scaled.data());
    std::vector<std::uint64_t> divisor(m + 2, 0);
    for (int i = 0; i < m; ++i) divisor[i + 1] = scaled[i];
    const int n = 2 * m + 1;
    std::vector<Digit> power(n, 0);
    power[n - 1] = 1;
    std::vector<std::int64_t> window(n + 1, 0);
    kernels::ScaleIntoWindow(power.data(), n, f, window.data());
    mu.assign(n - m + 1, 0);
    const kernels::DigitPoll poll = kernels::DigitPoll::GoOn();
    kernels::DivideWindow(window.data(), n, divisor.data() + 1, m, mu.data(), poll);
    while (mu.size() > 1 && mu.back() == 0) mu.pop_back();
}

// Self mod the modulus through its reciprocal, with the operator asked
// exactly as the long division of Self by the modulus asks: once per
// quotient digit with its progress line, then twice more when the long
// division scales (the abort at the first of these, not the second, leaving
// 0). False, with nothing done, where the reduction does not apply.
bool ReduceByReciprocal(MPInt& self, const MPInt& modulus) {
    if (!kernels::IfmaInUse()) return false;
    int m = modulus.len;
    while (m > 1 && modulus.digits[m - 1] == 0) --m;
    const int n = self.len;
    if (m < 2 || n < m || n > 2 * m || self.digits[n - 1] == 0 || !kernels::BarrettFits(m)) return false;

    ReciprocalScratch& scratch = Reciprocal();
    if (scratch.modulus.size() != static_cast<std::size_t>(m) ||
        !std::equal(modulus.digits, modulus.digits + m, scratch.modulus.begin())) {
        scratch.modulus.assign(modulus.digits, modulus.digits + m);
        FormReciprocal(modulus.digits, m, scratch.mu);
    }
    const int muLength = static_cast<int>(scratch.mu.size());
    scratch.digits.resize(kernels::BarrettDigitScratch(m, muLength));
    scratch.pairs.resize(kernels::BarrettPairScratch(m, muLength));
    scratch.remainder.resize(m);
    kernels::BarrettRemainder(scratch.remainder.data(), self.digits, n, scratch.modulus.data(), m,
                              scratch.mu.data(), muLength, scratch.digits.data(), scratch.pairs.data());

    // The long division's polls: its scaling factor and the remainder's
    // length as its progress line counts them.
    const std::uint32_t f = static_cast<std::uint32_t>(kB / (modulus.digits[m - 1] + 1));
    const int L = (kernels::ScalingCarries(self.digits, n, f) && n < self.cap) ? n + 1 : n;
    KeyHit = false;
    const bool finished = PollRun(n - m + 1, [&](int i) {
        if (MPAborted) return false;
        if (KeyHit) {
            DivideProgress(L, n - i + 1, m);
            KeyHit = false;
        }
        return true;
    });
    if (!finished) {
        self.SetZero();
        return true;
    }
    const bool negative = self.negative;
    for (int i = 0; i < m; ++i) self.digits[i] = scratch.remainder[i];
    self.len = static_cast<std::int16_t>(m);
    self.negative = negative;
    self.Normalize();
    if (f > 1) {
        CheckKeyboard();
        if (MPAborted) self.SetZero();
        CheckKeyboard();
    }
    return true;
}

}  // namespace

void MPInt::ReduceModulus() {
    if (MPModulus == nullptr || MPModulus->IsZero()) return;
    if (Compare(*MPModulus) < 0) return;
    if (ReduceByReciprocal(*this, *MPModulus)) return;
    LongDivideInto(*MPModulus, *this, nullptr, *this);
}
