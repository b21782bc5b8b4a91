// The eight-lane residues of the vector stage 1, against GMP.
//
// At every limb count of 52 bits (1 to 40, moduli up to 2078 bits) and on
// every lane path the processor has (the plain C++ emulations of the 52-bit
// multiply-adds and of the split by fused multiply-adds of doubles always;
// AVX-512 IFMA and AVX2 with FMA where present, else skipped with a
// message): random odd moduli of each length that needs that many limbs, and
// the edges — the largest modulus of the limb count (2^(52L-2) - 1, where
// 4N just fits below R), the smallest, and moduli just below a boundary of
// 64-bit limbs (2^(64k) - 1, 2^(64k) - 3). Each lane holds its own operands,
// drawn among 0, 1, N - 1, N, 2N - 1 and random values below 2N (the stored
// range), so the lanes are checked apart: products are a b / R mod N,
// sums and differences a + b and a - b mod N, every result below 2N.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "factor/modern/ecm_vec.h"
#include "tests/modern/limb_support.h"
#include "tests/support/cpu_note.h"

namespace {

using modern::Lanes8Field;
using modern::LanePath;
using modern::Nat;
using vtest::Mpz;

Nat RandomBelow(vtest::Random& rng, const Nat& bound) {
    return vtest::RandomNat(rng, bound.Size() + 1) % bound;
}

// Odd moduli needing exactly L limbs of 52 bits.
std::vector<Nat> ModuliFor(int L, vtest::Random& rng) {
    const std::size_t most = 52 * static_cast<std::size_t>(L) - 2;
    const std::size_t least = L == 1 ? 2 : most - 51;
    std::vector<Nat> moduli;
    moduli.push_back((Nat(1) << most) - Nat(1));
    moduli.push_back((Nat(1) << (least - 1)) + Nat(1));
    for (std::size_t k = 1; 64 * k <= most; ++k) {
        if (64 * k < least) continue;
        moduli.push_back((Nat(1) << (64 * k)) - Nat(1));
        moduli.push_back((Nat(1) << (64 * k)) - Nat(3));
    }
    for (int i = 0; i < vtest::Cases(6); ++i) {
        const std::size_t bits = least + rng.Below(most - least + 1);
        Nat n = vtest::RandomNat(rng, (bits + 63) / 64) % (Nat(1) << (bits - 1)) + (Nat(1) << (bits - 1));
        if (n.IsEven()) n = n + Nat(1);
        if (n < Nat(3)) n = Nat(3);
        moduli.push_back(n);
    }
    return moduli;
}

Nat Operand(vtest::Random& rng, const Nat& n) {
    switch (rng.Between(0, 6)) {
    case 0: return Nat();
    case 1: return Nat(1);
    case 2: return n - Nat(1);
    case 3: return n;
    case 4: return n + n - Nat(1);
    default: return RandomBelow(rng, n + n);
    }
}

template <int L>
void CheckLimbCount(LanePath path, vtest::Random& rng) {
    for (const Nat& n : ModuliFor(L, rng)) {
        ASSERT_EQ(modern::LaneLimbsFor(n), L) << n.ToDecimal();
        const Lanes8Field<L> field(n, path);
        const Mpz mn = vtest::ToMpz(n);
        Mpz r_inverse = vtest::ToMpz(Nat(1) << (52 * L));
        ASSERT_NE(mpz_invert(r_inverse, r_inverse, mn), 0);
        const Mpz two_n = vtest::ToMpz(n + n);
        for (int round = 0; round < vtest::Cases(4); ++round) {
            typename Lanes8Field<L>::Elem a{}, b{}, product{}, square{}, sum{}, difference{};
            Nat av[modern::kLanes], bv[modern::kLanes];
            for (int lane = 0; lane < modern::kLanes; ++lane) {
                av[lane] = Operand(rng, n);
                bv[lane] = Operand(rng, n);
                field.SetLane(a, lane, av[lane]);
                field.SetLane(b, lane, bv[lane]);
            }
            field.Mul(product, a, b);
            field.Sqr(square, a);
            field.Add(sum, a, b);
            field.Sub(difference, a, b);
            // The same products with the output on an input.
            typename Lanes8Field<L>::Elem aliased = a;
            field.Mul(aliased, aliased, b);
            for (int lane = 0; lane < modern::kLanes; ++lane) {
                SCOPED_TRACE(testing::Message() << "L=" << L << " lane " << lane << " N=" << n.ToDecimal()
                                                << " a=" << av[lane].ToDecimal() << " b=" << bv[lane].ToDecimal());
                const Mpz ma = vtest::ToMpz(av[lane]), mb = vtest::ToMpz(bv[lane]);
                Mpz want;
                auto check = [&](const typename Lanes8Field<L>::Elem& got, const char* what) {
                    const Mpz value = vtest::ToMpz(field.GetLane(got, lane));
                    EXPECT_LT(mpz_cmp(value, two_n), 0) << what << " not below 2N";
                    Mpz reduced;
                    mpz_mod(reduced, value, mn);
                    EXPECT_EQ(mpz_cmp(reduced, want), 0) << what;
                };
                mpz_mul(want, ma, mb);
                mpz_mul(want, want, r_inverse);
                mpz_mod(want, want, mn);
                check(product, "product");
                check(aliased, "product into its operand");
                mpz_mul(want, ma, ma);
                mpz_mul(want, want, r_inverse);
                mpz_mod(want, want, mn);
                check(square, "square");
                mpz_add(want, ma, mb);
                mpz_mod(want, want, mn);
                check(sum, "sum");
                mpz_sub(want, ma, mb);
                mpz_mod(want, want, mn);
                check(difference, "difference");
            }
        }
        // The Montgomery form and back.
        const Nat v = RandomBelow(rng, n);
        EXPECT_EQ(field.FromForm(field.ToForm(v)), v) << "L=" << L;
    }
}

template <std::size_t... I>
void CheckEveryLimbCount(LanePath path, vtest::Random& rng, std::index_sequence<I...>) {
    (CheckLimbCount<static_cast<int>(I) + 1>(path, rng), ...);
}

void CheckPath(LanePath path) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    CheckEveryLimbCount(path, rng, std::make_index_sequence<modern::kMaxLaneLimbs>());
}

TEST(EcmLanes, EmulatedProductsSumsAndDifferencesMatchGmp) { CheckPath(LanePath::Emulated); }

TEST(EcmLanes, IfmaProductsSumsAndDifferencesMatchGmp) {
    if (!modern::LanePathAvailable(LanePath::Ifma)) GTEST_SKIP() << "no AVX-512 IFMA on this processor (or VEXOLAN_NO_SIMD)";
    CheckPath(LanePath::Ifma);
}

TEST(EcmLanes, EmulatedFmaProductsSumsAndDifferencesMatchGmp) { CheckPath(LanePath::EmulatedFma); }

TEST(EcmLanes, Avx2ProductsSumsAndDifferencesMatchGmp) {
    if (!modern::LanePathAvailable(LanePath::Avx2)) GTEST_SKIP() << "no AVX2 with FMA on this processor (or VEXOLAN_NO_SIMD)";
    CheckPath(LanePath::Avx2);
}

// Every path leaves the same stored form (the Montgomery factors of the
// rounds are the same numbers, whatever the split), so a curve's points do
// not depend on the path: the products and squares of each available path
// word for word against the emulated 52-bit multiply-adds.
template <int L>
void CheckSameForms(vtest::Random& rng) {
    for (const Nat& n : ModuliFor(L, rng)) {
        const Lanes8Field<L> reference(n, LanePath::Emulated);
        for (LanePath path : {LanePath::EmulatedFma, LanePath::Ifma, LanePath::Avx2}) {
            if (!modern::LanePathAvailable(path)) {
                testsupport::NotePathNotRun(path == LanePath::Ifma ? "IFMA lanes" : "AVX2 lanes",
                                            "this processor lacks it (or VEXOLAN_NO_SIMD)");
                continue;
            }
            const Lanes8Field<L> field(n, path);
            typename Lanes8Field<L>::Elem a{}, b{}, want{}, got{};
            for (int lane = 0; lane < modern::kLanes; ++lane) {
                field.SetLane(a, lane, Operand(rng, n));
                field.SetLane(b, lane, Operand(rng, n));
            }
            SCOPED_TRACE(testing::Message() << "L=" << L << " path " << static_cast<int>(path) << " N=" << n.ToDecimal());
            reference.Mul(want, a, b);
            field.Mul(got, a, b);
            for (int w = 0; w < modern::kLanes * L; ++w) ASSERT_EQ(got.w[w], want.w[w]) << "product word " << w;
            reference.Sqr(want, a);
            field.Sqr(got, a);
            for (int w = 0; w < modern::kLanes * L; ++w) ASSERT_EQ(got.w[w], want.w[w]) << "square word " << w;
        }
    }
}

template <std::size_t... I>
void CheckSameFormsEveryLimbCount(vtest::Random& rng, std::index_sequence<I...>) {
    (CheckSameForms<static_cast<int>(I) + 1>(rng), ...);
}

TEST(EcmLanes, EveryPathLeavesTheSameStoredForm) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    CheckSameFormsEveryLimbCount(rng, std::make_index_sequence<modern::kMaxLaneLimbs>());
}

TEST(EcmLanes, LimbCountCoversTwoThousandBitsAndNoMore) {
    EXPECT_EQ(modern::LaneLimbsFor(Nat(3)), 1);
    EXPECT_EQ(modern::LaneLimbsFor((Nat(1) << 50) - Nat(1)), 1);
    EXPECT_EQ(modern::LaneLimbsFor((Nat(1) << 51) - Nat(1)), 2);
    EXPECT_EQ(modern::LaneLimbsFor((Nat(1) << 2048) - Nat(1)), 40);
    EXPECT_EQ(modern::LaneLimbsFor((Nat(1) << 2078) - Nat(1)), 40);
    EXPECT_EQ(modern::LaneLimbsFor((Nat(1) << 2079) - Nat(1)), 0);
}

}  // namespace
