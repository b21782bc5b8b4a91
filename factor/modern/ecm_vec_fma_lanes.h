// The lane algorithm of the eight-curve residues where the processor has
// AVX2 and fused multiply-adds of doubles but no 52-bit integer multiply-adds:
// the same residues as ecm_vec_lanes.h (L limbs of 52 bits, limb-major,
// limb j of lane l at w[8j + l], kept in [0, 2N) with 4N < R = 2^(52L)),
// and the same Montgomery product (ab + mN)/R, formed as the product in 2L
// accumulators and then the reduction row by row (as ecm_vec_lanes.h's
// square), with each 52 x 52-bit limb product split into two halves by two
// fused multiply-adds of doubles.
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
// either sign, are below 2^60 in size (see Reduce), so the difference is
// exact. The final carries are arithmetic shifts of signed values by 52.
//
// The Montgomery factor of a round, m = t_0 (-1/N) mod 2^52, lies on the
// chain from one round to the next, so it takes the shortest way: x = t_0
// mod 2^52 (the low bits of the two's complement), split as x_0 + 2^32 x_1,
// and with -1/N = v_0 + 2^32 v_1 the three 32 x 32-bit products of the
// integer unit: m = x_0 v_0 + 2^32 (x_1 v_0 + x_0 v_1) mod 2^52 (the term
// x_1 v_1 is a multiple of 2^64). m below 2^52 keeps the value (ab + mN)/R
// in [0, 2N) as in the integer form. The round's carry, t_0 / 2^52 of a
// multiple of 2^52 of either sign, is likewise taken as the logical shift
// of t_0 + 2^63 (whose 2^63 joins the constants taken off t_0, and whose
// 2^11 after the shift joins those of t_1), which spares AVX2 the
// arithmetic shift it lacks.
//
// The functions are templates over V: V::T eight 64-bit integer lanes with
// the integer operations of ecm_vec_lanes.h (whose sums and differences
// serve here unchanged), and V::D eight doubles with Fma(a, b, c) = ab + c,
// Fms(a, b, c) = ab - c (each rounded once), AddD, SubD, BroadcastD, Bits
// (a double's pattern as an integer), FromBits, Or on the integer lanes,
// Mul32 (the product of the low 32 bits of each lane, vpmuludq) and the
// shifts by 32. The AVX2 V runs two 256-bit registers of four lanes per value; the
// plain C++ one runs std::fma on each lane, the same operations rounded the
// same way, so its results equal the instructions' bit for bit.
#ifndef VEXOLAN_FACTOR_MODERN_ECM_VEC_FMA_LANES_H
#define VEXOLAN_FACTOR_MODERN_ECM_VEC_FMA_LANES_H

namespace modern {
namespace fma_lanes {

using Word = unsigned long long;

// The small steps are inlined whatever the compiler's budget for the large
// kernels says: a call in the middle of a row costs more than the step.
#define VEXOLAN_LANE_STEP inline __attribute__((always_inline))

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
VEXOLAN_LANE_STEP typename V::D ToDouble(const typename V::T& x) {
    return V::SubD(V::FromBits(V::Or(x, V::Broadcast(kTwo52Bits))), V::BroadcastD(kTwo52));
}

// acc_low += bits(l + M), acc_high += bits(h), for ab = 2^52 hi + l.
template <class V>
VEXOLAN_LANE_STEP void AddProduct(typename V::T& acc_low, typename V::T& acc_high, const typename V::D& a,
                       const typename V::D& b) {
    const typename V::D c = V::BroadcastD(kTwo104);
    const typename V::D h = V::Fma(a, b, c);
    const typename V::D l = V::Fms(a, b, V::SubD(h, c));
    acc_low = V::Add(acc_low, V::Bits(V::AddD(l, V::BroadcastD(kLowShift))));
    acc_high = V::Add(acc_high, V::Bits(h));
}

// x (-1/N) mod 2^52 as a double, for x below 2^52; inverse holds -1/N
// mod 2^52, inverse_high the same shifted down by 32.
template <class V>
VEXOLAN_LANE_STEP typename V::D MontgomeryFactor(const typename V::T& x, const typename V::T& inverse,
                                      const typename V::T& inverse_high) {
    const typename V::T cross = V::Add(V::Mul32(V::Shr32(x), inverse), V::Mul32(x, inverse_high));
    return ToDouble<V>(V::And52(V::Add(V::Mul32(x, inverse), V::Shl32(cross))));
}

constexpr Word kCarryBias = Word{1} << 63;   // taken off before a carry's shift
constexpr Word kCarryShifted = Word{1} << 11;   // 2^63 after the shift by 52

// t_next += t / 2^52 for the true value of t (a multiple of 2^52 below
// 2^62 in size), t having taken the constants `bias`; the constants of
// t_next grow by kCarryShifted.
template <class V>
VEXOLAN_LANE_STEP void Carry(typename V::T& t_next, Word& bias_next, const typename V::T& t, Word bias) {
    t_next = V::Add(t_next, V::Shr52(V::Sub(t, V::Broadcast(bias + kCarryBias))));
    bias_next += kCarryShifted;
}

// The value of an accumulator: its sum less the constants it took.
template <class V>
VEXOLAN_LANE_STEP typename V::T Value(const typename V::T& acc, Word bias) {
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

// The reduction of a double-length value held in 2L accumulators (with
// their constants), row by row:
//     m = t_i (-1/N) mod 2^52,  t_(i+j) += lo(n_j m),  t_(i+j+1) += hi(n_j m),
//     t_(i+1) += t_i / 2^52,
// and t_L .. t_(2L-1), carried, is the result, (x + mN)/R for the value x.
// For x < 4N^2 < NR it is below 2N. An accumulator takes at most 2L terms of
// the product (the square's doubled cross terms count twice) and 2L of the
// reduction, each below 2^52 in size: below 2^60 for L <= 40.
template <class V, int L>
inline void Reduce(Word* r, typename V::T* t, Word* bias, const Word* n, Word neg_inverse) {
    using T = typename V::T;
    using D = typename V::D;
    const T inverse = V::Broadcast(neg_inverse), inverse_high = V::Broadcast(neg_inverse >> 32);
    D nd[L];   // N's limbs as doubles in every lane, converted once
    for (int j = 0; j < L; ++j) nd[j] = ToDouble<V>(V::Broadcast(n[j]));
    for (int i = 0; i < L; ++i) {
        const D m = MontgomeryFactor<V>(V::And52(Value<V>(t[i], bias[i])), inverse, inverse_high);
        for (int j = 0; j < L; ++j) {
            AddProduct<V>(t[i + j], t[i + j + 1], nd[j], m);
            bias[i + j] += kLowBias;
            bias[i + j + 1] += kHighBias;
        }
        Carry<V>(t[i + 1], bias[i + 1], t[i], bias[i]);
    }
    for (int j = L; j < 2 * L; ++j) t[j] = Value<V>(t[j], bias[j]);
    CarryAndStore<V>(r, t + L, L);
}

// The product: every a_i b_j into the 2L accumulators at once (no chain
// between them), then the reduction. The word-by-word form, reducing after
// each row, has one chain through all 2L rounds and was slower here.
template <class V, int L>
inline void MontMul(Word* r, const Word* a, const Word* b, const Word* n, Word neg_inverse) {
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
    for (int i = 0; i < L; ++i) {
        const D bi = ToDouble<V>(V::Load(b + 8 * i));
        for (int j = 0; j < L; ++j) {
            AddProduct<V>(t[i + j], t[i + j + 1], ad[j], bi);
            bias[i + j] += kLowBias;
            bias[i + j + 1] += kHighBias;
        }
    }
    Reduce<V, L>(r, t, bias, n, neg_inverse);
}

// The square: each cross product a_i a_j (i < j) once, the sums doubled
// (with their constants), the squares a_i^2, then the reduction.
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
    Reduce<V, L>(r, t, bias, n, neg_inverse);
}

}  // namespace fma_lanes
}  // namespace modern

#undef VEXOLAN_LANE_STEP

#endif
