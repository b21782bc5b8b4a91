// The lane algorithm of the eight-curve residues where the processor has
// AVX2 and fused multiply-adds of doubles but no 52-bit integer multiply-adds:
// the same residues as ecm_vec_lanes.h (L limbs of 52 bits, limb-major,
// limb j of lane l at w[8j + l], kept in [0, 2N) with 4N < R = 2^(52L)),
// the same Montgomery product (ab + mN)/R, with each 52 x 52-bit limb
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
// The order: column by column (product scanning), so that only two
// accumulators per value are live, column k and column k + 1, and AVX2's
// sixteen registers hold them. Column k takes the low halves of a_i b_j
// with i + j = k and the high halves of those with i + j = k - 1, the same
// of n_j m_i, and the carry of column k - 1. For k < L the column then
// fixes m_k = t_k (-1/N) mod 2^52, adds n_0 m_k, and is a multiple of 2^52;
// for k >= L it is limb k - L of the result. With m = sum m_k 2^(52k) the
// value is (ab + mN)/R < (2N)^2/R + N < 2N, as 4N < R.
//
// The accumulators are 64-bit integers that take bits(h) and bits(l + M) as
// they come; the sum of the constants bits(C) and bits(M) that came with
// them is counted beside (a scalar per column, which the compiler folds
// where it unrolls) and taken off where a column's value is read. The sums
// wrap modulo 2^64, and the true values, of either sign, are below 2^60 in
// size (a column takes at most 2L terms of the product, the square's
// doubled cross terms counted twice, and 2L of the reduction, each below
// 2^52 in size, and a small carry; L <= 40), so the difference is exact.
//
// The Montgomery factor of a column lies on the chain from one column to
// the next, so it takes the shortest way: x = t_k mod 2^52 (the low bits of
// the two's complement), split as x_0 + 2^32 x_1, and with -1/N = v_0 +
// 2^32 v_1 the three 32 x 32-bit products of the integer unit: m = x_0 v_0
// + 2^32 (x_1 v_0 + x_0 v_1) mod 2^52 (the term x_1 v_1 is a multiple of
// 2^64). A column's carry, floor(t / 2^52) of a value of either sign, is
// the logical shift of t + 2^63 (whose 2^63 joins the constants taken off
// t, and whose 2^11 after the shift joins those of the next column), which
// spares AVX2 the arithmetic shift it lacks.
//
// The functions are templates over V: V::T eight 64-bit integer lanes with
// the integer operations of ecm_vec_lanes.h (whose sums and differences
// serve here unchanged), and V::D eight doubles with Fma(a, b, c) = ab + c,
// Fms(a, b, c) = ab - c (each rounded once), AddD, SubD, BroadcastD, Bits
// (a double's pattern as an integer), FromBits, Or on the integer lanes,
// Mul32 (the product of the low 32 bits of each lane, vpmuludq) and the
// shifts by 32. The AVX2 V runs two 256-bit registers of four lanes per
// value; the plain C++ one runs std::fma on each lane, the same operations
// rounded the same way, so its results equal the instructions' bit for bit.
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

// t_next += floor(t / 2^52) for the true value of t (below 2^62 in size),
// t having taken the constants `bias`; the constants of t_next grow by
// kCarryShifted.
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

// Two columns in progress, k and k + 1, with their constants.
template <class V>
struct Columns {
    typename V::T now, next;
    Word now_bias = 0, next_bias = 0;

    __attribute__((always_inline)) void Add(const typename V::D& a, const typename V::D& b) {
        AddProduct<V>(now, next, a, b);
        now_bias += kLowBias;
        next_bias += kHighBias;
    }
    // On to the next column; the carry of this one is taken along.
    __attribute__((always_inline)) void Shift() {
        Carry<V>(next, next_bias, now, now_bias);
        now = next;
        now_bias = next_bias;
        next = V::Zero();
        next_bias = 0;
    }
};

// The reduction's part of column k (the products a_i b_j, or the square's,
// already in it): the n_j m_i of the earlier factors, then for k < L the
// factor m_k and n_0 m_k, else the result's limb k - L; then on to column
// k + 1. nd: the limbs of N as doubles; md: the factors so far.
template <class V, int L>
VEXOLAN_LANE_STEP void FinishColumn(Word* r, Columns<V>& c, int k, const double* nd, typename V::D* md,
                         const typename V::T& inverse, const typename V::T& inverse_high) {
    const int first = k - L + 1 > 0 ? k - L + 1 : 0;
    const int last = k - 1 < L - 1 ? k - 1 : L - 1;
    for (int i = first; i <= last; ++i) c.Add(md[i], V::BroadcastD(nd[k - i]));
    if (k < L) {
        md[k] = MontgomeryFactor<V>(V::And52(Value<V>(c.now, c.now_bias)), inverse, inverse_high);
        c.Add(md[k], V::BroadcastD(nd[0]));
    } else if (k + 1 < 2 * L) {
        V::Store(r + 8 * (k - L), V::And52(Value<V>(c.now, c.now_bias)));
    } else {
        V::Store(r + 8 * (k - L), Value<V>(c.now, c.now_bias));   // the top limb, below 2^51
    }
    c.Shift();
}

template <int L>
inline void LimbsAsDoubles(double* nd, const Word* n) {
    for (int j = 0; j < L; ++j) nd[j] = static_cast<double>(static_cast<long long>(n[j]));   // below 2^52
}

template <class V, int L>
inline void MontMul(Word* r, const Word* a, const Word* b, const Word* n, Word neg_inverse) {
    using D = typename V::D;
    // One spare element each: GCC's bounds warnings cannot see that the
    // column loops stay below L.
    D ad[L + 1], bd[L + 1], md[L + 1];
    double nd[L + 1];
    ad[L] = bd[L] = md[L] = V::BroadcastD(0);
    nd[L] = 0;
    for (int j = 0; j < L; ++j) {
        ad[j] = ToDouble<V>(V::Load(a + 8 * j));
        bd[j] = ToDouble<V>(V::Load(b + 8 * j));
    }
    LimbsAsDoubles<L>(nd, n);
    const typename V::T inverse = V::Broadcast(neg_inverse), inverse_high = V::Broadcast(neg_inverse >> 32);
    Columns<V> c{V::Zero(), V::Zero()};
    for (int k = 0; k < 2 * L; ++k) {
        const int first = k - L + 1 > 0 ? k - L + 1 : 0;
        const int last = k < L - 1 ? k : L - 1;
        for (int i = first; i <= last; ++i) c.Add(ad[i], bd[k - i]);
        FinishColumn<V, L>(r, c, k, nd, md, inverse, inverse_high);
    }
}

// The square: the cross products a_i a_j (i < j) of a column once, in an
// accumulator pair of their own that is doubled (with its constants) as the
// column is taken in, then the column's square a_(k/2)^2.
template <class V, int L>
inline void MontSqr(Word* r, const Word* a, const Word* n, Word neg_inverse) {
    using D = typename V::D;
    D ad[L + 1], md[L + 1];   // one spare each, as in MontMul
    double nd[L + 1];
    ad[L] = md[L] = V::BroadcastD(0);
    nd[L] = 0;
    for (int j = 0; j < L; ++j) ad[j] = ToDouble<V>(V::Load(a + 8 * j));
    LimbsAsDoubles<L>(nd, n);
    const typename V::T inverse = V::Broadcast(neg_inverse), inverse_high = V::Broadcast(neg_inverse >> 32);
    Columns<V> c{V::Zero(), V::Zero()};
    Columns<V> cross{V::Zero(), V::Zero()};
    for (int k = 0; k < 2 * L; ++k) {
        const int first = k - L + 1 > 0 ? k - L + 1 : 0;
        for (int i = first; 2 * i < k; ++i) cross.Add(ad[i], ad[k - i]);
        c.now = V::Add(c.now, V::Add(cross.now, cross.now));
        c.now_bias += 2 * cross.now_bias;
        cross.now = cross.next;
        cross.now_bias = cross.next_bias;
        cross.next = V::Zero();
        cross.next_bias = 0;
        if (k % 2 == 0) c.Add(ad[k / 2], ad[k / 2]);
        FinishColumn<V, L>(r, c, k, nd, md, inverse, inverse_high);
    }
}

}  // namespace fma_lanes
}  // namespace modern

#undef VEXOLAN_LANE_STEP

#endif
