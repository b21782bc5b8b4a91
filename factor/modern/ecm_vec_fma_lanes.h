// The lane algorithm of the eight-curve residues where the processor has
// AVX2 and fused multiply-adds of doubles but no 52-bit integer multiply-adds:
// the same residues as ecm_vec_lanes.h (L limbs of 52 bits, limb-major,
// limb j of lane l at w[8j + l], kept in [0, 2N) with 4N < R = 2^(52L)),
// and the same word-by-word Montgomery product, with each 52 x 52-bit limb
// product split into two halves by two fused multiply-adds of doubles.
//
// The split. Limbs a, b below 2^52 are exact doubles, and so is any double
// that is an integer multiple of 2^52 below 2^105. With C = 2^104:
//     h  = fma(a, b, C)       = C + 2^52 round(ab / 2^52)   (ab < 2^104 - 2^53,
//                                so h stays in [2^104, 2^105), whose spacing
//                                is 2^52: one rounding, to the nearest)
//     h' = h - C              exact: 2^52 hi, hi = round(ab / 2^52) < 2^52
//     l  = fma(a, b, -h')     exact: ab - 2^52 hi, an integer in [-2^51, 2^51]
// so ab = 2^52 hi + l with a signed low half. The halves become integers
// through their bit patterns: in [2^104, 2^105) consecutive doubles have
// consecutive patterns, so bits(h) = bits(C) + hi; and l + M with
// M = 1.5 * 2^52 lies in [2^52, 2^53), where the spacing is 1, so
// bits(l + M) = bits(M) + l.
//
// The accumulators are 64-bit integers that take bits(h) and bits(l + M) as
// they come; the sum of the constants bits(C) and bits(M) that came with
// them is known (it depends only on the limb count and the position, so the
// compiler folds it), and is taken off where an accumulator's value is read:
// the low limb of each round, for the Montgomery factor and the carry, and
// every limb at the end. The sums wrap modulo 2^64, and the true values, of
// either sign, are below 2^60 in size (at most four terms below 2^52 in
// magnitude per limb per round over at most 40 rounds, as in the integer
// form), so the difference is exact. A carry is the arithmetic shift of a
// signed value by 52.
//
// The Montgomery factor of a round, m = t_0 (-1/N) mod 2^52, comes from the
// same split: x = t_0 mod 2^52 (the low bits of the two's complement), then
// the low half l of x (-1/N) taken modulo 2^52 (l, plus 2^52 where l < 0).
// m below 2^52 keeps the value (ab + mN)/R in [0, 2N) as in the integer form.
//
// The functions are templates over V: V::T eight 64-bit integer lanes with
// the integer operations of ecm_vec_lanes.h (whose sums and differences
// serve here unchanged), and V::D eight doubles with Fma(a, b, c) = ab + c,
// Fms(a, b, c) = ab - c (each rounded once), AddD, SubD, BroadcastD, Bits
// (a double's pattern as an integer), FromBits, and Or/And on the integer
// lanes. The AVX2 V runs two 256-bit registers of four lanes per value; the
// plain C++ one runs std::fma on each lane, the same operations rounded the
// same way, so its results equal the instructions' bit for bit.
#ifndef VEXOLAN_FACTOR_MODERN_ECM_VEC_FMA_LANES_H
#define VEXOLAN_FACTOR_MODERN_ECM_VEC_FMA_LANES_H

namespace modern {
namespace fma_lanes {

using Word = unsigned long long;

constexpr Word kHighBias = 0x4670000000000000ull;   // bits of 2^104
constexpr Word kLowBias = 0x4338000000000000ull;    // bits of 1.5 * 2^52
constexpr Word kTwo52Bits = 0x4330000000000000ull;  // bits of 2^52
constexpr double kTwo104 = 20282409603651670423947251286016.0;
constexpr double kLowShift = 6755399441055744.0;    // 1.5 * 2^52
constexpr double kTwo52 = 4503599627370496.0;
constexpr Word kMask52 = (Word{1} << 52) - 1;

// An integer below 2^52 as a double: its bits under the exponent of 2^52,
// less 2^52.
template <class V>
inline typename V::D ToDouble(const typename V::T& x) {
    return V::SubD(V::FromBits(V::Or(x, V::Broadcast(kTwo52Bits))), V::BroadcastD(kTwo52));
}

// acc_low += bits(l + M), acc_high += bits(h), for ab = 2^52 hi + l.
template <class V>
inline void AddProduct(typename V::T& acc_low, typename V::T& acc_high, const typename V::D& a,
                       const typename V::D& b) {
    const typename V::D c = V::BroadcastD(kTwo104);
    const typename V::D h = V::Fma(a, b, c);
    const typename V::D l = V::Fms(a, b, V::SubD(h, c));
    acc_low = V::Add(acc_low, V::Bits(V::AddD(l, V::BroadcastD(kLowShift))));
    acc_high = V::Add(acc_high, V::Bits(h));
}

// x (-1/N) mod 2^52 as a double, for x below 2^52.
template <class V>
inline typename V::D MontgomeryFactor(const typename V::T& x, const typename V::D& inverse) {
    const typename V::D xd = ToDouble<V>(x);
    const typename V::D c = V::BroadcastD(kTwo104);
    const typename V::D h = V::Fma(xd, inverse, c);
    const typename V::D l = V::Fms(xd, inverse, V::SubD(h, c));
    return V::AddD(l, V::NegativeToTwo52(l));
}

// The value of an accumulator: its sum less the constants it took.
template <class V>
inline typename V::T Value(const typename V::T& acc, Word bias) {
    return V::Sub(acc, V::Broadcast(bias));
}

// t_0 .. t_(count-1), true values (either sign), carried into limbs below
// 2^52 except the last; stored from r.
template <class V>
inline void CarryAndStore(Word* r, typename V::T* t, int count) {
    for (int j = 0; j + 1 < count; ++j) {
        t[j + 1] = V::Add(t[j + 1], V::Sra52(t[j]));
        V::Store(r + 8 * j, V::And52(t[j]));
    }
    V::Store(r + 8 * (count - 1), t[count - 1]);
}

template <class V, int L>
inline void MontMul(Word* r, const Word* a, const Word* b, const Word* n, Word neg_inverse) {
    using T = typename V::T;
    using D = typename V::D;
    D ad[L], nd[L];
    T t[L + 1];
    Word bias[L + 1];
    for (int j = 0; j < L; ++j) {
        ad[j] = ToDouble<V>(V::Load(a + 8 * j));
        nd[j] = V::BroadcastD(static_cast<double>(n[j]));
        t[j] = V::Zero();
        bias[j] = 0;
    }
    t[L] = V::Zero();
    bias[L] = 0;
    const D inverse = V::BroadcastD(static_cast<double>(neg_inverse));
    for (int i = 0; i < L; ++i) {
        const D bi = ToDouble<V>(V::Load(b + 8 * i));
        for (int j = 0; j < L; ++j) AddProduct<V>(t[j], t[j + 1], ad[j], bi);
        const D m = MontgomeryFactor<V>(V::And52(Value<V>(t[0], bias[0] + kLowBias)), inverse);
        for (int j = 0; j < L; ++j) AddProduct<V>(t[j], t[j + 1], nd[j], m);
        for (int j = 0; j < L; ++j) {
            bias[j] += 2 * kLowBias;
            bias[j + 1] += 2 * kHighBias;
        }
        t[1] = V::Add(t[1], V::Sra52(Value<V>(t[0], bias[0])));
        for (int j = 0; j < L; ++j) {
            t[j] = t[j + 1];
            bias[j] = bias[j + 1];
        }
        t[L] = V::Zero();
        bias[L] = 0;
    }
    for (int j = 0; j < L; ++j) t[j] = Value<V>(t[j], bias[j]);
    CarryAndStore<V>(r, t, L);
}

// The square: each cross product a_i a_j (i < j) once, the sums doubled
// (with their constants), the squares a_i^2, then the reduction row by row
// on the 2L accumulators as in ecm_vec_lanes.h's MontSqr.
template <class V, int L>
inline void MontSqr(Word* r, const Word* a, const Word* n, Word neg_inverse) {
    using T = typename V::T;
    using D = typename V::D;
    D ad[L];
    T t[2 * L];
    Word bias[2 * L];
    for (int j = 0; j < L; ++j) ad[j] = ToDouble<V>(V::Load(a + 8 * j));
    for (int k = 0; k < 2 * L; ++k) {
        t[k] = V::Zero();
        bias[k] = 0;
    }
    for (int i = 0; i < L; ++i)
        for (int j = i + 1; j < L; ++j) {
            AddProduct<V>(t[i + j], t[i + j + 1], ad[i], ad[j]);
            bias[i + j] += kLowBias;
            bias[i + j + 1] += kHighBias;
        }
    for (int k = 0; k < 2 * L; ++k) {
        t[k] = V::Add(t[k], t[k]);
        bias[k] += bias[k];
    }
    for (int i = 0; i < L; ++i) {
        AddProduct<V>(t[2 * i], t[2 * i + 1], ad[i], ad[i]);
        bias[2 * i] += kLowBias;
        bias[2 * i + 1] += kHighBias;
    }
    const D inverse = V::BroadcastD(static_cast<double>(neg_inverse));
    for (int i = 0; i < L; ++i) {
        const D m = MontgomeryFactor<V>(V::And52(Value<V>(t[i], bias[i])), inverse);
        for (int j = 0; j < L; ++j) {
            AddProduct<V>(t[i + j], t[i + j + 1], V::BroadcastD(static_cast<double>(n[j])), m);
            bias[i + j] += kLowBias;
            bias[i + j + 1] += kHighBias;
        }
        t[i + 1] = V::Add(t[i + 1], V::Sra52(Value<V>(t[i], bias[i])));
    }
    for (int j = L; j < 2 * L; ++j) t[j] = Value<V>(t[j], bias[j]);
    CarryAndStore<V>(r, t + L, L);
}

}  // namespace fma_lanes
}  // namespace modern

#endif
