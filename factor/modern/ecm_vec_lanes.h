// The lane algorithm of the eight-curve residues: Montgomery products, sums
// and differences of eight numbers at once, one per 64-bit lane, all modulo
// the same N, in limbs of 52 bits.
//
// A residue of L limbs is stored limb-major: limb j of lane l at w[8j + l],
// so that limb j of all eight lanes is one 512-bit register. Every limb of an
// operand is below 2^52 (the multiply-adds read only those bits). The
// modulus satisfies 4N < R = 2^(52L), and residues are kept in [0, 2N)
// rather than [0, N): that spares the product its final subtraction.
//
// The product is the word-by-word Montgomery method with the reduction
// interleaved. With accumulators t_0 .. t_L of 64 bits, for each limb b_i:
//     t_j     += lo52(a_j b_i),   t_(j+1) += hi52(a_j b_i)      (all j)
//     m        = lo52(t_0 * (-1/N mod 2^52))
//     t_j     += lo52(n_j m),     t_(j+1) += hi52(n_j m)
//     t_1     += t_0 >> 52  (t_0 is now 0 mod 2^52),  shift t down one limb.
// The carries of the other limbs are left in their accumulators: each takes
// at most four terms below 2^52 per round, so after L <= 40 rounds it is
// below 161 * 2^52 < 2^60 and nothing is lost. One carry pass at the end
// brings every limb below 2^52. The value is (ab + mN)/R < (2N)^2/R + N <
// 2N, as 4N < R.
//
// A sum a + b (below 4N) and a difference a - b + 2N (in (0, 4N)) are formed
// limb by limb with a signed carry (arithmetic shift by 52), and 2N is taken
// off when that does not go negative, which gives [0, 2N) again.
//
// The functions are templates over V, the lane operations: V::T is eight
// 64-bit lanes, with MaddLo/MaddHi (vpmadd52luq/huq), Add, Sub, the shifts
// by 52 (logical and arithmetic), And52 (the low 52 bits) and
// IfNegative(sign, yes, no). The plain C++ V (platform/madd52.h) and the
// AVX-512 one run the same code; this header includes nothing so that a file
// may compile it for a wider instruction set.
#ifndef VEXOLAN_FACTOR_MODERN_ECM_VEC_LANES_H
#define VEXOLAN_FACTOR_MODERN_ECM_VEC_LANES_H

namespace modern {
namespace lanes {

using Word = unsigned long long;

template <class V, int L>
inline void MontMul(Word* r, const Word* a, const Word* b, const Word* n, Word neg_inverse) {
    using T = typename V::T;
    T av[L], nv[L], t[L + 1];
    for (int j = 0; j < L; ++j) {
        av[j] = V::Load(a + 8 * j);
        nv[j] = V::Broadcast(n[j]);
        t[j] = V::Zero();
    }
    t[L] = V::Zero();
    const T inverse = V::Broadcast(neg_inverse);
    for (int i = 0; i < L; ++i) {
        const T bi = V::Load(b + 8 * i);
        for (int j = 0; j < L; ++j) t[j] = V::MaddLo(t[j], av[j], bi);
        for (int j = 0; j < L; ++j) t[j + 1] = V::MaddHi(t[j + 1], av[j], bi);
        const T m = V::MaddLo(V::Zero(), t[0], inverse);
        for (int j = 0; j < L; ++j) t[j] = V::MaddLo(t[j], nv[j], m);
        for (int j = 0; j < L; ++j) t[j + 1] = V::MaddHi(t[j + 1], nv[j], m);
        t[1] = V::Add(t[1], V::Shr52(t[0]));
        for (int j = 0; j < L; ++j) t[j] = t[j + 1];
        t[L] = V::Zero();
    }
    for (int j = 0; j + 1 < L; ++j) {
        t[j + 1] = V::Add(t[j + 1], V::Shr52(t[j]));
        V::Store(r + 8 * j, V::And52(t[j]));
    }
    V::Store(r + 8 * (L - 1), t[L - 1]);
}

// The square: the product first (each cross product a_i a_j, i < j, once,
// the sum doubled, then the squares a_i^2), then the reduction row by row on
// the 2L accumulators:
//     m = lo52(t_i * (-1/N mod 2^52)),  t_(i+j) += lo52(n_j m),
//     t_(i+j+1) += hi52(n_j m),  t_(i+1) += t_i >> 52,
// and t_L .. t_(2L-1), carried, is the result. a^2 < 4N^2 < NR, so as for
// the product the value is (a^2 + mN)/R < 2N. An accumulator takes at most
// 2L cross terms (doubled), two squares and 2L reduction terms below 2^52:
// below 2^60 for L <= 40. About a fifth fewer multiply-adds than MontMul.
template <class V, int L>
inline void MontSqr(Word* r, const Word* a, const Word* n, Word neg_inverse) {
    using T = typename V::T;
    T av[L], t[2 * L];
    for (int j = 0; j < L; ++j) av[j] = V::Load(a + 8 * j);
    for (int k = 0; k < 2 * L; ++k) t[k] = V::Zero();
    for (int i = 0; i < L; ++i)
        for (int j = i + 1; j < L; ++j) {
            t[i + j] = V::MaddLo(t[i + j], av[i], av[j]);
            t[i + j + 1] = V::MaddHi(t[i + j + 1], av[i], av[j]);
        }
    for (int k = 0; k < 2 * L; ++k) t[k] = V::Add(t[k], t[k]);
    for (int i = 0; i < L; ++i) {
        t[2 * i] = V::MaddLo(t[2 * i], av[i], av[i]);
        t[2 * i + 1] = V::MaddHi(t[2 * i + 1], av[i], av[i]);
    }
    const T inverse = V::Broadcast(neg_inverse);
    for (int i = 0; i < L; ++i) {
        const T m = V::MaddLo(V::Zero(), t[i], inverse);
        for (int j = 0; j < L; ++j) {
            const T nj = V::Broadcast(n[j]);
            t[i + j] = V::MaddLo(t[i + j], nj, m);
            t[i + j + 1] = V::MaddHi(t[i + j + 1], nj, m);
        }
        t[i + 1] = V::Add(t[i + 1], V::Shr52(t[i]));
    }
    for (int j = L; j + 1 < 2 * L; ++j) {
        t[j + 1] = V::Add(t[j + 1], V::Shr52(t[j]));
        V::Store(r + 8 * (j - L), V::And52(t[j]));
    }
    V::Store(r + 8 * (L - 1), t[2 * L - 1]);
}

// r := s - 2N when that is not negative, else s; s is in limbs below 2^52.
template <class V, int L>
inline void TakeTwoN(Word* r, const typename V::T* s, const Word* two_n) {
    using T = typename V::T;
    T u[L];
    T borrow = V::Zero();
    for (int j = 0; j < L; ++j) {
        const T d = V::Add(V::Sub(s[j], V::Broadcast(two_n[j])), borrow);
        borrow = V::Sra52(d);
        u[j] = V::And52(d);
    }
    for (int j = 0; j < L; ++j) V::Store(r + 8 * j, V::IfNegative(borrow, s[j], u[j]));
}

template <class V, int L>
inline void ModAdd(Word* r, const Word* a, const Word* b, const Word* two_n) {
    using T = typename V::T;
    T s[L];
    T carry = V::Zero();
    for (int j = 0; j < L; ++j) {
        const T x = V::Add(V::Add(V::Load(a + 8 * j), V::Load(b + 8 * j)), carry);
        carry = V::Shr52(x);
        s[j] = V::And52(x);
    }
    TakeTwoN<V, L>(r, s, two_n);
}

template <class V, int L>
inline void ModSub(Word* r, const Word* a, const Word* b, const Word* two_n) {
    using T = typename V::T;
    T s[L];
    T carry = V::Zero();
    for (int j = 0; j < L; ++j) {
        const T x = V::Add(V::Add(V::Sub(V::Load(a + 8 * j), V::Load(b + 8 * j)), V::Broadcast(two_n[j])), carry);
        carry = V::Sra52(x);
        s[j] = V::And52(x);
    }
    TakeTwoN<V, L>(r, s, two_n);
}

}  // namespace lanes
}  // namespace modern

#endif
