// The long division's digit loop: schoolbook division, one quotient digit per
// step, on the lazy window of kernels/div.h.
//
// For each quotient position j from n down to m, with the exact digits r_j,
// r_{j-1}, r_{j-2} of the working remainder at the top and d1, d2 the top
// digits of the (scaled) divisor,
//   qhat = B - 1 if r_j = d1, else floor((r_j B + r_{j-1}) / d1),
// lowered while d2 qhat > (r_j B + r_{j-1} - qhat d1) B + r_{j-2}. Then qhat
// is the true digit or one too large; qhat V B^(j-m) is subtracted and, when
// the remainder went below zero, V is added back and the digit lowered. The
// subtraction is one vectorised pass without a carry chain (one pass for two
// quotient digits when the divisor is long enough) and only the top digits
// are made exact for the next estimate.
//
// The redundant form (DivideWindowRedundant) takes the digits from
// estimates in double precision and lets them be slightly wrong, so that no
// step waits for exact digits. With R the remainder at quotient position j
// and V the divisor, the estimate is
//   q = floor(X / Y),  X = w[j] B^3 + w[j-1] B^2 + w[j-2] B + w[j-3] + w[j-4] / B,
//                      Y = v[m-1] B^2 + v[m-2] B + v[m-3] + v[m-4] / B,
// read from the top of the window as it stands. X / Y differs from R / (V B^(j-m))
// by the positions left out (below 10^-3 against Y) and by rounding. The
// rounding is what counts. Lazy positions grow to about 10^18 (at most 4,096
// steps of products near 10^14) while their sum stays small, and read as
// they are they cost X an absolute error near 5 * 10^16, whole units of the
// ratio for a divisor of top digit 1. So the five positions the estimate
// reads are kept small (below 10^15, see the loop), which bounds the error
// of X by 4 * 2^-53 * 10^29 < 5 * 10^13. Against Y >= 10^15 (V's top digit
// at least 10, kUnscaledTop; smaller ones are scaled to at least B / 2) the
// estimate of the ratio is off by less than 0.05, so q is the true digit, or
// one off when the true ratio lies that close to an integer. Such a digit is
// not repaired: the remainder is then a little below zero or a little above
// V B^(j-m), and the next ratio, near 0 or near B, gives the next digit a
// little below 0 or a little above B - 1. The digits stay within 5 * 10^5 of
// [0, B), every product q v below 1.05 * 10^14 (eight of them below 2^51, as
// the passes need), and the next remainder again within 0.05 V B^(j-m) of
// [0, V B^(j-m)). At the end the remainder is made exact, V added back
// (the digit lowered) while it is below zero or taken off while it is V or
// more, and the signed quotient digits are carried into digits.
//
// The subtraction of q V B^(j-m) is split: the top kImmediate = 12 positions
// (all of a shorter divisor) at once, so that the next estimates of the block
// see complete positions down to j-4; the rest for eight digits together, in
// one pass of exact double fused multiply-adds (kernels/fma.h), or under the
// IFMA shapes of 52-bit integer multiply-adds on the same sums (the digits'
// signs kept by the signed reading of the lanes). After each digit the top
// position, now worth less than B^j, is folded into the one below, which
// keeps every position below about 10^18.
#include "arith/kernels/longdiv.h"

#include <cmath>

#if defined(__x86_64__)
#include <immintrin.h>
// The redundant division runs only under the FMA shapes.
#define VEXOLAN_FMA_SHAPE __attribute__((target("avx2,fma")))
#else
#define VEXOLAN_FMA_SHAPE
#endif

#include "arith/kernels/div.h"
#include "arith/kernels/fma.h"

namespace kernels {
namespace {

constexpr std::int64_t B = kBase;

// Two quotient digits per pass while the divisor is long enough: each digit is
// subtracted at once from the top kTop positions only, enough for the next
// digits' exact top; the rest of both subtractions follows in one pass.
constexpr int kTop = 6;

void SubtractTop(std::int64_t* at, const std::uint64_t* d, std::int64_t multiple) {
    for (int i = 0; i < kTop; ++i) at[i] -= multiple * static_cast<std::int64_t>(d[i]);
}
void AddTop(std::int64_t* at, const std::uint64_t* d) {
    for (int i = 0; i < kTop; ++i) at[i] += static_cast<std::int64_t>(d[i]);
}

constexpr int kImmediate = 12;
constexpr int kBlock = 8;

// The divisor's digits subtracted at once: the top 12, or all of a shorter one.
inline int ImmediateDigits(int m) { return m < kImmediate ? m : kImmediate; }

// at[0..count) -= digit * d[0..count); |digit| < 2^31 and d[i] < 2^31, so
// the signed 32 x 32 -> 64-bit lane multiplies form the products.
VEXOLAN_FMA_SHAPE inline void
SubtractImmediate(std::int64_t* at, const std::uint64_t* d, int count, std::int64_t digit) {
    int i = 0;
#if defined(__x86_64__)
    if (count == kImmediate) {
        const __m256i multiplier = _mm256_set1_epi64x(digit);
        for (; i < kImmediate; i += 4) {
            const __m256i product =
                _mm256_mul_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(d + i)), multiplier);
            __m256i* target = reinterpret_cast<__m256i*>(at + i);
            _mm256_storeu_si256(target, _mm256_sub_epi64(_mm256_loadu_si256(target), product));
        }
    }
#endif
    for (; i < count; ++i) at[i] -= digit * static_cast<std::int64_t>(d[i]);
}

// The remainder w[0..m) with its carry out `above` (the value
// above B^m) made exact against the divisor: V added back while it is below
// zero, taken off while it is V or more; the change goes into the quotient
// digit of position 0.
void SettleRemainder(std::int64_t* w, const std::uint64_t* v, int m, std::int64_t above, std::int64_t& lowDigit) {
    auto atLeastDivisor = [&] {
        if (above != 0) return above > 0;
        for (int i = m - 1; i >= 0; --i)
            if (w[i] != static_cast<std::int64_t>(v[i])) return w[i] > static_cast<std::int64_t>(v[i]);
        return true;
    };
    while (above < 0) {
        std::int64_t carry = 0;
        for (int i = 0; i < m; ++i) {
            const std::int64_t s = w[i] + static_cast<std::int64_t>(v[i]) + carry;
            carry = s >= B;
            w[i] = s - carry * B;
        }
        above += carry;
        --lowDigit;
        CountAddBack();
    }
    while (atLeastDivisor()) {
        std::int64_t borrow = 0;
        for (int i = 0; i < m; ++i) {
            const std::int64_t s = w[i] - static_cast<std::int64_t>(v[i]) - borrow;
            borrow = s < 0;
            w[i] = s + borrow * B;
        }
        above -= borrow;
        ++lowDigit;
        CountTakeOff();
    }
}

}  // namespace

void LowDivisorDoubles(const std::uint64_t* v, int m, double* out) {
    const int low = m - ImmediateDigits(m);
    for (int i = -7; i < m + 7; ++i) out[i] = (i >= 0 && i < low) ? static_cast<double>(v[i]) : 0.0;
}

void LowDivisorLanes(const std::uint64_t* v, int m, std::int64_t* out) {
    const int low = m - ImmediateDigits(m);
    for (int i = -7; i < m + 7; ++i) out[i] = (i >= 0 && i < low) ? static_cast<std::int64_t>(v[i]) : 0;
}

namespace {

// The pass of eight digits over the divisor's low part, in doubles or in
// 64-bit lanes.
inline void EightRows(std::int64_t* acc, int count, const double* D, const double* c) {
    FmaEightRows(acc, count, D, c);
}
inline void EightRows(std::int64_t* acc, int count, const std::int64_t* D, const std::int64_t* c) {
    IfmaEightRows(acc, count, D, c);
}

template <class Lane>
VEXOLAN_FMA_SHAPE bool
RedundantDigits(std::int64_t* w, int n, const std::uint64_t* v, const Lane* vLow, int m,
                Digit* q, const DigitPoll& poll) {
    const int immediate = ImmediateDigits(m), low = m - immediate;
    constexpr double b1 = B, b2 = b1 * b1, b3 = b2 * b1, inverseB = 1.0 / b1;
    const double top = static_cast<double>(v[m - 1]) * b2 + static_cast<double>(v[m - 2]) * b1 +
                       static_cast<double>(v[m - 3]) + static_cast<double>(v[m - 4]) * inverseB;
    const double inverseTop = 1.0 / top;
    // The signed digits wait in q as 32-bit two's complement until the end.
    std::int32_t* signedDigits = reinterpret_cast<std::int32_t*>(q);
    static_assert(sizeof(std::int32_t) == sizeof(Digit));

    // The five top positions w[j..j-4] that the estimate reads live in
    // registers r0..r4 from digit to digit, so that no estimate waits for the
    // window's stores, and stay small there: each position is split into a
    // digit and a carry as it comes in (the carry goes one up) and then
    // loses at most five products, so |r1..r4| < 10^15 (and |r0| < 10^8).
    // The window's own
    // copies of those positions are dead until the registers are written
    // back at the end; vTop[k] is the divisor digit under position j - k.
    // (The pass of a block changes positions below j - 12 only.)
    //
    // They are kept as doubles: every value they take is an integer below
    // 2^53 in magnitude (the products digit * vTop[k] below 1.05 10^14, r0 B
    // below 10^15), so each update is exact, and the estimate's chain from
    // one digit to the next has no conversion between integers and doubles
    // in it; the digit itself turns into an integer beside the chain.
    double vTop[6] = {0, 0, 0, 0, 0, 0};
    for (int k = 1; k <= 5 && k <= m; ++k) vTop[k] = static_cast<double>(v[m - k]);
    double r0 = static_cast<double>(w[n]), r1 = static_cast<double>(w[n - 1]), r2 = static_cast<double>(w[n - 2]),
           r3 = static_cast<double>(w[n - 3]), r4 = static_cast<double>(w[n - 4]);

    Lane multipliers[kBlock];
    int rows = 0, blockTop = n;
    for (int j = n; j >= m; --j) {
        if (rows == 0) blockTop = j;
        std::int64_t r5, carry5;
        FloorSplit(w[j - 5], r5, carry5);
        const double x = r0 * b3 + r1 * b2 + (r2 * b1 + r3) + r4 * inverseB;
        const double digitValue = std::floor(x * inverseTop);
        const auto digit = static_cast<std::int64_t>(digitValue);
        SubtractImmediate(w + j - immediate, v + low, immediate, digit);
        // The top position, now worth less than B^j, folds into the next.
        const double top = (r1 - digitValue * vTop[1]) + r0 * b1;
        r1 = r2 - digitValue * vTop[2];
        r2 = r3 - digitValue * vTop[3];
        r3 = (r4 - digitValue * vTop[4]) + static_cast<double>(carry5);
        r4 = static_cast<double>(r5) - digitValue * vTop[5];
        r0 = top;
        signedDigits[j - m] = static_cast<std::int32_t>(digit);
        // Row `rows` of the block (top blockTop - rows) is term 7 - rows of
        // the pass.
        multipliers[kBlock - 1 - rows] = -static_cast<Lane>(digit);
        ++rows;
        if (rows == kBlock || j == m) {
            for (int r = 0; r < kBlock - rows; ++r) multipliers[r] = 0;
            if (low > 0) EightRows(w + (blockTop - (kBlock - 1) - m), low + kBlock - 1, vLow, multipliers);
            rows = 0;
        }
        if (!poll(j)) return false;
    }

    // The registers back into the window: positions m-1 .. m-5 (those below 0
    // are zero).
    const std::int64_t kept[5] = {static_cast<std::int64_t>(r0), static_cast<std::int64_t>(r1),
                                  static_cast<std::int64_t>(r2), static_cast<std::int64_t>(r3),
                                  static_cast<std::int64_t>(r4)};
    for (int k = 0; k < 5; ++k)
        if (m - 1 - k >= 0) w[m - 1 - k] = kept[k];
    const std::int64_t above = NormalizeWindow(w, m);
    std::int64_t lowDigit = signedDigits[0];
    SettleRemainder(w, v, m, above, lowDigit);
    // The signed digits into digits, from the bottom; the quotient is below
    // B^(n-m+1), so nothing is carried out of the top.
    std::int64_t carry = lowDigit;
    for (int k = 0; k <= n - m; ++k) {
        const std::int64_t s = (k == 0 ? 0 : signedDigits[k]) + carry;
        std::int64_t above = s / B, digit = s - above * B;
        if (digit < 0) {
            digit += B;
            --above;
        }
        q[k] = static_cast<Digit>(digit);
        carry = above;
    }
    return true;
}

}  // namespace

bool DivideWindowRedundant(std::int64_t* w, int n, const std::uint64_t* v, const double* vLow, int m,
                           Digit* q, const DigitPoll& poll) {
    return RedundantDigits(w, n, v, vLow, m, q, poll);
}

bool DivideWindowRedundant(std::int64_t* w, int n, const std::uint64_t* v, const std::int64_t* vLow, int m,
                           Digit* q, const DigitPoll& poll) {
    return RedundantDigits(w, n, v, vLow, m, q, poll);
}

bool ScalingCarries(const Digit* u, int n, std::uint32_t f) {
    // With T the top three digits and `below` digits under them,
    // u f / B^n = (T f + x) / B^3 for some x in [0, f).
    const int below = n > 3 ? n - 3 : 0;
    unsigned __int128 top = 0, limit = 1;
    for (int k = n - 1; k >= below; --k) {
        top = top * kBase + u[k];
        limit *= kBase;
    }
    const unsigned __int128 scaled = top * f;
    if (scaled >= limit) return true;
    if (below == 0 || scaled + f <= limit) return false;
    std::uint64_t carry = 0;
    for (int i = 0; i < n; ++i) carry = (std::uint64_t{u[i]} * f + carry) / kBase;
    return carry != 0;
}

void ScaleIntoWindow(const Digit* u, int n, std::uint32_t f, std::int64_t* w) {
    // Without carrying (each position below 10^14); only the top three
    // digits are made exact, for the first estimate.
    for (int i = 0; i < n; ++i) w[i] = static_cast<std::int64_t>(std::uint64_t{u[i]} * f);
    w[n] = 0;
    CollapseTop(w, n - 2, n + 1, WindowBound(2));
}

bool DivideWindow(std::int64_t* w, int n, const std::uint64_t* v, int m, Digit* q,
                  const DigitPoll& poll) {
    const std::int64_t bound = WindowBound(n - m + 4);
    const std::int64_t d1 = static_cast<std::int64_t>(v[m - 1]), d2 = static_cast<std::int64_t>(v[m - 2]);

    // qhat from the exact top digits w[j], w[j-1], w[j-2]: the true digit or
    // one too large. t / d1 comes from a double reciprocal (t < 2^53 is exact)
    // and one exact correction either way.
    const double inverseD1 = 1.0 / static_cast<double>(d1);
    auto estimate = [&](int j) {
        const std::int64_t rj = w[j], rj1 = w[j - 1], rj2 = w[j - 2];
        const std::int64_t t = rj * B + rj1;
        std::int64_t qhat;
        if (rj == d1) {
            qhat = B - 1;
        } else {
            qhat = static_cast<std::int64_t>(static_cast<double>(t) * inverseD1);
            if (qhat * d1 > t) --qhat;
            else if ((qhat + 1) * d1 <= t) ++qhat;
        }
        while (d2 * qhat > (t - qhat * d1) * B + rj2) --qhat;
        return qhat;
    };

    int j = n;
    // Until the combined pass the low positions owe both subtractions, which
    // the window bound allows for; should the carry from below be undecided,
    // what they owe is paid first and the top folded exactly.
    if (m >= kTop + 2) {
        const int low = m - kTop;   // divisor digits left for the combined pass
        for (; j >= m + 2; j -= 2) {
            std::int64_t owed1 = 0, owed2 = 0;   // multiples the low positions owe
            auto payOwed = [&] {
                if (owed1 != 0) SubtractMultiple(w + j - m, v, low, std::uint32_t(owed1));
                if (owed2 != 0) SubtractMultiple(w + j - 1 - m, v, low, std::uint32_t(owed2));
                owed1 = owed2 = 0;
            };
            // Folds the top and tells whether the remainder is below zero.
            auto foldNegative = [&](int t, int top) {
                if (!FoldTopFast(w, t, top, bound)) {
                    payOwed();
                    FoldTopExact(w, t, top);
                }
                return w[top - 1] < 0;
            };

            std::int64_t q1 = estimate(j);
            SubtractTop(w + j - kTop, v + low, q1);
            owed1 = q1;
            if (foldNegative(j - 3, j + 1)) {
                --q1;
                CountAddBack();
                AddTop(w + j - kTop, v + low);
                if (owed1 != 0) owed1 = q1;
                else AddDigits(w + j - m, v, low);
                foldNegative(j - 3, j + 1);
            }

            std::int64_t q2 = estimate(j - 1);
            SubtractTop(w + j - 1 - kTop, v + low, q2);
            owed2 = q2;
            if (foldNegative(j - 4, j)) {
                --q2;
                CountAddBack();
                AddTop(w + j - 1 - kTop, v + low);
                if (owed2 != 0) owed2 = q2;
                else AddDigits(w + j - 1 - m, v, low);
                foldNegative(j - 4, j);
            }

            // The owed parts: positions j-1-m .. j-2-kTop take q1 v[k-(j-m)]
            // (v[-1] = 0) and q2 v[k-(j-1-m)]; position j-1-kTop the last of q1.
            SubtractTwoMultiples(w + j - 1 - m, v - 1, v, low, std::uint32_t(owed1), std::uint32_t(owed2));
            w[j - 1 - kTop] -= owed1 * static_cast<std::int64_t>(v[low - 1]);

            q[j - m] = static_cast<Digit>(q1);
            if (!poll(j)) return false;
            q[j - 1 - m] = static_cast<Digit>(q2);
            if (!poll(j - 1)) return false;
        }
    }
    for (; j >= m; --j) {
        std::int64_t qhat = estimate(j);
        std::int64_t* window = w + (j - m);
        SubtractMultiple(window, v, m, static_cast<std::uint32_t>(qhat));
        if (j > m) {
            if (CollapseTop(w, j - 3, j + 1, bound) < 0) {
                --qhat;
                CountAddBack();
                AddDigits(window, v, m);
                CollapseTop(w, j - 3, j + 1, bound);
            }
        } else if (NormalizeWindow(w, m + 1) < 0) {
            --qhat;
            CountAddBack();
            std::int64_t carry = 0;
            for (int i = 0; i <= m; ++i) {
                const std::int64_t s = w[i] + static_cast<std::int64_t>(v[i]) + carry;
                carry = s >= B;
                w[i] = s - carry * B;
            }
        }
        q[j - m] = static_cast<Digit>(qhat);
        if (!poll(j)) return false;
    }
    return true;
}

}  // namespace kernels
