// Schoolbook rows, four at a time.
//
// Four rows j..j+3 of the product add into the columns j + k the sum
//   P[k] Q[j] + P[k-1] Q[j+1] + P[k-2] Q[j+2] + P[k-3] Q[j+3],
// so each column sum is loaded and stored once per four rows. The middle
// stretch, where all four P indices are inside P, is a plain loop over k that
// the compiler vectorises (32 x 32 -> 64-bit lane multiplies); the three
// columns at either end take the general path with bounds tests.
//
// Resolving the carries splits each column sum a = a2 B^2 + a1 B + a0 with
// B = 10^7 (a2 < 17,000 since a < 1.7 * 10^18). Digit k is then
// a0[k] + a1[k-1] + a2[k-2] + c, below 3B + 3, and the carry c into the next
// digit is 0..3: the divisions of different columns are independent and only a
// short add-and-compare chain runs from digit to digit.
#include "arith/kernels/mul.h"

#include "arith/kernels/simd.h"

namespace kernels {
namespace {

constexpr std::uint64_t B = 10000000u;

// One product term, zero outside P.
inline std::uint64_t Term(const Digit* P, int p, int i, std::uint64_t q) {
    return (i >= 0 && i < p) ? P[i] * q : 0;
}

__attribute__((always_inline)) inline void
RowsBody(std::uint64_t* __restrict acc, int cols, const Digit* __restrict P, int p,
         const Digit* Q, int rowBegin, int rowEnd) {
    int j = rowBegin;
    for (; j + 4 <= rowEnd; j += 4) {
        if (j >= cols) return;
        const std::uint64_t q0 = Q[j], q1 = Q[j + 1], q2 = Q[j + 2], q3 = Q[j + 3];
        std::uint64_t* a = acc + j;
        const int kEnd = (p + 3 < cols - j) ? p + 3 : cols - j;
        const int bodyEnd = (p < kEnd) ? p : kEnd;
        int k = 0;
        for (; k < 3 && k < kEnd; ++k)
            a[k] += Term(P, p, k, q0) + Term(P, p, k - 1, q1) + Term(P, p, k - 2, q2) +
                    Term(P, p, k - 3, q3);
        for (; k < bodyEnd; ++k)
            a[k] += P[k] * q0 + P[k - 1] * q1 + P[k - 2] * q2 + P[k - 3] * q3;
        for (; k < kEnd; ++k)
            a[k] += Term(P, p, k, q0) + Term(P, p, k - 1, q1) + Term(P, p, k - 2, q2) +
                    Term(P, p, k - 3, q3);
    }
    for (; j < rowEnd; ++j) {
        if (j >= cols) return;
        const std::uint64_t q = Q[j];
        std::uint64_t* a = acc + j;
        const int kEnd = (p < cols - j) ? p : cols - j;
        for (int k = 0; k < kEnd; ++k) a[k] += P[k] * q;
    }
}

void RowsBaseline(std::uint64_t* acc, int cols, const Digit* P, int p, const Digit* Q,
                  int rowBegin, int rowEnd) {
    RowsBody(acc, cols, P, p, Q, rowBegin, rowEnd);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void
RowsAvx2(std::uint64_t* acc, int cols, const Digit* P, int p, const Digit* Q, int rowBegin,
         int rowEnd) {
    RowsBody(acc, cols, P, p, Q, rowBegin, rowEnd);
}
#endif

}  // namespace

void MulAddRows(std::uint64_t* acc, int cols, const Digit* P, int p, const Digit* Q,
                int rowBegin, int rowEnd) {
#if defined(__x86_64__)
    if (SimdInUse()) {
        RowsAvx2(acc, cols, P, p, Q, rowBegin, rowEnd);
        return;
    }
#endif
    RowsBaseline(acc, cols, P, p, Q, rowBegin, rowEnd);
}

std::uint64_t ResolveColumns(const std::uint64_t* acc, int cols, Digit* out) {
    std::uint64_t carry = 0;     // 0..3
    std::uint64_t a1Prev = 0;    // middle part of column k-1
    std::uint64_t a2Prev = 0;    // top part of column k-1
    std::uint64_t a2Prev2 = 0;   // top part of column k-2
    for (int k = 0; k < cols; ++k) {
        const std::uint64_t a = acc[k];
        const std::uint64_t hi = a / B;
        const std::uint64_t a0 = a - hi * B;
        const std::uint64_t a2 = hi / B;
        const std::uint64_t a1 = hi - a2 * B;
        std::uint64_t s = a0 + a1Prev + a2Prev2 + carry;
        carry = (s >= B) + (s >= 2 * B) + (s >= 3 * B);
        out[k] = static_cast<Digit>(s - carry * B);
        a2Prev2 = a2Prev;
        a2Prev = a2;
        a1Prev = a1;
    }
    // Above the top column: a1 of the top column and a2 of the two top columns.
    return carry + a1Prev + a2Prev2 + a2Prev * B;
}

}  // namespace kernels
