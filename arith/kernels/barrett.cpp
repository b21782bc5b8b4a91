// The remainder through the modulus' reciprocal; the method and its bound are
// in barrett.h.
#include "arith/kernels/barrett.h"

#include "arith/kernels/addsub.h"
#include "arith/kernels/pairmul.h"

namespace kernels {
namespace {

// Whether the m + 1 digits t reach M (m digits).
bool AtLeast(const Digit* t, const Digit* M, int m) {
    if (t[m] != 0) return true;
    for (int i = m - 1; i >= 0; --i)
        if (t[i] != M[i]) return t[i] > M[i];
    return true;
}

}  // namespace

std::size_t BarrettDigitScratch(int m, int muLength) {
    const std::size_t q2 = static_cast<std::size_t>(m + 1 + muLength);
    const std::size_t low = static_cast<std::size_t>(m + 1);
    const std::size_t qm = static_cast<std::size_t>(muLength + m);
    return q2 + low + qm;
}

std::size_t BarrettPairScratch(int m, int muLength) {
    const std::size_t first = PairProductScratch(m + 1, muLength);
    const std::size_t second = PairProductScratch(muLength, m);
    return first > second ? first : second;
}

bool BarrettFits(int m) { return PairProductFits(m + 2, m + 2); }

void BarrettRemainder(Digit* r, const Digit* x, int n, const Digit* M, int m, const Digit* mu, int muLength,
                      Digit* scratch, std::uint64_t* pairScratch) {
    // q2 = floor(x / B^(m-1)) * mu, q = q2 div B^(m+1).
    const Digit* x1 = x + (m - 1);
    const int n1 = n - m + 1;
    Digit* q2 = scratch;
    const int n2 = n1 + muLength;
    PairProduct(q2, x1, n1, mu, muLength, pairScratch);
    const Digit* q = q2 + (m + 1);
    const int nq = n2 - (m + 1);
    // t = (x - q M) mod B^(m+1), the true remainder plus at most 2M.
    Digit* t = q2 + n2;
    const int w = m + 1;
    for (int i = 0; i < w; ++i) t[i] = i < n ? x[i] : 0;
    if (nq > 0) {
        Digit* qm = t + w;   // (q M) mod B^(m+1)
        PairProductLow(qm, q, nq, M, m, w, pairScratch);
        SubN(t, t, qm, w, 0);   // the borrow out of the top is the modulus B^(m+1)
    }
    while (AtLeast(t, M, m)) t[m] -= SubN(t, t, M, m, 0);
    for (int i = 0; i < m; ++i) r[i] = t[i];
}

}  // namespace kernels
