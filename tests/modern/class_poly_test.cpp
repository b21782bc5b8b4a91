// Class polynomials computed at run time (class_poly_eta.h) and their
// fixed-point arithmetic (class_poly_fixed.h).
//
// The fixed-point constants and functions against their known digits; the
// computed polynomials against the table of tools/eta_class_polys.py (text
// for text, every level, with and without the sqrt D part); where gp is
// installed, against its Hilbert class polynomials (F_N of every root of
// ours modulo a split prime is a root of polclass(D) there); roots of
// computed polynomials giving curves of the right order (GMP counts); the
// rounding check refusing too low a precision and a level that is no class
// invariant; the list of computable discriminants; the cache.
#include <gmp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "factor/modern/class_poly_eta.h"
#include "factor/modern/class_poly_fixed.h"
#include "factor/modern/ecpp.h"
#include "factor/modern/certificate.h"
#include "factor/modern/nat.h"
#include "factor/modern/poll.h"
#include "tests/support/gmp_primes.h"
#include "tests/support/gp_curves.h"

namespace {

using modern::Fixed;
using modern::Nat;

constexpr unsigned long kSeed = 20261225;

// The first `digits` decimals of |x| after the point, and the whole part.
std::string Decimals(const Fixed& x, std::size_t precision, int digits) {
    const Nat scaled = (x.magnitude * Nat::Pow(Nat(10), static_cast<std::uint64_t>(digits))) >> precision;
    return scaled.ToDecimal();
}

TEST(ClassPolyFixed, ConstantsAndFunctionsHaveTheirKnownDigits) {
    const std::size_t p = 300;
    // 60 decimals, truncated.
    EXPECT_EQ(Decimals(modern::FixedPi(p), p, 60), "3141592653589793238462643383279502884197169399375105820974944");
    const Fixed one = modern::FixedFromInt(1, p);
    EXPECT_EQ(Decimals(modern::FixedExp(one, p), p, 60), "2718281828459045235360287471352662497757247093699959574966967");
    // exp(100) = 2.688117141816135448412625551580013587361111877374192241519160... e43
    const std::string e100 = Decimals(modern::FixedExp(modern::FixedFromInt(100, p), p), p, 10);
    EXPECT_EQ(e100.substr(0, 45), "268811714181613544841262555158001358736111187");
    const modern::Complex z = modern::ComplexExpI(one, p);
    EXPECT_EQ(Decimals(z.re, p, 60), "540302305868139717400936607442976603732310420617922227670097");
    EXPECT_EQ(Decimals(z.im, p, 60), "841470984807896506652502321630298999622563060798371065672751");
    const modern::Complex w = modern::ComplexExpI(modern::FixedNeg(modern::FixedPi(p)), p);   // -1
    const modern::FixedRounded minus_one = modern::FixedRound(w.re, p);
    EXPECT_TRUE(minus_one.negative);
    EXPECT_EQ(minus_one.magnitude, Nat(1));
    EXPECT_LE(minus_one.distance.BitLength() + 200, p);
    EXPECT_LE(w.im.magnitude.BitLength() + 200, p);
    EXPECT_EQ(Decimals(modern::FixedSqrtInt(2, p), p, 40), "14142135623730950488016887242096980785696");
    // (3 + 4i) / (1 - 2i) = -1 + 2i.
    const modern::Complex a{modern::FixedFromInt(3, p), modern::FixedFromInt(4, p)};
    const modern::Complex b{modern::FixedFromInt(1, p), modern::FixedFromInt(-2, p)};
    const modern::Complex q = modern::ComplexDiv(a, b, p);
    const modern::FixedRounded re = modern::FixedRound(q.re, p), im = modern::FixedRound(q.im, p);
    EXPECT_TRUE(re.negative);
    EXPECT_EQ(re.magnitude, Nat(1));
    EXPECT_FALSE(im.negative);
    EXPECT_EQ(im.magnitude, Nat(2));
    EXPECT_LE(re.distance.BitLength() + 4, p);
}

// Table index by discriminant, eta entries only.
std::vector<std::size_t> EtaTableEntries() {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < modern::ClassPolynomialCount(); ++i)
        if (modern::ClassPolynomialLevel(i) != 0) out.push_back(i);
    return out;
}

// Every level, with and without the sqrt D part, up to the largest class
// numbers of the table: the computed text is the table's text.
TEST(ClassPolyEta, ComputedPolynomialsAreTheTables) {
    const std::vector<std::size_t> eta = EtaTableEntries();
    ASSERT_GT(eta.size(), 1000u);
#ifdef VEXOLAN_SANITIZED
    const std::size_t stride = eta.size() / 25;
#else
    const std::size_t stride = eta.size() / 300;
#endif
    std::set<int> levels;
    int with_v = 0, without_v = 0, largest_h = 0;
    std::vector<std::size_t> picks;
    for (std::size_t k = 0; k < eta.size(); k += stride) picks.push_back(eta[k]);
    // The first entry of each level and the last (largest h, |D|) too.
    for (int level : {13, 7, 5, 3, 2})
        for (std::size_t i : eta)
            if (modern::ClassPolynomialLevel(i) == level) {
                picks.push_back(i);
                break;
            }
    picks.push_back(eta.back());
    for (std::size_t i : picks) {
        const int d = modern::ClassPolynomialDiscriminant(i);
        const int level = modern::ClassPolynomialLevel(i);
        ASSERT_EQ(modern::EtaLevel(d), level) << "D = " << d;
        const std::string table = modern::ClassPolynomialCoefficients(i);
        const std::optional<std::string> computed = modern::EtaClassPolynomial(d, level);
        ASSERT_TRUE(computed.has_value()) << "D = " << d << ", level " << level;
        EXPECT_EQ(*computed, table) << "D = " << d << ", level " << level;
        levels.insert(level);
        (table.find(" | ") == std::string::npos ? without_v : with_v)++;
        largest_h = std::max(largest_h, modern::ClassPolynomialDegree(i));
    }
    EXPECT_EQ(levels.size(), 5u);
    EXPECT_GT(with_v, 0);
    EXPECT_GT(without_v, 0);
    EXPECT_EQ(largest_h, 40);
}

// Too low a precision leaves coefficients far from whole numbers, and the
// check refuses it; so does a level N with (D/N) = -1 (w is then no class
// invariant of D); the bound's precision passes.
TEST(ClassPolyEta, TheRoundingCheckRefusesTooLowAPrecision) {
    for (const int d : {-13003, -20563, -39995}) {
        const int level = modern::EtaLevel(d);
        const std::size_t bits = modern::EtaPrecisionBits(d, modern::ReducedForms(d), level);
        EXPECT_TRUE(modern::EtaClassPolynomialAt(d, level, bits).has_value()) << "D = " << d;
        EXPECT_FALSE(modern::EtaClassPolynomialAt(d, level, bits / 3).has_value()) << "D = " << d;
    }
    // -13003: (D/13) = 1, (D/2) = -1 (D = 5 mod 8): level 2 is refused.
    EXPECT_EQ(modern::EtaLevel(-13003), 13);
    EXPECT_FALSE(modern::EtaClassPolynomialAt(-13003, 2, 4000).has_value());
    EXPECT_FALSE(modern::EtaClassPolynomial(-13003, 0).has_value());
}

bool IsFundamental(std::int64_t d) {
    const std::int64_t n = -d;
    auto squarefree = [](std::int64_t m) {
        for (std::int64_t f = 2; f * f <= m; ++f)
            if (m % (f * f) == 0) return false;
        return true;
    };
    if (n % 4 == 3) return squarefree(n);
    if (n % 4 != 0) return false;
    const std::int64_t m = n / 4;
    return (m % 4 == 1 || m % 4 == 2) && squarefree(m);
}

// The list: sorted by (h, |D|), fundamental, h the number of reduced forms,
// the level EtaLevel's, none in the tables, every odd prime below 40,000.
TEST(ClassPolyEta, TheComputableListIsWhatItSays) {
    const auto& list = modern::ComputableDiscriminants();
    ASSERT_GT(list.size(), 20000u);
    std::set<int> table;
    for (std::size_t i = 0; i < modern::ClassPolynomialCount(); ++i) table.insert(modern::ClassPolynomialDiscriminant(i));
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& e = list[i];
        if (i) {
            const auto& p = list[i - 1];
            ASSERT_TRUE(p.h < e.h || (p.h == e.h && p.d > e.d)) << "D = " << e.d;
        }
        ASSERT_EQ(table.count(e.d), 0u) << "D = " << e.d;
        ASSERT_LE(e.h, 100);
        ASSERT_LE(-e.d, 500000);
        ASSERT_EQ(modern::EtaLevel(e.d), e.level) << "D = " << e.d;
    }
#ifdef VEXOLAN_SANITIZED
    const std::size_t stride = 500;
#else
    const std::size_t stride = 50;
#endif
    for (std::size_t i = 0; i < list.size(); i += stride) {
        const auto& e = list[i];
        EXPECT_TRUE(IsFundamental(e.d)) << "D = " << e.d;
        EXPECT_EQ(modern::ReducedForms(e.d).size(), static_cast<std::size_t>(e.h)) << "D = " << e.d;
        std::int64_t n = -e.d;
        while (n % 2 == 0) n /= 2;
        for (std::int64_t f = 3; f * f <= n; f += 2)
            while (n % f == 0) {
                EXPECT_LT(f, 40000) << "D = " << e.d;
                n /= f;
            }
        EXPECT_LT(n, 40000) << "D = " << e.d;
    }
    EXPECT_EQ(modern::ClassPolynomialCountWithComputed(), modern::ClassPolynomialCount() + list.size());
}

TEST(ClassPolyEta, TheCacheKeepsAPolynomialAndAStopIsNotKept) {
    const int d = modern::ComputableDiscriminants().front().d;
    const int level = modern::ComputableDiscriminants().front().level;
    std::atomic<bool> stop{true};
    EXPECT_EQ(modern::CachedEtaClassPolynomial(d, level, &stop), nullptr);
    const auto before = modern::EtaComputeTotalsSoFar().polynomials;
    const auto first = modern::CachedEtaClassPolynomial(d, level);
    ASSERT_NE(first, nullptr);
    const auto second = modern::CachedEtaClassPolynomial(d, level);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(modern::EtaComputeTotalsSoFar().polynomials, before + 1);
    EXPECT_GE(modern::EtaComputeTotalsSoFar().largest_h, modern::ComputableDiscriminants().front().h);
    EXPECT_EQ(*first, *modern::EtaClassPolynomial(d, level));
}

// ---------------------------------------------------------------------------
// Roots and curves.
// ---------------------------------------------------------------------------

// Entries of the computed part, over all class numbers to 100 and the first
// and last of every level: the j the curve phase makes from a root of the computed polynomial
// modulo a split prime of about 70 bits (every eighth also 400 bits) is the
// j-invariant of a curve with p + 1 -+ t points; j + 1 is not.
TEST(ClassPolyEta, RootsOfComputedPolynomialsGiveCurvesOfTheRightOrder) {
    gmp_randstate_t state;
    gmp_randinit_default(state);
    const unsigned long seed = kSeed + 1919;
    gmp_randseed_ui(state, seed);
    const std::size_t first = modern::ClassPolynomialCount(), all = modern::ClassPolynomialCountWithComputed();
#ifdef VEXOLAN_SANITIZED
    const std::size_t stride = (all - first) / 8;
#else
    const std::size_t stride = (all - first) / 30;
#endif
    // A spread over the list, and the first and last entry of each level.
    std::vector<std::size_t> picks;
    for (std::size_t i = first; i < all; i += stride) picks.push_back(i);
    for (int level : {13, 7, 5, 3, 2}) {
        std::size_t lo = all, hi = all;
        for (std::size_t i = first; i < all; ++i)
            if (modern::ClassPolynomialLevel(i) == level) {
                if (lo == all) lo = i;
                hi = i;
            }
        if (lo != all) {
            picks.push_back(lo);
            picks.push_back(hi);
        }
    }
    mpz_t t, p;
    mpz_inits(t, p, nullptr);
    std::set<int> levels;
    int checked = 0, largest_h = 0;
    for (std::size_t k = 0; k < picks.size(); ++k) {
        const std::size_t i = picks[k];
        const int d = modern::ClassPolynomialDiscriminant(i);
        for (unsigned bits : {35u, 200u}) {
            if (bits == 200 && k % 8) continue;
            const std::string prime = vtest::SplitPrime(d, bits, i, t);
            mpz_set_str(p, prime.c_str(), 10);
            const std::optional<Nat> j = modern::ClassPolynomialJ(*Nat::FromDecimal(prime), i);
            ASSERT_TRUE(j.has_value()) << "D = " << d << ", p = " << prime << ", seed " << seed;
            EXPECT_TRUE(vtest::CurveHasOrder(j->ToDecimal(), p, t, state))
                << "D = " << d << ", level " << modern::ClassPolynomialLevel(i) << ", p = " << prime << ", seed " << seed;
            if (checked == 0) {
                EXPECT_FALSE(vtest::CurveHasOrder((*j + Nat(1)).ToDecimal(), p, t, state)) << "the check itself";
            }
            ++checked;
        }
        levels.insert(modern::ClassPolynomialLevel(i));
        largest_h = std::max(largest_h, modern::ClassPolynomialDegree(i));
    }
    EXPECT_EQ(levels.size(), 5u);
    EXPECT_EQ(largest_h, 100);
    mpz_clears(t, p, nullptr);
    gmp_randclear(state);
}

// gp's Hilbert class polynomial as the oracle: modulo a split prime p, F_N
// of every root of our W is a root of polclass(D), and W has h roots.
TEST(ClassPolyEta, AgreesWithGpsHilbertClassPolynomials) {
    if (!vtest::GpInstalled()) GTEST_SKIP() << "gp is not installed";
    // Every level, class numbers from 20 to 100.
    std::vector<modern::ComputableDiscriminant> picks;
    const auto& list = modern::ComputableDiscriminants();
    for (int level : {13, 7, 5, 3, 2}) {
        for (const auto& e : list)
            if (e.level == level) {
                picks.push_back(e);
                break;
            }
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            if (it->level == level) {
                picks.push_back(*it);
                break;
            }
    }
    mpz_t t;
    mpz_init(t);
    std::ostringstream script;
    script << "F(w,N)=if(N==2,(w+16)^3/w,N==3,(w+27)*(w+3)^3/w,N==5,(w^2+10*w+5)^3/w,"
              "N==7,(w^2+13*w+49)*(w^2+5*w+1)^3/w,(w^2+5*w+13)*(w^4+7*w^3+20*w^2+19*w+1)^3/w);\n"
              "check(D,N,h,u,v,p)={my(r=sqrt(Mod(D,p)),W=Pol(0),H=polclass(D),rs);"
              "for(i=1,h,W+=(u[i]+if(#v,v[i],0)*r)/2*x^(i-1));W+=x^h;rs=polrootsmod(W,p);"
              "if(#rs!=h,return(0));for(i=1,#rs,if(subst(H,x,F(rs[i],N))!=0,return(0)));1};\n";
    for (const auto& e : picks) {
        const std::optional<std::string> text = modern::EtaClassPolynomial(e.d, e.level);
        ASSERT_TRUE(text.has_value()) << "D = " << e.d;
        std::string u = *text, v;
        if (const std::size_t bar = u.find(" | "); bar != std::string::npos) {
            v = u.substr(bar + 3);
            u = u.substr(0, bar);
        }
        std::replace(u.begin(), u.end(), ' ', ',');
        std::replace(v.begin(), v.end(), ' ', ',');
        const std::string p = vtest::SplitPrime(e.d, 40, 0, t);
        script << "print(" << e.d << ",\" \",check(" << e.d << "," << e.level << "," << e.h << ",[" << u << "],["
               << v << "]," << p << "));\n";
    }
    mpz_clear(t);
    const std::string output = vtest::RunGp(script.str());
    for (const auto& e : picks)
        EXPECT_NE(output.find(std::to_string(e.d) + " 1"), std::string::npos)
            << "D = " << e.d << ", level " << e.level << ", h " << e.h << "; gp said:\n"
            << output;
}

// ---------------------------------------------------------------------------
// Certificates whose steps took computed polynomials.
// ---------------------------------------------------------------------------

modern::CertifyResult CertifyComputedOnly(const std::string& p, int threads) {
    modern::NoPoll poll;
    modern::CertifyOptions options;
    options.threads = threads;
    options.ecpp_only = true;
    options.use_recent = false;
    options.seconds = 300;
    options.first_class_polynomial = modern::ClassPolynomialCount();
    return modern::Certify(*Nat::FromDecimal(p), poll, options);
}

// Every ECPP step restricted to the computed polynomials: the certificate
// passes the checker and gp's primecertisvalid, and is the same at 1 and 4
// threads.
TEST(ClassPolyEta, CertificatesOfComputedPolynomialsAreValid) {
    gmp_randstate_t state;
    gmp_randinit_default(state);
    const unsigned long seed = kSeed + 77;
    gmp_randseed_ui(state, seed);
#ifdef VEXOLAN_SANITIZED
    const int digits = 40;
#else
    const int digits = 90;
#endif
    const std::string p = vtest::RandomPrimeDecimal(state, digits);
    gmp_randclear(state);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", p = " + p);
    const auto before = modern::EtaComputeTotalsSoFar().polynomials;
    const modern::CertifyResult r = CertifyComputedOnly(p, 4);
    ASSERT_EQ(r.outcome, modern::CertifyOutcome::Proven) << r.why;
    EXPECT_GT(modern::EtaComputeTotalsSoFar().polynomials, before);
    EXPECT_GE(r.stats.ecpp_steps, 3);
    for (const auto& step : r.certificate.steps) EXPECT_EQ(step.kind, modern::StepKind::Ecpp);
    const modern::CheckResult check = modern::CheckCertificate(r.certificate);
    EXPECT_TRUE(check.valid) << check.why;
    const modern::CertifyResult one = CertifyComputedOnly(p, 1);
    ASSERT_EQ(one.outcome, modern::CertifyOutcome::Proven) << one.why;
    EXPECT_EQ(modern::WriteCertificate(one.certificate), modern::WriteCertificate(r.certificate));
    if (!vtest::GpInstalled()) GTEST_SKIP() << "gp is not installed: the PARI form is not checked";
    const std::optional<std::string> pari = modern::WritePariCertificate(r.certificate);
    ASSERT_TRUE(pari.has_value());
    EXPECT_EQ(vtest::GpVerdict(*pari), "1") << *pari;
}

}  // namespace
