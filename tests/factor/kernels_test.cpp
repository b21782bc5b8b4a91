// The trial-division kernels, scalar and AVX2, against plain integer
// division on random numbers and divisor runs, including divisors that divide
// and numbers near 2^64 where the double estimate of n is furthest off.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "factor/kernels/trialdiv.h"
#include "tests/support/cpu_note.h"
#include "tests/support/gmp_convert.h"

namespace {

using factor_kernels::Avx2Usable;

// Each test walks the same table of implementations, builds an input, calls the kernel through its
// function pointer and compares the answer with one worked out independently. A row whose code the
// processor cannot run is noted and passed over before its pointer is called. One kernel answers
// with an index into a run of divisors, the other fills one remainder per divisor. Divisors and
// remainders travel as doubles holding whole numbers.
struct Variant {
    const char* name;
    std::size_t (*first)(std::uint64_t, const double*, std::size_t);
    void (*remainders)(const Digit*, int, const double*, std::size_t, double*);
    bool usable;
};

std::vector<Variant> Variants() {
    return {{"scalar", factor_kernels::FirstDivisor64Scalar, factor_kernels::RemaindersByDigitScalar, true},
            {"avx2", factor_kernels::FirstDivisor64Avx2, factor_kernels::RemaindersByDigitAvx2, Avx2Usable()},
            {"dispatch", factor_kernels::FirstDivisor64, factor_kernels::RemaindersByDigit, true}};
}

TEST(FirstDivisor64, FindsTheFirstDivisorThatDivides) {
    // The generator outlives the loop over variants, so each variant that runs gets different
    // numbers, and skipping one shifts the inputs of the next.
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (const Variant& v : Variants()) {
        if (!v.usable) {
            testsupport::NotePathNotRun(v.name, "this processor has no AVX2 with FMA");
            continue;
        }
        SCOPED_TRACE(v.name);
        for (int c = 0; c < vtest::Cases(3000); ++c) {
            const std::size_t count = 1 + rng.Below(70);
            std::vector<double> divisors(count);
            // Odd rounds start anywhere in a range 2^32 wide, even rounds below 74096. The steps
            // of 1 to 6 keep the run strictly ascending, and every divisor stays far below 2^53,
            // so its double is exact.
            std::uint64_t d = 4096 + rng.Below(c % 2 ? (1ull << 32) : 70000);
            for (std::size_t i = 0; i < count; ++i) {
                divisors[i] = static_cast<double>(d);
                d += 1 + rng.Below(6);
            }
            std::uint64_t n;
            // Shapes 2 and 3 both build multiples. As the parity of c also picks the divisor
            // range, shape 2 gets the small divisors and shape 3 the wide range.
            const int shape = c % 4;
            if (shape == 0) {
                n = rng.Engine()();                                       // anything
            } else if (shape == 1) {
                // Doubles just below 2^64 lie 2048 apart, so most of these values have no exact
                // double; 2^64 - 1 rounds up to 2^64.
                n = ~std::uint64_t(0) - rng.Below(1u << 20);              // near 2^64
            } else {
                const std::uint64_t k = static_cast<std::uint64_t>(divisors[rng.Below(count)]);
                // The cofactor is at least 1 and at most (2^64 - 1) / k, so the product cannot
                // wrap. For k = 4096 the largest is 4096 * (2^52 - 1) = 2^64 - 4096.
                n = k * (1 + rng.Below(~std::uint64_t(0) / k));           // a multiple of one of them
            }
            // A run with no divisor of n must give count. The scan starts at the front even when k
            // was planted, because an earlier divisor may divide n too.
            std::size_t expected = count;
            for (std::size_t i = 0; i < count; ++i) {
                if (n % static_cast<std::uint64_t>(divisors[i]) == 0) {
                    expected = i;
                    break;
                }
            }
            ASSERT_EQ(v.first(n, divisors.data(), count), expected) << "n=" << n << " c=" << c;
        }
    }
}

TEST(RemaindersByDigit, MatchesGmpForLongNumbers) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (const Variant& v : Variants()) {
        if (!v.usable) {
            testsupport::NotePathNotRun(v.name, "this processor has no AVX2 with FMA");
            continue;
        }
        SCOPED_TRACE(v.name);
        for (int c = 0; c < vtest::Cases(300); ++c) {
            const int len = rng.Length(kWorkCapacity);
            const std::vector<Digit> digits = rng.Digits(len);
            vtest::Mpz value;
            MPInt x(kWorkCapacity);
            vtest::SetDigits(x, digits, false);
            vtest::ToMpz(x, value);
            const std::size_t count = 1 + rng.Below(100);
            std::vector<double> divisors(count), remainders(count);
            // About one divisor in ten is among the three largest below kBase, the rest lie in 2
            // to kBase - 1; so zero never occurs.
            for (std::size_t i = 0; i < count; ++i)
                divisors[i] = static_cast<double>(rng.Chance(0.1) ? kBase - 1 - rng.Below(3) : 2 + rng.Below(kBase - 2));
            v.remainders(x.digits, x.len, divisors.data(), count, remainders.data());
            for (std::size_t i = 0; i < count; ++i) {
                const unsigned long expected = mpz_fdiv_ui(value, static_cast<unsigned long>(divisors[i]));
                ASSERT_EQ(static_cast<unsigned long>(remainders[i]), expected) << "divisor " << divisors[i];
            }
        }
    }
}

TEST(RemaindersByDigit, ExactMultiplesGiveZero) {
    for (const Variant& v : Variants()) {
        if (!v.usable) {
            testsupport::NotePathNotRun(v.name, "this processor has no AVX2 with FMA");
            continue;
        }
        SCOPED_TRACE(v.name);
        // 9999991 * 10^k-ish multiples: value = product of the divisors.
        std::vector<double> divisors = {9999991.0, 9999973.0, 3.0, 7.0, 1020.0, 32749.0, 4999999.0};
        vtest::Mpz value(1L);
        for (double d : divisors) mpz_mul_ui(value, value, static_cast<unsigned long>(d));
        // Further factors only lengthen the number, to about 2130 decimal digits, and every listed
        // divisor still divides it.
        for (int i = 0; i < 300; ++i) mpz_mul_ui(value, value, 9999991ul);
        MPInt x(kWorkCapacity);
        ASSERT_TRUE(vtest::FromMpz(value, x));
        for (int copies = 0; copies < 6; ++copies) divisors.insert(divisors.end(), divisors.begin(), divisors.begin() + 7);
        // Filled with -1 so that an entry the kernel leaves unwritten fails instead of passing as
        // zero.
        std::vector<double> remainders(divisors.size(), -1.0);
        v.remainders(x.digits, x.len, divisors.data(), divisors.size(), remainders.data());
        for (std::size_t i = 0; i < divisors.size(); ++i) EXPECT_EQ(remainders[i], 0.0) << divisors[i];
    }
}

}  // namespace
