// Montgomery products and squares of short moduli with the length fixed at
// compile time, in two forms:
//
//   plain  portable C++ on unsigned __int128: the product by coarsely
//          integrated operand scanning (each round adds a b_i, then m N with
//          m = t_0 (-1/N), and shifts down one limb), the square by separated
//          operand scanning (each cross product a_i a_j, i < j, once, the sum
//          doubled, the squares a_i^2 added, then k rows of reduction);
//   adx    straight-line mulx/adcx/adox code (montgomery_adx*.inc, written
//          by tools/mont_adx.py) on the separated form for both: each row of the
//          product, the square's cross products and the reduction runs two
//          carry chains side by side, and the square needs k(k-1)/2 products
//          of limbs for its cross terms instead of k^2.
//
// Both give the same r := a b / 2^(64k) mod N, fully reduced, for a, b < N,
// N odd with n[k-1] != 0 and inv = -1/N mod 2^64; r may be a or b. The bound:
// a b + m N < N^2 + 2^(64k) N < 2^(64k) 2N, so after the division by 2^(64k)
// one conditional subtraction of N finishes.
//
// The adx form needs BMI2 and ADX: ScalarMontAdx() says whether it is the
// one in use (the processor has both, VEXOLAN_NO_SIMD is not set, and tests
// may switch it through UseAdx in limbs.h, the same switch as the
// multiply-accumulate loops). The kernels to kShortScalarMontLimbs are
// inline templates here, so a context with the length fixed at compile time
// inlines them; MontN takes them through ScalarMontKernelsFor(k) at run
// time, the adx ones to kMaxScalarMontLimbs and the plain ones to
// kMaxPlainMontLimbs (above, the straight-line code outgrows what it saves:
// the general product of montgomery.h is as fast).
//
// Measured on Zen 5 (bench_montscalar), ns per product / square: at 13 limbs
// adx 165 / 138 against the 52-bit lanes' 246, at 20 363 / 300 against 492,
// at 22 to 24 even; plain from nine limbs slower than the general product.
#pragma once
#include <cstddef>

#include "factor/modern/limbs.h"

namespace modern {

// Lengths of the inline adx templates (MontMulAdx<K>, MontSqrAdx<K>), of
// the adx table and of the plain table.
constexpr std::size_t kShortScalarMontLimbs = 8;
constexpr std::size_t kMaxScalarMontLimbs = 21;
constexpr std::size_t kMaxPlainMontLimbs = 8;

// Is the mulx/adcx/adox form the one in use (the choice of AdxInUse()).
inline bool ScalarMontAdx() { return AdxInUse(); }

template <std::size_t K>
void MontMulPlain(Limb* r, const Limb* a, const Limb* b, const Limb* n, Limb inv) {
    Limb t[K + 2] = {};
    for (std::size_t i = 0; i < K; ++i) {
        Limb carry = 0;
        for (std::size_t j = 0; j < K; ++j) {
            const DLimb p = static_cast<DLimb>(a[j]) * b[i] + t[j] + carry;
            t[j] = static_cast<Limb>(p);
            carry = static_cast<Limb>(p >> 64);
        }
        DLimb s = static_cast<DLimb>(t[K]) + carry;
        t[K] = static_cast<Limb>(s);
        t[K + 1] = static_cast<Limb>(s >> 64);
        const Limb m = t[0] * inv;
        DLimb p = static_cast<DLimb>(m) * n[0] + t[0];
        carry = static_cast<Limb>(p >> 64);
        for (std::size_t j = 1; j < K; ++j) {
            p = static_cast<DLimb>(m) * n[j] + t[j] + carry;
            t[j - 1] = static_cast<Limb>(p);
            carry = static_cast<Limb>(p >> 64);
        }
        s = static_cast<DLimb>(t[K]) + carry;
        t[K - 1] = static_cast<Limb>(s);
        t[K] = t[K + 1] + static_cast<Limb>(s >> 64);
    }
    // t - N, kept when it did not go below zero (t >= N).
    Limb d[K];
    Limb borrow = 0;
    for (std::size_t j = 0; j < K; ++j) {
        const DLimb diff = static_cast<DLimb>(t[j]) - n[j] - borrow;
        d[j] = static_cast<Limb>(diff);
        borrow = static_cast<Limb>(diff >> 64) & 1;
    }
    const bool keepDifference = t[K] != 0 || borrow == 0;
    for (std::size_t j = 0; j < K; ++j) r[j] = keepDifference ? d[j] : t[j];
}

// r := (t[K..2K) + top 2^(64K)) mod N for a value below 2N, by one
// conditional subtraction.
template <std::size_t K>
void FinishBelow2N(Limb* r, const Limb* high, Limb top, const Limb* n) {
    Limb d[K];
    Limb borrow = 0;
    for (std::size_t j = 0; j < K; ++j) {
        const DLimb diff = static_cast<DLimb>(high[j]) - n[j] - borrow;
        d[j] = static_cast<Limb>(diff);
        borrow = static_cast<Limb>(diff >> 64) & 1;
    }
    const bool keepDifference = top != 0 || borrow == 0;
    for (std::size_t j = 0; j < K; ++j) r[j] = keepDifference ? d[j] : high[j];
}

template <std::size_t K>
void MontSqrPlain(Limb* r, const Limb* a, const Limb* n, Limb inv) {
    Limb t[2 * K + 1] = {};
    for (std::size_t i = 0; i < K; ++i) {
        Limb carry = 0;
        for (std::size_t j = i + 1; j < K; ++j) {
            const DLimb s = static_cast<DLimb>(a[i]) * a[j] + t[i + j] + carry;
            t[i + j] = static_cast<Limb>(s);
            carry = static_cast<Limb>(s >> 64);
        }
        t[i + K] = carry;
    }
    for (std::size_t k = 2 * K; k-- > 1;) t[k] = (t[k] << 1) | (t[k - 1] >> 63);
    t[0] <<= 1;
    Limb carry = 0;
    for (std::size_t i = 0; i < K; ++i) {
        const DLimb square = static_cast<DLimb>(a[i]) * a[i];
        DLimb s = static_cast<DLimb>(t[2 * i]) + static_cast<Limb>(square) + carry;
        t[2 * i] = static_cast<Limb>(s);
        s = static_cast<DLimb>(t[2 * i + 1]) + static_cast<Limb>(square >> 64) + static_cast<Limb>(s >> 64);
        t[2 * i + 1] = static_cast<Limb>(s);
        carry = static_cast<Limb>(s >> 64);
    }
    // Row i's carry belongs at limb i + K; kept in the cleared limb i and
    // added to the top half with the others at the end.
    for (std::size_t i = 0; i < K; ++i) {
        const Limb m = t[i] * inv;
        Limb c = 0;
        for (std::size_t j = 0; j < K; ++j) {
            const DLimb s = static_cast<DLimb>(m) * n[j] + t[i + j] + c;
            t[i + j] = static_cast<Limb>(s);
            c = static_cast<Limb>(s >> 64);
        }
        t[i] = c;
    }
    Limb high[K];
    Limb top = 0;
    for (std::size_t j = 0; j < K; ++j) {
        const DLimb s = static_cast<DLimb>(t[K + j]) + t[j] + top;
        high[j] = static_cast<Limb>(s);
        top = static_cast<Limb>(s >> 64);
    }
    FinishBelow2N<K>(r, high, top, n);
}

// The end of an adx kernel: t[0..K) holds the reduction rows' carries (row
// i's at limb i + K), t[K..2K) the top half.
template <std::size_t K>
void FinishAdx(Limb* r, const Limb* t, const Limb* n) {
    Limb high[K];
    Limb top = 0;
    for (std::size_t j = 0; j < K; ++j) {
        const DLimb s = static_cast<DLimb>(t[K + j]) + t[j] + top;
        high[j] = static_cast<Limb>(s);
        top = static_cast<Limb>(s >> 64);
    }
    FinishBelow2N<K>(r, high, top, n);
}

#if defined(__x86_64__)
template <std::size_t K>
void MontMulAdx(Limb* r, const Limb* a, const Limb* b, const Limb* n, Limb inv);
template <std::size_t K>
void MontSqrAdx(Limb* r, const Limb* a, const Limb* n, Limb inv);
#include "factor/modern/montgomery_adx.inc"
#endif

// The form in use, for a length fixed at compile time (1 to
// kShortScalarMontLimbs for the adx form).
template <std::size_t K>
inline void MontMulFixed(Limb* r, const Limb* a, const Limb* b, const Limb* n, Limb inv) {
#if defined(__x86_64__)
    if (ScalarMontAdx()) return MontMulAdx<K>(r, a, b, n, inv);
#endif
    MontMulPlain<K>(r, a, b, n, inv);
}
// The square: the dedicated one where it pays (adx from two limbs, plain
// from kPlainSqrFromLimbs), else the product a a. Measured on Zen 5
// (bench_montscalar): below nine limbs the plain square's doubling pass and
// separate reduction cost more than the k(k-1)/2 limb products they save.
constexpr std::size_t kPlainSqrFromLimbs = 9;
template <std::size_t K>
inline void MontSqrFixed(Limb* r, const Limb* a, const Limb* n, Limb inv) {
#if defined(__x86_64__)
    if (ScalarMontAdx()) {
        if constexpr (K == 1)
            return MontMulAdx<K>(r, a, a, n, inv);
        else
            return MontSqrAdx<K>(r, a, n, inv);
    }
#endif
    if constexpr (K < kPlainSqrFromLimbs)
        MontMulPlain<K>(r, a, a, n, inv);
    else
        MontSqrPlain<K>(r, a, n, inv);
}

// The kernels for k limbs at run time in the form asked for (adx falls back
// to plain where the processor lacks it); null for k = 0 and above the
// form's table (kMaxScalarMontLimbs, kMaxPlainMontLimbs).
using ScalarMontMul = void (*)(Limb* r, const Limb* a, const Limb* b, const Limb* n, Limb inv);
using ScalarMontSqr = void (*)(Limb* r, const Limb* a, const Limb* n, Limb inv);
struct ScalarMontKernels {
    ScalarMontMul mul = nullptr;
    ScalarMontSqr sqr = nullptr;
};
ScalarMontKernels ScalarMontKernelsFor(std::size_t k, bool adx);
inline ScalarMontKernels ScalarMontKernelsFor(std::size_t k) { return ScalarMontKernelsFor(k, ScalarMontAdx()); }

}  // namespace modern
