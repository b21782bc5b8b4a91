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
#include "arith/kernels/longdiv.h"

#include "arith/kernels/div.h"
#include "arith/kernels/muldigit.h"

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

}  // namespace

void ScaleIntoWindow(const Digit* u, int n, std::uint32_t f, std::int64_t* w) {
    std::uint64_t carry = 0;
    for (int i = 0; i < n; ++i) {
        const std::uint64_t t = std::uint64_t{u[i]} * f + carry;
        carry = t / kBase;
        w[i] = static_cast<std::int64_t>(t - carry * kBase);
    }
    w[n] = static_cast<std::int64_t>(carry);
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
