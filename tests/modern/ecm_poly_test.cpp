// Polynomials modulo N for ECM's polynomial stage 2, against GMP.
//
// Products by both methods (schoolbook and the transforms over word-size
// primes with the Chinese remainder theorem) against the convolution summed
// in GMP and reduced mod N, for moduli of 1 to 33 limbs (random, with full
// top limbs, and N of all ones), coefficients at the edges (0, 1, N - 1)
// and random, lengths across the method switch and the transform sizes,
// and a square (both operands one array). Then what is built on them, each
// against a plain computation in GMP: the product tree's root against the
// expanded product of X - r, the reversed inverse, the remainder by a monic
// divisor against long division, the values at a tree's roots against
// Horner's rule, and the continuation's product of every g - b against the
// product taken pair by pair.
#include <gmp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "factor/modern/ecm_poly.h"
#include "tests/modern/limb_support.h"

namespace {

using modern::Limb;
using modern::Nat;
using modern::Poly;
using modern::PolyRing;
using vtest::Mpz;

// A polynomial of GMP integers.
using MpzPoly = std::vector<Mpz>;

MpzPoly ToMpzPoly(const PolyRing& ring, const Poly& p) {
    MpzPoly out(ring.Length(p));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = vtest::LimbsToMpz(&p[i * ring.Width()], ring.Width());
    return out;
}

// a * b mod n, coefficient by coefficient.
MpzPoly Convolution(const MpzPoly& a, const MpzPoly& b, const Mpz& n) {
    MpzPoly c(a.size() + b.size() - 1);
    Mpz t;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < b.size(); ++j) mpz_addmul(c[i + j], a[i], b[j]);
    for (Mpz& x : c) mpz_mod(x, x, n);
    return c;
}

// Moduli of every width the test covers: random odd ones, ones whose top
// limb is full, and 2^(64 w) - 1.
Nat Modulus(vtest::Random& rng, std::size_t width, int kind) {
    if (kind == 0) return vtest::RandomOddModulus(rng, width);
    std::vector<Limb> limbs(width, ~Limb{0});
    if (kind == 1)
        for (std::size_t i = 0; i + 1 < width; ++i) limbs[i] = rng.Engine()() | (i == 0 ? 1 : 0);
    return Nat::FromLimbs(limbs.data(), width);
}

Poly RandomPoly(vtest::Random& rng, const PolyRing& ring, std::size_t length) {
    const Nat& n = ring.Modulus();
    const int pattern = rng.Between(0, 3);
    std::vector<Nat> values;
    for (std::size_t i = 0; i < length; ++i) {
        switch (pattern == 3 ? rng.Between(0, 2) : pattern) {
        case 0: values.push_back(n - Nat(1)); break;   // the largest carries
        case 1: values.push_back(vtest::RandomNat(rng, ring.Width() + 1) % n); break;
        default: values.push_back(rng.Chance(0.5) ? Nat() : Nat(1)); break;
        }
    }
    return ring.FromNats(values);
}

void ExpectSame(const PolyRing& ring, const Poly& got, const MpzPoly& want, const char* what) {
    ASSERT_EQ(ring.Length(got), want.size()) << what;
    const MpzPoly g = ToMpzPoly(ring, got);
    for (std::size_t i = 0; i < want.size(); ++i)
        ASSERT_EQ(mpz_cmp(g[i], want[i]), 0) << what << ": coefficient " << i << " of " << want.size();
}

TEST(PolyRing, ProductsMatchGmpAtEveryWidthAndLength) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    struct Lengths {
        std::size_t a, b;
    };
    const Lengths lengths[] = {{1, 1}, {1, 40}, {2, 3}, {12, 12}, {13, 13}, {16, 17}, {33, 100}, {64, 65}, {200, 130}};
    const std::size_t widths[] = {1, 2, 3, 6, 11, 20, 33};
    for (std::size_t width : widths) {
        for (int kind = 0; kind < 3; ++kind) {
            const Nat n = Modulus(rng, width, kind);
            PolyRing ring(n);
            const Mpz mn = vtest::ToMpz(n);
            for (const Lengths& l : lengths) {
                if (width > 11 && l.a * l.b > 5000 && vtest::Cases(2) < 2) continue;   // sanitizers: fewer
                SCOPED_TRACE(testing::Message() << width << " limbs, kind " << kind << ", lengths " << l.a << " x " << l.b);
                const Poly a = RandomPoly(rng, ring, l.a), b = RandomPoly(rng, ring, l.b);
                const MpzPoly want = Convolution(ToMpzPoly(ring, a), ToMpzPoly(ring, b), mn);
                Poly r((l.a + l.b - 1) * width);
                ring.MulSchoolbook(r.data(), a.data(), l.a, b.data(), l.b);
                ExpectSame(ring, r, want, "schoolbook");
                std::fill(r.begin(), r.end(), 0);
                ring.MulNtt(r.data(), a.data(), l.a, b.data(), l.b);
                ExpectSame(ring, r, want, "transforms");
                std::fill(r.begin(), r.end(), 0);
                ring.Mul(r.data(), a.data(), l.a, b.data(), l.b);
                ExpectSame(ring, r, want, "by size");
                // A square: both operands the same array.
                Poly s((2 * l.a - 1) * width);
                ring.MulNtt(s.data(), a.data(), l.a, a.data(), l.a);
                ExpectSame(ring, s, Convolution(ToMpzPoly(ring, a), ToMpzPoly(ring, a), mn), "square");
            }
        }
    }
}

// The largest coefficients at a length where the transform is long: the
// sum of the exact products comes closest to the bound the primes are
// chosen for.
TEST(PolyRing, LongProductOfLargestCoefficients) {
    const std::size_t widths[] = {1, 5, 11};
    for (std::size_t width : widths) {
        std::vector<Limb> limbs(width, ~Limb{0});
        const Nat n = Nat::FromLimbs(limbs.data(), width);
        PolyRing ring(n);
        const std::size_t length = vtest::Cases(2) < 2 ? 300 : 3000;
        const Poly a = ring.FromNats(std::vector<Nat>(length, n - Nat(1)));
        Poly r((2 * length - 1) * width);
        ring.MulNtt(r.data(), a.data(), length, a.data(), length);
        // Coefficient k is min(k + 1, 2 length - 1 - k) (N - 1)^2 mod N = that count mod N.
        const Mpz mn = vtest::ToMpz(n);
        for (std::size_t k = 0; k < 2 * length - 1; k += 97) {
            const std::size_t terms = std::min(k + 1, 2 * length - 1 - k);
            Mpz want(static_cast<long>(terms));
            mpz_mod(want, want, mn);
            ASSERT_EQ(mpz_cmp(vtest::LimbsToMpz(&r[k * width], width), want), 0) << "width " << width << " k " << k;
        }
    }
}

// Monic polynomials as GMP coefficient lists with the leading 1 written out.
MpzPoly MonicToMpz(const PolyRing& ring, const Poly& p) {
    MpzPoly out = ToMpzPoly(ring, p);
    out.emplace_back(1);
    return out;
}

TEST(PolyTree, RootIsTheProductOfTheLinearFactors) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (std::size_t width : {1, 4, 9}) {
        const Nat n = vtest::RandomOddModulus(rng, width);
        PolyRing ring(n);
        const Mpz mn = vtest::ToMpz(n);
        for (std::size_t count : {1, 2, 3, 7, 40, 129}) {
            SCOPED_TRACE(testing::Message() << width << " limbs, " << count << " roots");
            const Poly roots = RandomPoly(rng, ring, count);
            const modern::ProductTree tree = modern::BuildProductTree(ring, roots);
            ASSERT_EQ(tree.RootDegree(), count);
            MpzPoly want{Mpz(1)};
            for (const Mpz& r : ToMpzPoly(ring, roots)) {
                Mpz neg;
                mpz_neg(neg, r);
                mpz_mod(neg, neg, mn);
                want = Convolution(want, MpzPoly{neg, Mpz(1)}, mn);
            }
            ExpectSame(ring, tree.Root(), MpzPoly(want.begin(), want.end() - 1), "root");
        }
    }
}

TEST(PolyDivision, ReverseInverseAndRemainderMatchLongDivision) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (std::size_t width : {1, 3, 8}) {
        const Nat n = vtest::RandomOddModulus(rng, width);
        PolyRing ring(n);
        const Mpz mn = vtest::ToMpz(n);
        struct Case {
            std::size_t la, d;
        };
        for (const Case& c : {Case{5, 5}, Case{9, 1}, Case{20, 7}, Case{39, 20}, Case{130, 66}, Case{300, 100}}) {
            SCOPED_TRACE(testing::Message() << width << " limbs, " << c.la << " by degree " << c.d);
            const Poly b = RandomPoly(rng, ring, c.d), a = RandomPoly(rng, ring, c.la);
            const std::size_t precision = c.la > c.d ? c.la - c.d : 1;
            const Poly inverse = modern::ReverseInverse(ring, b, c.d, precision);
            // (rev b) * inverse = 1 mod X^precision.
            MpzPoly rev{Mpz(1)};
            const MpzPoly bm = ToMpzPoly(ring, b);
            for (std::size_t i = 1; i <= c.d; ++i) rev.push_back(bm[c.d - i]);
            MpzPoly check = Convolution(rev, ToMpzPoly(ring, inverse), mn);
            for (std::size_t i = 0; i < precision; ++i)
                ASSERT_EQ(mpz_cmp_ui(check[i].get(), i == 0 ? 1 : 0), 0) << "inverse, term " << i;
            // Long division by the monic b in GMP.
            MpzPoly rest = ToMpzPoly(ring, a);
            const MpzPoly divisor = MonicToMpz(ring, b);
            for (std::size_t top = c.la; top-- > c.d;) {
                Mpz q = rest[top];
                for (std::size_t i = 0; i <= c.d; ++i) {
                    mpz_submul(rest[top - c.d + i], q, divisor[i]);
                    mpz_mod(rest[top - c.d + i], rest[top - c.d + i], mn);
                }
            }
            rest.resize(c.d);
            ExpectSame(ring, modern::Remainder(ring, a, c.la, b, c.d, inverse), rest, "remainder");
        }
    }
}

TEST(PolyTree, ValuesAtTheRootsMatchHorner) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (std::size_t width : {1, 6}) {
        const Nat n = vtest::RandomOddModulus(rng, width);
        PolyRing ring(n);
        const Mpz mn = vtest::ToMpz(n);
        for (std::size_t count : {1, 5, 9, 17, 100, 257}) {
            SCOPED_TRACE(testing::Message() << width << " limbs, " << count << " roots");
            const Poly roots = RandomPoly(rng, ring, count);
            const modern::ProductTree tree = modern::BuildProductTree(ring, roots);
            const Poly inverse = modern::ReverseInverse(ring, tree.Root(), count, count);
            const Poly a = RandomPoly(rng, ring, count);
            const Poly values = modern::EvaluateAtRoots(ring, tree, inverse, a);
            const MpzPoly am = ToMpzPoly(ring, a), rm = ToMpzPoly(ring, roots);
            MpzPoly want(count);
            for (std::size_t j = 0; j < count; ++j) {
                Mpz v;
                for (std::size_t i = count; i-- > 0;) {
                    mpz_mul(v, v, rm[j]);
                    mpz_add(v, v, am[i]);
                    mpz_mod(v, v, mn);
                }
                want[j] = v;
            }
            ExpectSame(ring, values, want, "values");
        }
    }
}

// prod over all babies b and giants g of g - b, up to sign, against the
// pairs multiplied one by one; batches of k, fewer than k, several.
TEST(PolyContinuation, ProductOfAllDifferencesMatchesThePairs) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (std::size_t width : {1, 2, 7}) {
        const Nat n = vtest::RandomOddModulus(rng, width);
        PolyRing ring(n);
        const Mpz mn = vtest::ToMpz(n);
        struct Case {
            std::size_t babies;
            std::vector<std::size_t> batches;
        };
        const Case cases[] = {{1, {1, 1}}, {4, {4}}, {24, {24, 24, 10}}, {48, {5}}, {100, {100, 100, 100}}};
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << width << " limbs, " << c.babies << " babies");
            const Poly babies = RandomPoly(rng, ring, c.babies);
            modern::PolyContinuation continuation(ring, babies);
            Mpz want(1), term;
            const MpzPoly bm = ToMpzPoly(ring, babies);
            for (std::size_t count : c.batches) {
                const Poly giants = RandomPoly(rng, ring, count);
                continuation.AddGiants(giants);
                for (const Mpz& g : ToMpzPoly(ring, giants))
                    for (const Mpz& b : bm) {
                        mpz_sub(term, g, b);
                        mpz_mul(want, want, term);
                        mpz_mod(want, want, mn);
                    }
            }
            const Mpz got = vtest::ToMpz(continuation.Finish());
            Mpz negated;
            mpz_neg(negated, want);
            mpz_mod(negated, negated, mn);
            EXPECT_TRUE(mpz_cmp(got, want) == 0 || mpz_cmp(got, negated) == 0)
                << "got " << got.Decimal() << ", want +-" << want.Decimal();
        }
    }
}

}  // namespace
