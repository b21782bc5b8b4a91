// Certify and ECPP.
//
// Random primes of 30 to 300 digits (GMP, fixed seed, printed) get a
// certificate that the checker accepts, and in the PARI form one that gp's
// primecertisvalid accepts where gp is installed. The certificate is the
// same at 1 and 8 threads. Composites — the pseudoprime corpus, Carmichael
// numbers, random odd numbers — are never certified (GMP's
// mpz_probab_prime_p is the judge). The table of class polynomials is
// checked against an independent count of reduced forms. Stopping by the
// poll and by the budget, the progress line, and the proof the pipeline
// asks for (cheapest first) complete it.
#include <gmp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "factor/modern/bpsw.h"
#include "factor/modern/certificate.h"
#include "factor/modern/distribute.h"
#include "factor/modern/ecpp.h"
#include "tests/modern/limb_support.h"
#include "tests/support/gmp_primes.h"
#include "tests/support/gp_curves.h"

namespace {

using modern::Nat;

Nat N(const std::string& decimal) { return *Nat::FromDecimal(decimal); }

constexpr unsigned long kSeed = 20261225;

#ifdef VEXOLAN_SANITIZED
constexpr int kMostDigits = 120;
#else
constexpr int kMostDigits = 300;
#endif

std::string PrimeOfDigits(int digits) {
    gmp_randstate_t state;
    gmp_randinit_default(state);
    gmp_randseed_ui(state, kSeed + static_cast<unsigned long>(digits));
    std::string p = vtest::RandomPrimeDecimal(state, digits);
    gmp_randclear(state);
    return p;
}

modern::CertifyResult CertifyWith(const Nat& n, int threads, bool ecpp_only = false) {
    modern::NoPoll poll;
    modern::CertifyOptions options;
    options.threads = threads;
    options.ecpp_only = ecpp_only;
    options.seconds = 120;
    return modern::Certify(n, poll, options);
}

class RandomPrimes : public ::testing::TestWithParam<int> {};

TEST_P(RandomPrimes, CertifiedAndChecked) {
    const int digits = GetParam();
    if (digits > kMostDigits) GTEST_SKIP() << "sizes above " << kMostDigits << " digits are left to the plain build";
    const std::string p = PrimeOfDigits(digits);
    SCOPED_TRACE("seed " + std::to_string(kSeed + digits) + ", p = " + p);
    const modern::CertifyResult r = CertifyWith(N(p), 4);
    ASSERT_EQ(r.outcome, modern::CertifyOutcome::Proven) << r.why;
    const std::string text = modern::WriteCertificate(r.certificate);
    modern::NoPoll poll;
    const modern::CheckResult check = modern::CheckCertificateText(text, poll);
    EXPECT_TRUE(check.valid) << check.why;
}

TEST_P(RandomPrimes, PariFormCheckedByGp) {
    const int digits = GetParam();
    if (digits > kMostDigits) GTEST_SKIP() << "sizes above " << kMostDigits << " digits are left to the plain build";
    if (!vtest::GpInstalled()) GTEST_SKIP() << "gp is not installed";
    const std::string p = PrimeOfDigits(digits);
    SCOPED_TRACE("seed " + std::to_string(kSeed + digits) + ", p = " + p);
    const modern::CertifyResult r = CertifyWith(N(p), 4, true);
    ASSERT_EQ(r.outcome, modern::CertifyOutcome::Proven) << r.why;
    for (const auto& step : r.certificate.steps) EXPECT_EQ(step.kind, modern::StepKind::Ecpp);
    const std::optional<std::string> pari = modern::WritePariCertificate(r.certificate);
    ASSERT_TRUE(pari);
    EXPECT_EQ(vtest::GpVerdict(*pari), "1") << *pari;
}

INSTANTIATE_TEST_SUITE_P(Digits, RandomPrimes, ::testing::Values(30, 50, 80, 120, 160, 200, 250, 300));

TEST(Ecpp, GpRejectsACorruptedPariCertificate) {
    if (!vtest::GpInstalled()) GTEST_SKIP() << "gp is not installed";
    modern::CertifyResult r = CertifyWith(N(PrimeOfDigits(40)), 1, true);
    ASSERT_EQ(r.outcome, modern::CertifyOutcome::Proven);
    r.certificate.steps[0].y = (r.certificate.steps[0].y + Nat(1)) % r.certificate.steps[0].n;
    EXPECT_EQ(vtest::GpVerdict(*modern::WritePariCertificate(r.certificate)), "0");
}

// On more than one thread the discriminant groups run in waves whose size
// follows the thread count (a few discriminants per thread); the steps must
// still be those of one group at a time. Two sizes: below and above the
// change of the orders' trial bound at 800 bits.
TEST(Ecpp, TheCertificateDoesNotDependOnTheThreads) {
    for (const int digits : {kMostDigits >= 150 ? 150 : 80, kMostDigits >= 260 ? 260 : 100}) {
        const Nat p = N(PrimeOfDigits(digits));
        const modern::CertifyResult one = CertifyWith(p, 1, true);
        ASSERT_EQ(one.outcome, modern::CertifyOutcome::Proven) << digits;
        for (const int threads : {3, 8}) {
            const modern::CertifyResult more = CertifyWith(p, threads, true);
            ASSERT_EQ(more.outcome, modern::CertifyOutcome::Proven) << digits << " digits, " << threads << " threads";
            EXPECT_EQ(modern::WriteCertificate(one.certificate), modern::WriteCertificate(more.certificate))
                << digits << " digits, " << threads << " threads";
        }
    }
}

namespace {

// The down-run's strong tests sent elsewhere: here, on the calling thread,
// with slots that fail on purpose (never answer) to show the prover then
// tests their items itself.
class FakePrpRunner final : public modern::PrpBatchRunner {
public:
    FakePrpRunner(int slots, int failing_slot, std::size_t least_bits)
        : slots_(slots), failing_slot_(failing_slot), least_bits_(least_bits) {}
    int Slots() const override { return slots_; }
    std::size_t TestsPerItem() const override { return 3; }
    std::size_t LeastBits() const override { return least_bits_; }
    bool Run(int slot, const std::vector<Nat>& qs, std::vector<char>& passed, const std::atomic<bool>&) override {
        EXPECT_GE(slot, 0);
        EXPECT_LT(slot, slots_);
        EXPECT_LE(qs.size(), 3u);
        if (slot == failing_slot_) {
            ++refused;
            return false;
        }
        passed.clear();
        for (const Nat& q : qs) passed.push_back(modern::IsStrongProbablePrime(q, 2) ? 1 : 0);
        ++answered;
        return true;
    }
    std::atomic<int> answered{0}, refused{0};

private:
    int slots_, failing_slot_;
    std::size_t least_bits_;
};

}  // namespace

// The strong tests of order rests given to a runner elsewhere (--mpi) leave
// the certificate as it is without one: with one slot, with three, and with
// a slot that never answers, whose items the prover tests itself; and a
// runner whose least size is above N's, which gets no item at all.
TEST(Ecpp, TheCertificateDoesNotDependOnWhereTheTestsRan) {
    const Nat p = N(PrimeOfDigits(kMostDigits >= 150 ? 150 : 100));
    modern::NoPoll poll;
    modern::CertifyOptions options;
    options.threads = 2;
    options.ecpp_only = true;
    options.seconds = 120;
    options.use_recent = false;   // each run makes its own
    const modern::CertifyResult alone = modern::Certify(p, poll, options);
    ASSERT_EQ(alone.outcome, modern::CertifyOutcome::Proven);
    ASSERT_GT(alone.stats.prp_tests, 0u);
    struct Case {
        int slots, failing_slot;
        std::size_t least_bits;
    };
    const std::size_t above = p.BitLength() + 1;
    for (const Case c : {Case{1, -1, 0}, Case{3, -1, 0}, Case{3, 1, 0}, Case{1, 0, 0}, Case{3, -1, above}}) {
        FakePrpRunner runner(c.slots, c.failing_slot, c.least_bits);
        options.prp_runner = &runner;
        const modern::CertifyResult elsewhere = modern::Certify(p, poll, options);
        ASSERT_EQ(elsewhere.outcome, modern::CertifyOutcome::Proven) << c.slots << " slots, failing " << c.failing_slot;
        EXPECT_EQ(modern::WriteCertificate(alone.certificate), modern::WriteCertificate(elsewhere.certificate))
            << c.slots << " slots, failing " << c.failing_slot;
        EXPECT_EQ(alone.stats.prp_tests, elsewhere.stats.prp_tests);
        if (c.least_bits == above) {
            EXPECT_EQ(runner.answered.load() + runner.refused.load(), 0) << "items below the runner's least size";
        } else if (c.failing_slot < 0 || c.slots > 1) {
            EXPECT_GT(runner.answered.load(), 0) << c.slots << " slots";
        }
        if (c.failing_slot >= 0) {
            EXPECT_GT(runner.refused.load(), 0) << c.slots << " slots";
        }
    }
}

// Composites that pass many tests; none may be certified, and GMP agrees
// that they are composite.
TEST(Ecpp, CompositesAreNeverCertified) {
    const char* const composites[] = {
        "3825123056546413051", "318665857834031151167461", "3317044064679887385961981",
        "147573952589676412927", "2535301200456458802993406410751", "18446744073709551617",
        "340282366920938463463374607431768211457", "561", "41041", "9746347772161",
        "18457883288813385649",   // a Carmichael number above 2^64
        "340282366920938463942989953348216553641", "18446743979220271189",
    };
    for (const char* c : composites) {
        vtest::Mpz v;
        mpz_set_str(v, c, 10);
        ASSERT_EQ(mpz_probab_prime_p(v, 40), 0) << c;
        const modern::CertifyResult r = CertifyWith(N(c), 2);
        EXPECT_EQ(r.outcome, modern::CertifyOutcome::Composite) << c;
    }
    // Random odd numbers of 20 to 60 digits: certified exactly when GMP says prime.
    gmp_randstate_t state;
    gmp_randinit_default(state);
    gmp_randseed_ui(state, kSeed);
    std::printf("random odd numbers from seed %lu\n", kSeed);
    vtest::Mpz x;
    int primes = 0;
    for (int i = 0; i < 60; ++i) {
        mpz_urandomb(x, state, 64 + static_cast<unsigned long>(i) * 2);
        mpz_setbit(x, 0);
        if (i % 3 == 0) mpz_nextprime(x, x);
        char buffer[256];
        mpz_get_str(buffer, 10, x);
        const bool gmp_prime = mpz_probab_prime_p(x, 40) != 0;
        const modern::CertifyResult r = CertifyWith(N(buffer), 2);
        EXPECT_EQ(r.outcome == modern::CertifyOutcome::Proven, gmp_prime) << buffer;
        primes += gmp_prime;
    }
    EXPECT_GE(primes, 20);
    gmp_randclear(state);
}

// An independent count of the reduced primitive forms of discriminant d.
int ClassNumber(int d) {
    int h = 0;
    for (int a = 1; 3 * a * a <= -d; ++a)
        for (int b = -a + 1; b <= a; ++b) {
            if ((b * b - d) % (4 * a)) continue;
            const int c = (b * b - d) / (4 * a);
            if (c < a || (b < 0 && a == c)) continue;
            if (std::gcd(std::gcd(a, std::abs(b)), c) != 1) continue;
            ++h;
        }
    return h;
}

TEST(Ecpp, TheClassPolynomialTableIsWhatItSays) {
    const std::size_t count = modern::ClassPolynomialCount();
    ASSERT_GT(count, 500u);
    for (std::size_t i = 0; i < count; ++i) {
        const int d = modern::ClassPolynomialDiscriminant(i);
        const int h = modern::ClassPolynomialDegree(i);
        ASSERT_LT(d, 0);
        EXPECT_TRUE((-d) % 4 == 3 || (-d) % 16 == 4 || (-d) % 16 == 8) << d;   // fundamental
        EXPECT_EQ(ClassNumber(d), h) << d;
        // h coefficients of x^0 .. x^(h-1); for an eta quotient also h of
        // the sqrt D part after " | " when it is there.
        const std::string text = modern::ClassPolynomialCoefficients(i);
        const int level = modern::ClassPolynomialLevel(i);
        EXPECT_TRUE(level == 0 || level == 2 || level == 3 || level == 5 || level == 7 || level == 13) << d;
        const std::size_t bar = text.find(" | ");
        if (level == 0) {
            EXPECT_EQ(bar, std::string::npos) << d;
        }
        const int words = static_cast<int>(std::count(text.begin(), text.end(), ' ')) + 1;
        EXPECT_EQ(words, bar == std::string::npos ? h : 2 * h + 1) << d;
        if (i) {
            // The Hilbert polynomials first, then the eta quotients', each by
            // (h, |D|).
            const int dp = modern::ClassPolynomialDiscriminant(i - 1), hp = modern::ClassPolynomialDegree(i - 1);
            const bool eta_p = modern::ClassPolynomialLevel(i - 1) != 0, eta = level != 0;
            EXPECT_TRUE(eta_p < eta || (eta_p == eta && (hp < h || (hp == h && -dp < -d)))) << "order at " << d;
        }
    }
    // The known ones: H_-3 = x, H_-4 = x - 1728, H_-7 = x + 3375, H_-15 = x^2 + 191025 x - 121287375.
    EXPECT_STREQ(modern::ClassPolynomialCoefficients(0), "0");
    EXPECT_STREQ(modern::ClassPolynomialCoefficients(1), "-1728");
    EXPECT_STREQ(modern::ClassPolynomialCoefficients(2), "3375");
    for (std::size_t i = 0; i < count; ++i)
        if (modern::ClassPolynomialDiscriminant(i) == -15) {
            EXPECT_STREQ(modern::ClassPolynomialCoefficients(i), "-121287375 191025");
        }
}

// Every polynomial of the table, modulo a prime p = (t^2 + |D| s^2)/4 of about
// 70 bits (it splits into principal ideals, so the class polynomial has
// roots there): the j the curve phase makes from a root (through F_N for the
// eta quotients) is the j-invariant of a curve with p + 1 -+ t points. A
// wrong coefficient, level, square root of D or conversion gives a curve of
// some other order. The same check with j + 1 fails, so the check can fail.
TEST(Ecpp, EveryClassPolynomialsRootsGiveCurvesOfTheRightOrder) {
    gmp_randstate_t state;
    gmp_randinit_default(state);
    const unsigned long seed = kSeed + 19;
    gmp_randseed_ui(state, seed);
    const std::size_t count = modern::ClassPolynomialCount();
    // About 700 of them (a few seconds), spread over the whole table.
#ifdef VEXOLAN_SANITIZED
    const std::size_t stride = count / 100 + 1, multi_limb_every = 10;
#else
    const std::size_t stride = count / 700 + 1, multi_limb_every = 25;
#endif
    mpz_t t, v;
    mpz_inits(t, v, nullptr);
    int checked = 0, eta = 0, multi_limb = 0;
    // p of about 70 bits (the two-limb context) for every entry sampled, and
    // of about 400 bits (the multi-limb context) for every 25th (10th
    // sanitized).
    auto check = [&](std::size_t i, unsigned t_bits) {
        const int d = modern::ClassPolynomialDiscriminant(i);
        const std::string prime = vtest::SplitPrime(d, t_bits, static_cast<unsigned long>(i) * 1000, t);
        mpz_set_str(v, prime.c_str(), 10);
        const std::optional<Nat> j = modern::ClassPolynomialJ(N(prime), i);
        ASSERT_TRUE(j.has_value()) << "D = " << d << ", p = " << prime << ", seed " << seed;
        EXPECT_TRUE(vtest::CurveHasOrder(j->ToDecimal(), v, t, state))
            << "D = " << d << ", level " << modern::ClassPolynomialLevel(i) << ", p = " << prime
            << ", seed " << seed;
        if (checked == 0) {
            EXPECT_FALSE(vtest::CurveHasOrder((*j + Nat(1)).ToDecimal(), v, t, state)) << "the check itself, D = " << d;
        }
        ++checked;
    };
    for (std::size_t i = 0, sampled = 0; i < count; i += stride, ++sampled) {
        const int d = modern::ClassPolynomialDiscriminant(i);
        if (d == -3 || d == -4) continue;   // j = 0, 1728: the curve phase's own twists
        check(i, 35);
        if (sampled % multi_limb_every == 0) {
            check(i, 200);
            ++multi_limb;
        }
        eta += modern::ClassPolynomialLevel(i) != 0;
    }
    EXPECT_GE(multi_limb, 5);
    EXPECT_GT(eta, 0);
    mpz_clears(t, v, nullptr);
    gmp_randclear(state);
}

TEST(Ecpp, StopsByThePollAndByTheBudget) {
    const Nat p = N(PrimeOfDigits(100));
    modern::CountdownPoll poll(3);
    modern::CertifyOptions options;
    options.threads = 2;
    EXPECT_EQ(modern::Certify(p, poll, options).outcome, modern::CertifyOutcome::Stopped);
    modern::NoPoll never;
    options.seconds = 0.0;
    EXPECT_EQ(modern::Certify(N(PrimeOfDigits(101)), never, options).outcome, modern::CertifyOutcome::Stopped);
}

class ProgressPoll final : public modern::Poll {
public:
    bool Check() override { return false; }
    bool ProgressWanted() const override { return true; }
    void Progress(std::string_view what) override { lines.emplace_back(what); }
    std::vector<std::string> lines;
};

TEST(Ecpp, SaysWhereItIs) {
    ProgressPoll poll;
    modern::CertifyOptions options;
    options.threads = 2;
    options.ecpp_only = true;
    const modern::CertifyResult r = modern::Certify(N(PrimeOfDigits(200)), poll, options);
    ASSERT_EQ(r.outcome, modern::CertifyOutcome::Proven);
    ASSERT_FALSE(poll.lines.empty());
    EXPECT_EQ(poll.lines.front(), "ECPP: step 1, 200 digits left");
    for (const std::string& line : poll.lines)
        EXPECT_TRUE(line.rfind("ECPP: step ", 0) == 0 || line.rfind("ECPP: curves, ", 0) == 0 ||
                    line == "ECPP: checking the certificate")
            << line;
}

TEST(Ecpp, ThePipelinesProofIsTheCheapest) {
    modern::NoPoll poll;
    modern::ProveOptions options;
    options.threads = 2;
    struct Case {
        std::string n;
        const char* how;
    };
    const Case cases[] = {
        {"618970019642690137449562111", "N-1"},                                  // 2^89 - 1
        {"6864797660130609714981900799081393217269435300143305409394463459185543183397656052122559640661454554977296311391480858037121987999716643812574028291115057151", "N+1"},   // 2^521 - 1
        {PrimeOfDigits(60), "ECPP"},
        {"18446744073709551557", "BPSW below 2^64"},
    };
    for (const Case& k : cases) {
        const modern::Verdict v = modern::ProveCheapestFirst(N(k.n), poll, options);
        EXPECT_EQ(v.certainty, modern::Certainty::Proven) << k.n;
        EXPECT_EQ(v.how, k.how) << k.n;
        if (!N(k.n).FitsU64()) {
            EXPECT_TRUE(modern::RecentCertificate(N(k.n))) << k.n;
        }
    }
}

}  // namespace

// The root finding's three squaring paths modulo f against GMP, on random
// moduli of 1 to 52 limbs and random monic f of degree 2 to 100 (the
// Karatsuba path's schoolbook products, one and several levels of splitting,
// odd and even halves), and with every coefficient N - 1, which fills the
// exact sums the most. The hook runs each path whatever the degree.
TEST(Ecpp, EverySquaringPathOfTheRootFindingAgreesWithGmp) {
    const unsigned long seed = kSeed + 19;
    std::printf("seed %lu\n", seed);
    gmp_randstate_t state;
    gmp_randinit_default(state);
    gmp_randseed_ui(state, seed);
    struct Shape {
        int bits, degree;
        bool extreme;
    };
    const std::vector<Shape> shapes = {{60, 2, false},    {64, 5, false},     {128, 8, false},  {127, 9, false},
                                       {320, 12, true},   {1000, 16, false},  {1100, 24, true}, {3300, 40, false},
                                       {3322, 41, true},  {200, 33, false},   {64, 20, true},
                                       {1000, 64, false}, {600, 100, true}};
    mpz_t n, x, acc;
    mpz_inits(n, x, acc, nullptr);
    auto text = [](const mpz_t v) {
        std::vector<char> buffer(mpz_sizeinbase(v, 10) + 2);
        mpz_get_str(buffer.data(), 10, v);
        return std::string(buffer.data());
    };
    for (const Shape& shape : shapes) {
        mpz_urandomb(n, state, static_cast<mp_bitcnt_t>(shape.bits));
        mpz_setbit(n, static_cast<mp_bitcnt_t>(shape.bits - 1));
        mpz_setbit(n, 0);
        const std::size_t d = static_cast<std::size_t>(shape.degree);
        // f monic of degree d, r of degree d - 1: text for Nat, values for GMP.
        std::vector<std::string> f_text(d + 1), r_text(d);
        for (std::size_t i = 0; i <= d; ++i) {
            if (i == d) mpz_set_ui(x, 1);
            else if (shape.extreme) mpz_sub_ui(x, n, 1);
            else mpz_urandomm(x, state, n);
            f_text[i] = text(x);
        }
        for (std::size_t i = 0; i < d; ++i) {
            if (shape.extreme) mpz_sub_ui(x, n, 1);
            else mpz_urandomm(x, state, n);
            r_text[i] = text(x);
        }
        // GMP: the square, then the remainder by f from the top down.
        std::vector<std::string> expected;
        {
            std::vector<mpz_t> s(2 * d - 1), r(d), f(d + 1);
            for (auto& v : s) mpz_init_set_ui(v, 0);
            for (std::size_t i = 0; i < d; ++i) mpz_init_set_str(r[i], r_text[i].c_str(), 10);
            for (std::size_t i = 0; i <= d; ++i) mpz_init_set_str(f[i], f_text[i].c_str(), 10);
            for (std::size_t i = 0; i < d; ++i)
                for (std::size_t j = 0; j < d; ++j) mpz_addmul(s[i + j], r[i], r[j]);
            for (std::size_t top = 2 * d - 1; top-- > d;) {
                mpz_mod(acc, s[top], n);
                for (std::size_t i = 0; i < d; ++i) mpz_submul(s[top - d + i], acc, f[i]);
            }
            for (std::size_t i = 0; i < d; ++i) {
                mpz_mod(s[i], s[i], n);
                expected.push_back(text(s[i]));
            }
            while (!expected.empty() && expected.back() == "0") expected.pop_back();
            for (auto& v : s) mpz_clear(v);
            for (auto& v : r) mpz_clear(v);
            for (auto& v : f) mpz_clear(v);
        }
        std::vector<Nat> fn, rn;
        for (const auto& v : f_text) fn.push_back(N(v));
        for (const auto& v : r_text) rn.push_back(N(v));
        for (int path = 0; path < 3; ++path) {
            const std::vector<Nat> got = modern::SquareModPolynomialForTest(N(text(n)), rn, fn, path);
            std::vector<std::string> got_text;
            for (const Nat& v : got) got_text.push_back(v.ToDecimal());
            EXPECT_EQ(got_text, expected) << "path " << path << ", " << shape.bits << " bits, degree " << d;
        }
    }
    mpz_clears(n, x, acc, nullptr);
    gmp_randclear(state);
}
