// The Baillie-PSW test against GMP's mpz_probab_prime_p on random numbers and
// primes of every size, and against a corpus of pseudoprimes, none of which
// may ever be called prime or probable prime: strong pseudoprimes to many
// bases, Carmichael numbers, composite Mersenne and Fermat numbers (strong
// pseudoprimes to base 2), the strong Lucas pseudoprimes, and a composite of
// 397 digits that passes the strong test for every base below 300.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "factor/modern/bpsw.h"
#include "tests/modern/limb_support.h"

namespace {

using modern::Certainty;
using modern::Nat;
using vtest::Mpz;
using vtest::ToMpz;

Nat Dec(const char* text) { return *Nat::FromDecimal(text); }

// A reference strong test written out directly on GMP, independent of the
// code under test.
bool GmpStrongProbablePrime(mpz_srcptr n, unsigned long base) {
    Mpz d, x, nMinus1;
    mpz_sub_ui(nMinus1, n, 1);
    const mp_bitcnt_t s = mpz_scan1(nMinus1, 0);
    mpz_tdiv_q_2exp(d, nMinus1, s);
    mpz_set_ui(x, base);
    mpz_powm(x, x, d, n);
    if (mpz_cmp_ui(x.get(), 1) == 0 || mpz_cmp(x, nMinus1) == 0) return true;
    for (mp_bitcnt_t r = 1; r < s; ++r) {
        mpz_mul(x, x, x);
        mpz_mod(x, x, n);
        if (mpz_cmp(x, nMinus1) == 0) return true;
    }
    return false;
}

// The strong Lucas pseudoprimes (Selfridge's parameters) below 330,000.
const std::vector<std::uint64_t> kStrongLucasPseudoprimes = {
    5459,   5777,   10877,  16109,  18971,  22499,  24569,  25199,  40309,  58519,  75077,  97439,
    100127, 113573, 115639, 130139, 155819, 158399, 161027, 162133, 176399, 176471, 189419, 192509,
    197801, 224369, 230691, 231703, 243629, 253259, 268349, 288919, 313499, 324899};

struct Known {
    const char* name;
    const char* value;
};

// Composites that fool one part of the test or many bases of the strong test.
const Known kCorpus[] = {
    {"spsp to bases 2..23", "3825123056546413051"},
    {"spsp to bases 2..37", "318665857834031151167461"},
    {"spsp to bases 2..41", "3317044064679887385961981"},
    {"spsp base 2", "2047"},
    {"spsp base 2", "3277"},
    {"spsp base 2", "4033"},
    {"spsp base 2", "4681"},
    {"spsp base 2, 2^41-1", "2199023255551"},
    {"spsp base 2, 2^47-1", "140737488355327"},
    {"spsp base 2, 2^53-1", "9007199254740991"},
    {"spsp base 2, 2^59-1", "576460752303423487"},
    {"spsp base 2, 2^67-1", "147573952589676412927"},
    {"spsp base 2, 2^71-1", "2361183241434822606847"},
    {"spsp base 2, 2^101-1", "2535301200456458802993406410751"},
    {"spsp base 2, F6", "18446744073709551617"},
    {"spsp base 2, F7", "340282366920938463463374607431768211457"},
    {"Carmichael", "561"},
    {"Carmichael", "41041"},
    {"Carmichael", "825265"},
    {"Carmichael", "321197185"},
    {"Carmichael", "5394826801"},
    {"Carmichael", "232250619601"},
    {"Carmichael", "9746347772161"},
    {"square of a prime", "1000000016000000063"},  // 1000000007^2
    {"square of the largest prime below 2^64", "340282366920938461286658806734041124249"},
    {"square of the smallest prime above 2^64", "340282366920938463942989953348216553641"},
    {"product of the two largest primes below 2^32", "18446743979220271189"},
};

TEST(Bpsw, CorpusOfPseudoprimesIsComposite) {
    for (const Known& k : kCorpus) {
        const Nat n = Dec(k.value);
        ASSERT_EQ(mpz_probab_prime_p(ToMpz(n), 30), 0) << "corpus entry is prime: " << k.value;
        const modern::Verdict v = modern::Bpsw(n);
        EXPECT_EQ(v.certainty, Certainty::Composite) << k.name << " " << k.value << " (" << v.how << ")";
        EXPECT_FALSE(v.IsPrime()) << k.value;
    }
}

// The base-2 entries of the corpus do pass the strong test to base 2, so the
// Lucas half is what rejects them; 3825123056546413051 passes the bases up
// to 23.
TEST(Bpsw, CorpusPassesWhatItShould) {
    for (const char* value : {"2047", "2199023255551", "9007199254740991", "147573952589676412927",
                              "2535301200456458802993406410751", "18446744073709551617", "3825123056546413051",
                              "318665857834031151167461"}) {
        EXPECT_TRUE(modern::IsStrongProbablePrime(Dec(value), 2)) << value;
        EXPECT_TRUE(GmpStrongProbablePrime(ToMpz(Dec(value)), 2)) << value;
    }
    for (unsigned long base : {2, 3, 5, 7, 11, 13, 17, 19, 23})
        EXPECT_TRUE(modern::IsStrongProbablePrime(Dec("3825123056546413051"), base)) << base;
}

// F. Arnault's construction: n = p (313(p-1)+1) (353(p-1)+1) with the prime p
// below is a strong pseudoprime to every base below 307.
TEST(Bpsw, CompositePassingEveryBaseBelow300) {
    const Nat p = Dec(
        "29674495668685510550154174642905332730771991799853043350995075531276838753171770199594238596428121188033664"
        "754218345562493168782883");
    const Nat q = Nat(313) * (p - Nat(1)) + Nat(1);
    const Nat r = Nat(353) * (p - Nat(1)) + Nat(1);
    const Nat n = p * q * r;
    for (const Nat* f : {&p, &q, &r}) ASSERT_GT(mpz_probab_prime_p(ToMpz(*f), 30), 0);
    const Mpz gn = ToMpz(n);
    for (unsigned long base = 2; base < 300; ++base) ASSERT_TRUE(GmpStrongProbablePrime(gn, base)) << base;
    for (std::uint64_t base : {2, 3, 5, 101, 293}) EXPECT_TRUE(modern::IsStrongProbablePrime(n, base)) << base;
    EXPECT_EQ(modern::Bpsw(n).certainty, Certainty::Composite) << modern::Bpsw(n).how;
}

// Chernick's Carmichael numbers (6k+1)(12k+1)(18k+1), all three factors prime.
TEST(Bpsw, CarmichaelNumbersAreComposite) {
    int found = 0;
    for (std::uint64_t k = 1; k < 30000; ++k) {
        const Nat a(6 * k + 1), b(12 * k + 1), c(18 * k + 1);
        if (mpz_probab_prime_p(ToMpz(a), 30) == 0 || mpz_probab_prime_p(ToMpz(b), 30) == 0 ||
            mpz_probab_prime_p(ToMpz(c), 30) == 0)
            continue;
        const Nat n = a * b * c;
        ++found;
        ASSERT_EQ(modern::Bpsw(n).certainty, Certainty::Composite) << n.ToDecimal();
        // And the square of a Carmichael number's factor times it: N = a^2 b.
        ASSERT_EQ(modern::Bpsw(a * a * b).certainty, Certainty::Composite) << (a * a * b).ToDecimal();
    }
    EXPECT_GT(found, 50);
}

// The Lucas half alone agrees with the list of strong Lucas pseudoprimes: for
// every odd non-square n below 330,000 it passes exactly the primes and the
// listed composites. This pins down Selfridge's choice of D and the test.
TEST(Bpsw, StrongLucasExactlyBelow330000) {
    std::vector<bool> composite(330000, false);
    for (std::uint64_t i = 2; i * i < composite.size(); ++i)
        if (!composite[i])
            for (std::uint64_t j = i * i; j < composite.size(); j += i) composite[j] = true;
    std::vector<bool> listed(composite.size(), false);
    for (std::uint64_t n : kStrongLucasPseudoprimes) listed[n] = true;
    for (std::uint64_t n = 5; n < composite.size(); n += 2) {
        const std::uint64_t root = modern::IsqrtLimb(n);
        if (root * root == n) continue;
        ASSERT_EQ(modern::IsStrongLucasProbablePrime(Nat(n)), !composite[n] || listed[n]) << n;
    }
}

// The strong test to base 2 agrees with the reference for every odd n below
// 400,000, and Bpsw agrees with a sieve there.
TEST(Bpsw, ExactBelow400000) {
    std::vector<bool> composite(400000, false);
    composite[0] = composite[1] = true;
    for (std::uint64_t i = 2; i * i < composite.size(); ++i)
        if (!composite[i])
            for (std::uint64_t j = i * i; j < composite.size(); j += i) composite[j] = true;
    for (std::uint64_t n = 0; n < composite.size(); ++n) {
        ASSERT_EQ(modern::Bpsw(Nat(n)).IsPrime(), !composite[n]) << n;
        ASSERT_EQ(modern::IsPrime64(n), !composite[n]) << n;
        if (n >= 3 && n % 2 == 1) {
            ASSERT_EQ(modern::IsStrongProbablePrime(Nat(n), 2), GmpStrongProbablePrime(ToMpz(Nat(n)), 2)) << n;
        }
    }
}

// Random numbers of every size up to 40 limbs, and primes near them, against
// GMP (30 rounds: its error is far below anything a test can meet).
TEST(Bpsw, RandomNumbersAgainstGmp) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    int primes = 0;
    for (int round = 0; round < vtest::Cases(3000); ++round) {
        // Primes from GMP's search up to 12 limbs (longer ones take it long),
        // plain random numbers up to 40.
        const bool searchPrime = rng.Chance(0.5);
        const std::size_t limbs = 1 + rng.Below(rng.Chance(0.7) ? 3 : searchPrime ? 12 : 40);
        Nat n = vtest::RandomNat(rng, limbs);
        Mpz gn = ToMpz(n);
        if (searchPrime) {
            mpz_nextprime(gn, gn);
            n = vtest::FromMpzNat(gn);
        }
        const bool gmpPrime = mpz_probab_prime_p(gn, 30) > 0;
        const modern::Verdict v = modern::Bpsw(n);
        ASSERT_EQ(v.IsPrime(), gmpPrime) << n.ToDecimal() << " (" << v.how << ")";
        primes += gmpPrime;
        // Proven exactly below 2^64, probable above.
        if (gmpPrime) {
            ASSERT_EQ(v.certainty, n.FitsU64() ? Certainty::Proven : Certainty::Probable) << n.ToDecimal();
        }
        // A product of two primes is never prime.
        if (gmpPrime && limbs < 8) {
            Mpz other;
            mpz_set(other, gn);
            mpz_nextprime(other, other);
            const Nat product = n * vtest::FromMpzNat(other);
            ASSERT_EQ(modern::Bpsw(product).certainty, Certainty::Composite) << product.ToDecimal();
        }
    }
    EXPECT_GT(primes, vtest::Cases(3000) / 4);
}

TEST(Bpsw, VerdictsAndTheirWords) {
    struct Case {
        const char* value;
        Certainty certainty;
        const char* how;
    };
    const Case cases[] = {
        {"0", Certainty::Composite, "trial division"},
        {"1", Certainty::Composite, "trial division"},
        {"2", Certainty::Proven, "trial division"},
        {"997", Certainty::Proven, "trial division"},
        {"999", Certainty::Composite, "trial division"},
        {"999983", Certainty::Proven, "trial division"},
        {"1018081", Certainty::Composite, "square"},  // 1009^2
        {"2047", Certainty::Composite, "trial division"},
        {"2199023255551", Certainty::Composite, "Lucas"},
        {"1000003", Certainty::Proven, "BPSW below 2^64"},
        {"18446744073709551557", Certainty::Proven, "BPSW below 2^64"},  // largest prime below 2^64
        {"18446744073709551577", Certainty::Composite, "base 2"},  // 2^64-39, no factor below 1000
        {"170141183460469231731687303715884105727", Certainty::Probable, "BPSW"},  // 2^127-1
        {"18446744073709551629", Certainty::Probable, "BPSW"},                     // smallest prime above 2^64
    };
    for (const Case& c : cases) {
        const modern::Verdict v = modern::Bpsw(Dec(c.value));
        EXPECT_EQ(v.certainty, c.certainty) << c.value;
        EXPECT_EQ(v.how, c.how) << c.value;
    }
}

TEST(Bpsw, StopsWhenThePollSays) {
    // 2^3217-1 is prime: the test would run every step of both halves.
    const Nat mersenne = Nat::Pow(Nat(2), 3217) - Nat(1);
    modern::CountdownPoll stopAtOnce(0);
    EXPECT_FALSE(modern::Bpsw(mersenne, stopAtOnce).has_value());
    modern::NoPoll never;
    const std::optional<modern::Verdict> v = modern::Bpsw(mersenne, never);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->certainty, Certainty::Probable);
    // A small number needs no poll at all.
    modern::CountdownPoll stopAgain(0);
    EXPECT_TRUE(modern::Bpsw(Nat(1000003), stopAgain).has_value());
}

TEST(Bpsw, JacobiAgainstGmp) {
    vtest::Random rng;
    SCOPED_TRACE(rng.Note());
    for (int round = 0; round < vtest::Cases(5000); ++round) {
        const Nat n = vtest::RandomNat(rng, 1 + rng.Below(4));
        const Nat odd = n.IsOdd() ? n : n + Nat(1);
        std::int64_t a = static_cast<std::int64_t>(rng.Engine()() >> rng.Below(64));
        if (rng.Chance(0.5)) a = -a;
        if (rng.Chance(0.1)) a = rng.Chance(0.5) ? INT64_MIN : INT64_MAX;
        Mpz ga(static_cast<long>(a));
        ASSERT_EQ(modern::Jacobi(a, odd), mpz_jacobi(ga, ToMpz(odd))) << a << " / " << odd.ToDecimal();
    }
}

}  // namespace
