// The product in digit pairs (the IFMA shapes' product) as a kernel: every
// length up to twice the working capacity, unbalanced factors, odd lengths
// (a half-empty top pair), the carry patterns, the result written over either
// factor; the instruction form against its emulation column by column, and
// the column sums at their bound.
#include <algorithm>
#include <cstdio>
#include <tuple>
#include <vector>

#include "arith/kernels/pairmul.h"
#include "arith/kernels/simd.h"
#include "platform/cpu.h"
#include "tests/arith/muldiv_fixture.h"

namespace vtest {
namespace {

Mpz FromDigits(const std::vector<Digit>& digits) {
    MPInt x(static_cast<int>(digits.size()) + 1);
    SetDigits(x, digits, false);
    return Mpz(x);
}

// The kernel's digits against GMP's product, all na + nb of them (the top
// ones zero where the product is shorter).
::testing::AssertionResult SameProduct(const std::vector<Digit>& out, const std::vector<Digit>& a,
                                       const std::vector<Digit>& b) {
    Mpz expected;
    mpz_mul(expected, FromDigits(a), FromDigits(b));
    std::vector<Digit> want = DigitsOf(expected);
    want.resize(a.size() + b.size(), 0);
    if (out == want) return ::testing::AssertionSuccess();
    std::size_t at = 0;
    while (out[at] == want[at]) ++at;
    return ::testing::AssertionFailure() << a.size() << " x " << b.size() << " digits: digit " << at << " is "
                                         << out[at] << ", not " << want[at];
}

class PairProductTest : public KernelPathTest {};

TEST_P(PairProductTest, MatchesGmpOnEveryLengthAndPattern) {
    if (!kernels::IfmaInUse()) GTEST_SKIP() << "the digit-pair product runs under the IFMA shapes only";
    Random rng;
    SCOPED_TRACE(rng.Note());
    std::vector<std::uint64_t> scratch;
    const int cases = Cases(kernels::ShapeInUse() == kernels::KernelShape::Ifma512 ? 3000 : 600);
    for (int n = 0; n < cases; ++n) {
        int na, nb;
        if (rng.Chance(0.3)) {   // unbalanced: one factor short
            na = rng.Length(2 * kWorkCapacity);
            nb = rng.Between(1, 12);
        } else {
            std::tie(na, nb) = rng.LengthPair(2 * kWorkCapacity);
        }
        if (rng.Chance(0.5)) std::swap(na, nb);
        const std::vector<Digit> a = rng.Digits(na), b = rng.Digits(nb);
        scratch.assign(kernels::PairProductScratch(na, nb), 0xdeadbeefu);
        std::vector<Digit> out(na + nb, 1234567);
        kernels::PairProduct(out.data(), a.data(), na, b.data(), nb, scratch.data());
        ASSERT_TRUE(SameProduct(out, a, b)) << "case " << n;
    }
}

// Every pattern against every other at lengths around the column block
// (64 pairs) and the pair boundary, and the square.
TEST_P(PairProductTest, CarryPatternsAroundTheBlocks) {
    if (!kernels::IfmaInUse()) GTEST_SKIP() << "the digit-pair product runs under the IFMA shapes only";
    Random rng;
    SCOPED_TRACE(rng.Note());
    const Pattern patterns[] = {Pattern::Nines, Pattern::PowerOfBase, Pattern::Runs, Pattern::Edges};
    const int lengths[] = {1, 2, 3, 127, 128, 129, 255, 256, 257, 1429, 2858};
    std::vector<std::uint64_t> scratch;
    for (int na : lengths)
        for (int nb : lengths) {
            if (na < nb) continue;
            for (Pattern pa : patterns) {
                const std::vector<Digit> a = rng.Digits(na, pa);
                const std::vector<Digit> b = rng.Digits(nb, pa == Pattern::Nines ? Pattern::Nines : Pattern::Edges);
                scratch.resize(kernels::PairProductScratch(na, nb));
                std::vector<Digit> out(na + nb);
                kernels::PairProduct(out.data(), a.data(), na, b.data(), nb, scratch.data());
                ASSERT_TRUE(SameProduct(out, a, b));
            }
        }
}

// The result over either factor: the kernel reads both before it writes.
TEST_P(PairProductTest, ResultOverEitherFactor) {
    if (!kernels::IfmaInUse()) GTEST_SKIP() << "the digit-pair product runs under the IFMA shapes only";
    Random rng;
    SCOPED_TRACE(rng.Note());
    std::vector<std::uint64_t> scratch;
    for (int n = 0; n < Cases(200); ++n) {
        const auto [na, nb] = rng.LengthPair(kWorkCapacity);
        const std::vector<Digit> a = rng.Digits(na), b = rng.Digits(nb);
        scratch.resize(kernels::PairProductScratch(na, nb));
        std::vector<Digit> over(na + nb, 0);
        std::copy(a.begin(), a.end(), over.begin());   // out = a
        kernels::PairProduct(over.data(), over.data(), na, b.data(), nb, scratch.data());
        ASSERT_TRUE(SameProduct(over, a, b)) << "over a, case " << n;
        over.assign(2 * na, 0);
        scratch.resize(kernels::PairProductScratch(na, na));
        std::copy(a.begin(), a.end(), over.begin());   // the square in place
        kernels::PairProduct(over.data(), over.data(), na, over.data(), na, scratch.data());
        std::vector<Digit> square(over.begin(), over.begin() + 2 * na);
        ASSERT_TRUE(SameProduct(square, a, a)) << "square in place, case " << n;
    }
}

// The low digits alone (the reduction's q M mod B^(m+1)): every count of
// digits wanted, nothing written above them.
TEST_P(PairProductTest, LowDigitsAlone) {
    if (!kernels::IfmaInUse()) GTEST_SKIP() << "the digit-pair product runs under the IFMA shapes only";
    Random rng;
    SCOPED_TRACE(rng.Note());
    std::vector<std::uint64_t> scratch;
    for (int n = 0; n < Cases(600); ++n) {
        const auto [na, nb] = rng.Chance(0.7) ? rng.LengthPair(40) : rng.LengthPair(kWorkCapacity);
        const Pattern pattern = rng.Chance(0.5) ? Pattern::Nines : Pattern::Uniform;
        const std::vector<Digit> a = rng.Digits(na, pattern), b = rng.Digits(nb, pattern);
        const int wanted = rng.Between(1, na + nb);
        scratch.assign(kernels::PairProductScratch(na, nb), 0);
        std::vector<Digit> full(na + nb), low(na + nb + 8, 4242);
        kernels::PairProduct(full.data(), a.data(), na, b.data(), nb, scratch.data());
        kernels::PairProductLow(low.data(), a.data(), na, b.data(), nb, wanted, scratch.data());
        ASSERT_TRUE(SameProduct(full, a, b)) << "case " << n;
        for (int i = 0; i < wanted; ++i) ASSERT_EQ(low[i], full[i]) << "digit " << i << " of " << wanted << ", case " << n;
        for (int i = wanted; i < na + nb + 8; ++i) ASSERT_EQ(low[i], 4242u) << "written above, case " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, PairProductTest,
                         ::testing::Values(kernels::KernelShape::Ifma512, kernels::KernelShape::Ifma512Emulated),
                         KernelPathName);

// The column sums of the instruction form equal the emulation's lane for
// lane, with pairs at the top of their range (10^14 - 1) and as many rows as
// the bound allows, where lo approaches 2^64.
TEST(PairColumns, InstructionAndEmulationAgree) {
    if (!platform::HasAvx512Ifma()) GTEST_SKIP() << "this processor has no AVX-512 IFMA: the emulation alone runs";
    Random rng;
    SCOPED_TRACE(rng.Note());
    const int sizes[][2] = {{1, 1}, {8, 3}, {8, 8}, {17, 15}, {31, 1}, {64, 64}, {65, 63}, {715, 715},
                            {4000, kernels::kPairRowsMax}};
    for (const auto& size : sizes) {
        const int p = size[0], q = size[1];
        const bool top = p >= 4000;
        std::vector<std::uint64_t> P(p + 2 * kernels::kPairPad, 0), Q(q);
        for (int i = 0; i < p; ++i)
            P[kernels::kPairPad + i] = top || rng.Chance(0.3) ? kernels::kPairBase - 1 : rng.Below(kernels::kPairBase);
        for (std::uint64_t& x : Q) x = top || rng.Chance(0.3) ? kernels::kPairBase - 1 : rng.Below(kernels::kPairBase);
        const int cols = (p + q + 63) / 64 * 64;
        std::vector<std::uint64_t> lo1(cols), hi1(cols), lo2(cols), hi2(cols);
        kernels::PairColumnsIfma512(lo1.data(), hi1.data(), P.data() + kernels::kPairPad, p, Q.data(), q);
        kernels::PairColumnsEmulated(lo2.data(), hi2.data(), P.data() + kernels::kPairPad, p, Q.data(), q);
        ASSERT_EQ(lo1, lo2) << p << " x " << q;
        ASSERT_EQ(hi1, hi2) << p << " x " << q;
        for (int k = p + q - 1; k < cols; ++k) ASSERT_TRUE(lo1[k] == 0 && hi1[k] == 0) << "column " << k;
        if (p + q <= kernels::kPairNarrowUpTo) {
            // The narrow blocks give the same columns, in both forms.
            std::vector<std::uint64_t> lo3(cols), hi3(cols), lo4(cols), hi4(cols);
            kernels::PairColumnsNarrowIfma512(lo3.data(), hi3.data(), P.data() + kernels::kPairPad, p, Q.data(), q);
            kernels::PairColumnsNarrowEmulated(lo4.data(), hi4.data(), P.data() + kernels::kPairPad, p, Q.data(), q);
            for (int k = 0; k < p + q; ++k) {
                ASSERT_TRUE(lo3[k] == lo2[k] && hi3[k] == hi2[k]) << "narrow, column " << k;
                ASSERT_TRUE(lo4[k] == lo2[k] && hi4[k] == hi2[k]) << "narrow emulated, column " << k;
            }
        }
        if (top) {
            // The fullest column, q products of (10^14 - 1)^2, exact.
            const unsigned __int128 square = static_cast<unsigned __int128>(kernels::kPairBase - 1) * (kernels::kPairBase - 1);
            unsigned __int128 lo = 0, hi = 0;
            for (int r = 0; r < q; ++r) {
                lo += static_cast<std::uint64_t>(square) & ((std::uint64_t{1} << 52) - 1);
                hi += static_cast<std::uint64_t>(square >> 52);
            }
            EXPECT_TRUE(lo1[q - 1] == static_cast<std::uint64_t>(lo) && lo < (static_cast<unsigned __int128>(1) << 64));
            EXPECT_TRUE(hi1[q - 1] == static_cast<std::uint64_t>(hi));
        }
    }
}

// The split of the columns against 128-bit arithmetic, in both forms (the
// AVX-512 lanes where the processor has them, and the same steps one column
// at a time): random sums over the whole range (lo to 2^64, hi to 2^54), the
// ends, values next to multiples of 10^14 where the estimates in doubles
// must be settled, and runs of columns whose pairs come out at 10^14 - 1 or
// next to it, so that a carry runs on through many columns (the rare path of
// both forms, within an eight-column step and across steps).
using ResolveForm = void (*)(const std::uint64_t*, const std::uint64_t*, int, Digit*, int);

std::vector<Digit> ResolvedByWideIntegers(std::vector<std::uint64_t>& lo, std::vector<std::uint64_t>& hi) {
    std::vector<Digit> want;
    unsigned __int128 carry = 0;
    for (std::size_t k = 0; k < lo.size(); ++k) {
        unsigned __int128 t = carry + lo[k] + (static_cast<unsigned __int128>(hi[k]) << 52);
        const std::uint64_t pair = static_cast<std::uint64_t>(t % kernels::kPairBase);
        carry = t / kernels::kPairBase;
        want.push_back(static_cast<Digit>(pair % kBase));
        want.push_back(static_cast<Digit>(pair / kBase));
    }
    // The value above the columns must fit the digits: room for it.
    while (carry != 0) {
        const std::uint64_t pair = static_cast<std::uint64_t>(carry % kernels::kPairBase);
        carry /= kernels::kPairBase;
        want.push_back(static_cast<Digit>(pair % kBase));
        want.push_back(static_cast<Digit>(pair / kBase));
        lo.push_back(0);
        hi.push_back(0);
    }
    return want;
}

TEST(PairColumns, ResolveAgainstWideIntegers) {
    std::vector<std::pair<const char*, ResolveForm>> forms = {{"one column at a time", kernels::ResolvePairColumnsPlain}};
    if (platform::HasAvx512Ifma()) forms.push_back({"AVX-512 lanes", kernels::ResolvePairColumnsAvx512});
    else std::printf("this processor has no AVX-512 IFMA: the resolve's lanes are not run, its plain steps are\n");
    Random rng;
    SCOPED_TRACE(rng.Note());
    for (const auto& [name, resolve] : forms) {
        SCOPED_TRACE(name);
        for (int n = 0; n < Cases(3000); ++n) {
            const int cols = rng.Between(1, 40);
            const bool carryRuns = rng.Chance(0.25);
            std::vector<std::uint64_t> lo(cols), hi(cols);
            for (int k = 0; k < cols; ++k) {
                if (carryRuns) {   // pair 10^14 - 1 - (0..2), or 10^14 - 1 with a carry from above 2^52
                    const std::uint64_t pair = kernels::kPairBase - 1 - rng.Below(3) * rng.Below(2);
                    lo[k] = pair;
                    hi[k] = 0;
                    if (rng.Chance(0.2)) lo[k] += kernels::kPairBase * rng.Below(3);
                    continue;
                }
                switch (rng.Below(5)) {
                    case 4: {   // a short product's column (hi < 2^45) next to a multiple of 10^14
                        const unsigned __int128 t =
                            static_cast<unsigned __int128>(rng.Below(std::uint64_t{1} << 50) + 1) * kernels::kPairBase -
                            2 + rng.Below(5);
                        hi[k] = static_cast<std::uint64_t>(t >> 52) - (rng.Chance(0.5) && (t >> 52) > 0 ? 1 : 0);
                        lo[k] = static_cast<std::uint64_t>(t - (static_cast<unsigned __int128>(hi[k]) << 52));
                        break;
                    }
                    case 0: lo[k] = rng.Engine()(); hi[k] = rng.Below(std::uint64_t{1} << 54); break;
                    case 1: lo[k] = ~std::uint64_t{0}; hi[k] = (std::uint64_t{1} << 54) - 1 - rng.Below(2); break;
                    case 2: lo[k] = rng.Below(3); hi[k] = rng.Below(2); break;
                    default: {   // q 10^14 + (-2 .. 2), split into lo and hi
                        const unsigned __int128 t =
                            static_cast<unsigned __int128>(rng.Below(std::uint64_t{1} << 59) + 1) * kernels::kPairBase -
                            2 + rng.Below(5);
                        hi[k] = static_cast<std::uint64_t>(t >> 52) - (rng.Chance(0.5) && (t >> 52) > 0 ? 1 : 0);
                        lo[k] = static_cast<std::uint64_t>(t - (static_cast<unsigned __int128>(hi[k]) << 52));
                    }
                }
            }
            if (carryRuns) lo[0] += rng.Below(4);   // a carry to start the run
            const std::vector<Digit> want = ResolvedByWideIntegers(lo, hi);
            // Fewer digits than the columns give (the top ones dropped) now and then.
            const int digits = rng.Chance(0.2) ? rng.Between(1, static_cast<int>(want.size())) : static_cast<int>(want.size());
            std::vector<Digit> out(digits + 16, 4242);
            resolve(lo.data(), hi.data(), static_cast<int>(lo.size()), out.data(), digits);
            ASSERT_EQ(std::vector<Digit>(out.begin(), out.begin() + digits),
                      std::vector<Digit>(want.begin(), want.begin() + digits))
                << "case " << n;
            for (int i = digits; i < digits + 16; ++i) ASSERT_EQ(out[i], 4242u) << "written past the digits, case " << n;
        }
    }
}

// The digits into pairs sixteen at a time against the plain loop: every
// length to 70 (odd ones with a half-empty top pair), nothing written past
// the pairs.
TEST(PairColumns, PackPairsInLanes) {
    if (!platform::HasAvx512Ifma()) GTEST_SKIP() << "this processor has no AVX-512 IFMA: the plain packing alone runs";
    Random rng;
    SCOPED_TRACE(rng.Note());
    for (int n = 1; n <= 70; ++n) {
        const std::vector<Digit> d = rng.Digits(n, n % 2 ? Pattern::Nines : Pattern::Edges);
        std::vector<std::uint64_t> want(kernels::PairCount(n) + 8, 77), got(want);
        kernels::PackPairs(d.data(), n, want.data());
        kernels::PackPairsAvx512(d.data(), n, got.data());
        ASSERT_EQ(got, want) << n << " digits";
    }
}

// Resolving the fullest columns: the largest pairs over the most rows.
TEST(PairColumns, ResolveTheLargestColumns) {
    const int p = kernels::kPairRowsMax, q = kernels::kPairRowsMax;
    std::vector<Digit> a(2 * p, kMaxDigit), b(2 * q, kMaxDigit);
    std::vector<std::uint64_t> scratch(kernels::PairProductScratch(2 * p, 2 * q));
    std::vector<Digit> out(2 * p + 2 * q);
    const kernels::KernelShape before = kernels::ShapeInUse();
    kernels::UseShape(kernels::KernelShape::Ifma512Emulated);
    kernels::PairProduct(out.data(), a.data(), 2 * p, b.data(), 2 * q, scratch.data());
    kernels::UseShape(before);
    EXPECT_TRUE(SameProduct(out, a, b));
}

}  // namespace
}  // namespace vtest
