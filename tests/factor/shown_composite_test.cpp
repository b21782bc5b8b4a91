// The classic engine's silent composite check, beside GMP: below 2^64 it is
// exact (the strong pseudoprimes to many bases, the Carmichael numbers, the
// squares of primes and the primes next to 2^64 among the rows, and random
// values of every size); above 2^64 it is the Fermat test to the bases 3, 2,
// 5 and 7, which no prime fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "factor/state.h"
#include "tests/support/engine_fixture.h"
#include "tests/support/gmp_convert.h"

namespace {

using vtest::Mpz;

// Puts single numbers through the engine's ShownComposite and compares the verdict with GMP's or
// with one fixed in a table. The 64-bit Shown goes through the Mpz one, which converts the value
// to an MPInt of kWorkCapacity, while GmpComposite gives the independent answer. Below 2^64 the
// verdicts must agree both ways; above it the tests build their primes and products themselves, so
// the expected answer follows from the construction.
class ShownCompositeTest : public vtest::EngineTest {
protected:
    bool Shown(const Mpz& value) {
        MPInt x(kWorkCapacity);
        // EXPECT and not ASSERT: the ASSERT macros return without a value, which does not compile
        // in a function returning bool.
        EXPECT_TRUE(vtest::FromMpz(value.get(), x));
        return ShownComposite(x);
    }
    bool Shown(std::uint64_t value) {
        Mpz v;
        mpz_set_ui(v, value);
        return Shown(v);
    }
    static bool GmpComposite(std::uint64_t value) {
        Mpz v;
        mpz_set_ui(v, value);
        // GMP returns 0 for 0 and 1 too, though they are not composite; without the lower bound
        // the first two rows would fail.
        return value >= 2 && mpz_probab_prime_p(v, 40) == 0;
    }
};

TEST_F(ShownCompositeTest, Below2To64ExactlyTheComposites) {
    struct Row {
        const char* name;
        std::uint64_t value;
        bool composite;
    };
    // The product row does not wrap: (2^32 - 5)(2^32 - 17) = 2^64 - 22 * 2^32 + 85.
    const Row rows[] = {
        {"zero", 0, false},
        {"one", 1, false},
        {"two", 2, false},
        {"four", 4, true},
        {"37, the last base of the old strong test", 37, false},
        {"Carmichael 561", 561, true},
        {"strong pseudoprime to 2: 2047", 2047, true},
        {"strong pseudoprime to 2, 3, 5, 7: 3215031751", 3215031751ull, true},
        {"strong pseudoprime to 2 .. 11: 2152302898747", 2152302898747ull, true},
        {"strong pseudoprime to 2 .. 17: 341550071728321", 341550071728321ull, true},
        {"strong pseudoprime to 2 .. 23: 3825123056546413051", 3825123056546413051ull, true},
        {"square of the prime 4294967291", 18446744030759878681ull, true},
        {"largest prime below 2^64", 18446744073709551557ull, false},
        {"2^64 - 1", ~std::uint64_t{0}, true},
        {"product of two primes next to 2^32", 4294967291ull * 4294967279ull, true},
        {"prime 10^14 + 31, three digits of the classic", 100000000000031ull, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Shown(row.value), row.composite) << row.name;
        // Checks the table against GMP, so that a wrong row is told apart from a wrong engine.
        EXPECT_EQ(GmpComposite(row.value), row.composite) << row.name << " (the row itself)";
    }
}

TEST_F(ShownCompositeTest, Below2To64AgainstGmpOnRandomValues) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (int c = 0; c < vtest::Cases(20000); ++c) {
        const int bits = 1 + static_cast<int>(rng.Below(64));
        // With bits from 1 to 64 the shift stays within 63 to 0; a shift by 64 would be undefined.
        std::uint64_t value = rng.Engine()() >> (64 - bits);
        if (rng.Chance(0.5)) value |= 1;  // odd values reach the strong tests
        ASSERT_EQ(Shown(value), GmpComposite(value)) << value;
    }
}

TEST_F(ShownCompositeTest, Above2To64NoPrimeIsShownComposite) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (int c = 0; c < vtest::Cases(200); ++c) {
        Mpz p, q, n;
        const int bits = 65 + static_cast<int>(rng.Below(200));
        mpz_set_ui(p, rng.Engine()());
        for (int b = 64; b < bits; b += 64) {
            mpz_mul_2exp(p, p, 64);
            mpz_add_ui(p, p, rng.Engine()());
        }
        // bits is at least 65, so this bit alone lifts p above 2^64, whatever words were drawn.
        mpz_setbit(p, static_cast<mp_bitcnt_t>(bits));
        mpz_nextprime(p, p);
        ASSERT_FALSE(Shown(p)) << p.Decimal();
        mpz_set_ui(q, rng.Engine()() | 1);
        mpz_nextprime(q, q);
        mpz_mul(n, p, q);
        // A Fermat test may miss a composite, but a random product of this size passing all four
        // bases is practically excluded.
        ASSERT_TRUE(Shown(n)) << n.Decimal();
    }
}

}  // namespace
