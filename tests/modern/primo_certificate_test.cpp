// The Primo export, checked by the tests' own checker on GMP
// (tests/support/primo_checker.h), which recomputes every step.
//
// A table of primes of 20-150 digits: the export is accepted, carries the
// native certificate's numbers field for field (S = m/q, W = N + 1 - m,
// R = q, A = a, B = b, T = x), and every number of every line changed by +1 and by -1 is
// rejected (S, A, B and T, which Type 3 leaves partly free, are rejected
// unless the changed text is itself a proof of the same numbers), as are swapped or dropped tests, a wrong TestCount, a composite
// candidate and a composite last R. The checker itself is checked on
// certificates made by hand so that each of its rules is seen to fire.
#include <gmp.h>
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "factor/modern/certificate.h"
#include "factor/modern/ecpp.h"
#include "tests/support/certificate_text.h"
#include "tests/support/primo_checker.h"

namespace {

using modern::Certificate;
using modern::Nat;
using testsupport::CheckPrimoCertificate;
using testsupport::Joined;
using testsupport::Lines;

Nat N(const std::string& decimal) { return *Nat::FromDecimal(decimal); }

// The first prime above 10^(digits-1) + offset, by GMP.
std::string PrimeOf(int digits, unsigned long offset) {
    mpz_t v;
    mpz_init(v);
    mpz_ui_pow_ui(v, 10, digits - 1);
    mpz_add_ui(v, v, offset);
    mpz_nextprime(v, v);
    std::string out(mpz_sizeinbase(v, 10) + 2, '\0');
    mpz_get_str(out.data(), 10, v);
    out.resize(out.find('\0'));
    mpz_clear(v);
    return out;
}

Certificate EcppChain(const Nat& n) { return testsupport::ProvenCertificate(n, true); }

// A "$hex" or decimal value +- delta, in the same notation; "" when it
// would go below zero.
std::string Shifted(const std::string& value, int delta) {
    // A negative W: its magnitude moves the other way.
    if (!value.empty() && value[0] == '-') {
        const std::string magnitude = Shifted(value.substr(1), -delta);
        return magnitude.empty() ? "" : "-" + magnitude;
    }
    const bool hex = !value.empty() && value[0] == '$';
    mpz_t v;
    mpz_init(v);
    mpz_set_str(v, hex ? value.c_str() + 1 : value.c_str(), hex ? 16 : 10);
    if (delta > 0) mpz_add_ui(v, v, 1);
    else if (mpz_sgn(v) == 0) {
        mpz_clear(v);
        return "";
    } else {
        mpz_sub_ui(v, v, 1);
    }
    std::string out(mpz_sizeinbase(v, 16) + 2, '\0');
    mpz_get_str(out.data(), hex ? 16 : 10, v);
    out.resize(out.find('\0'));
    mpz_clear(v);
    if (hex)
        for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return (hex ? "$" : "") + out;
}

// Jacobi(T^3 + AT + B, N) for the test block around line i with T replaced.
int TestJacobiOfL(const std::vector<std::string>& lines, std::size_t i, const std::string& t) {
    std::string fields[3];   // N, A, B
    for (std::size_t j = i; j-- > 0 && lines[j].front() != '[';) {
        if (lines[j].rfind("N=", 0) == 0) fields[0] = lines[j].substr(3);
        if (lines[j].rfind("A=", 0) == 0) fields[1] = lines[j].substr(3);
        if (lines[j].rfind("B=", 0) == 0) fields[2] = lines[j].substr(3);
    }
    mpz_t n, a, b, x, l;
    mpz_inits(n, a, b, x, l, nullptr);
    mpz_set_str(n, fields[0].c_str(), 16);
    mpz_set_str(a, fields[1].c_str(), 16);
    mpz_set_str(b, fields[2].c_str(), 16);
    mpz_set_str(x, t.c_str() + 1, 16);
    mpz_mul(l, x, x);
    mpz_add(l, l, a);
    mpz_mul(l, l, x);
    mpz_add(l, l, b);
    mpz_mod(l, l, n);
    const int j = mpz_jacobi(l, n);
    mpz_clears(n, a, b, x, l, nullptr);
    return j;
}

struct Sample {
    std::string prime;
    Certificate certificate;
    std::string primo;
};

const std::vector<Sample>& Samples() {
    static const std::vector<Sample> samples = [] {
        std::vector<Sample> out;
        for (int digits : {21, 30, 60, 100, 150}) {
            Sample s;
            s.prime = PrimeOf(digits, 20261225);
            s.certificate = EcppChain(N(s.prime));
            s.primo = modern::WritePrimoCertificate(s.certificate).value_or("");
            out.push_back(std::move(s));
        }
        return out;
    }();
    return samples;
}

TEST(PrimoCertificate, AcceptedByAnIndependentCheck) {
    for (const Sample& s : Samples()) {
        ASSERT_FALSE(s.primo.empty()) << s.prime;
        const auto verdict = CheckPrimoCertificate(s.primo);
        EXPECT_TRUE(verdict.valid) << s.prime << ": " << verdict.why << "\n" << s.primo;
        EXPECT_EQ(s.primo.rfind("[PRIMO - Primality Certificate]\nFormat=4\nTestCount=" +
                                    std::to_string(s.certificate.steps.size()) + "\n",
                                0),
                  0u);
    }
}

// W = N + 1 - m as Primo writes it.
std::string Trace(const modern::CertificateStep& step) {
    const Nat n_plus_1 = step.n + Nat(1);
    return step.m > n_plus_1 ? "-" + modern::PrimoHex(step.m - n_plus_1) : modern::PrimoHex(n_plus_1 - step.m);
}

// The documented field mapping, step by step.
TEST(PrimoCertificate, FieldsAreTheNativeStepsNumbers) {
    for (const Sample& s : Samples()) {
        const std::string& text = s.primo;
        EXPECT_NE(text.find("\n[Candidate]\nN=" + modern::PrimoHex(N(s.prime)) + "\n"), std::string::npos);
        EXPECT_NE(text.find("\nDecimalSize=" + std::to_string(s.prime.size()) + "\n"), std::string::npos);
        for (std::size_t i = 0; i < s.certificate.steps.size(); ++i) {
            const modern::CertificateStep& step = s.certificate.steps[i];
            const std::string block = "\n[" + std::to_string(i + 1) + "]\nN=" + modern::PrimoHex(step.n) +
                                      "\nType=3\nS=" + modern::PrimoHex(step.m / step.q) + "\nW=" + Trace(step) +
                                      "\nR=" + modern::PrimoHex(step.q) + "\nA=" + modern::PrimoHex(step.a) +
                                      "\nB=" + modern::PrimoHex(step.b) + "\nT=" + modern::PrimoHex(step.x) + "\n";
            EXPECT_NE(text.find(block), std::string::npos) << s.prime << " step " << i + 1 << "\n" << text;
        }
    }
}

TEST(PrimoCertificate, HexadecimalFigures) {
    EXPECT_EQ(modern::PrimoHex(Nat(0)), "$0");
    EXPECT_EQ(modern::PrimoHex(Nat(255)), "$FF");
    EXPECT_EQ(modern::PrimoHex(Nat(1) << 64), "$10000000000000000");
    EXPECT_EQ(modern::PrimoHex(N("340282366920938463463374607431768211455")), "$FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF");
}

// Every number of every line (the section numbers included) +-1: rejected
// where it names what is proven; see below for the numbers that only say how.
TEST(PrimoCertificate, EveryFieldChangedByOneIsRejected) {
    int free_changes = 0, free_accepted = 0;
    for (const Sample& s : Samples()) {
        // Up to 100 digits: the 150-digit one costs seconds more for nothing new.
        if (s.prime.size() > 100) continue;
        const std::vector<std::string> lines = Lines(s.primo);
        int variants = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            std::string prefix, value, suffix;
            const std::size_t eq = line.find('=');
            if (line.size() > 2 && line.front() == '[' && line.back() == ']' &&
                line.find_first_not_of("0123456789", 1) == line.size() - 1) {
                prefix = "[";
                value = line.substr(1, line.size() - 2);
                suffix = "]";
            } else if (eq != std::string::npos && line.find("Written") == std::string::npos) {
                prefix = line.substr(0, eq + 1);
                value = line.substr(eq + 1);
            } else {
                continue;
            }
            for (int delta : {+1, -1}) {
                const std::string changed = Shifted(value, delta);
                if (changed.empty()) continue;
                std::vector<std::string> copy = lines;
                copy[i] = prefix + changed + suffix;
                ++variants;
                const auto verdict = CheckPrimoCertificate(Joined(copy));
                // Type 3 pins the numbers proven (N, R) but not how: T only
                // picks the point (L = T^3 + AT + B a square mod N gives a
                // curve isomorphic to the same one, a non-square its twist);
                // A next to a curve with j = 1728 (B = 0) or B next to one
                // with j = 0 (A = 0) may give a curve of the same order (a
                // quartic or sextic twist); and S only has to take P to a
                // point of order R, so S + 1 works when P itself has order R.
                // Such a changed certificate is another proof of the same
                // numbers, which the checker recomputed in full; what must
                // hold is that the changes are mostly rejected, and T only
                // with L a square.
                if (prefix == "T=" || prefix == "A=" || prefix == "B=" || prefix == "S=") {
                    ++free_changes;
                    if (verdict.valid) {
                        ++free_accepted;
                        if (prefix == "T=") {
                            EXPECT_EQ(TestJacobiOfL(lines, i, changed), 1) << s.prime << ": line " << i + 1;
                        }
                    }
                    continue;
                }
                EXPECT_FALSE(verdict.valid) << s.prime << ": line " << i + 1 << " '" << line << "' -> '" << copy[i] << "'";
            }
        }
        EXPECT_GT(variants, 20) << s.prime;
    }
    EXPECT_LT(free_accepted * 2, free_changes) << free_accepted << " of " << free_changes;
}

// The blocks of the tests: [1] .. [k] after the candidate.
TEST(PrimoCertificate, TestsSwappedOrDroppedAreRejected) {
    const Sample& s = Samples()[3];   // 100 digits, several tests
    const std::vector<std::string> lines = Lines(s.primo);
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].size() > 2 && lines[i][0] == '[' && lines[i][1] >= '1' && lines[i][1] <= '9') starts.push_back(i);
    ASSERT_GE(starts.size(), 3u);
    auto block = [&](std::size_t k) {
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : lines.size();
        return std::vector<std::string>(lines.begin() + starts[k], lines.begin() + end);
    };
    const std::vector<std::string> head(lines.begin(), lines.begin() + starts[0]);
    // Two tests swapped, section numbers kept in order.
    for (std::size_t k = 0; k + 1 < starts.size(); ++k) {
        std::vector<std::string> out = head;
        for (std::size_t j = 0; j < starts.size(); ++j) {
            std::vector<std::string> b = block(j == k ? k + 1 : j == k + 1 ? k : j);
            b[0] = "[" + std::to_string(j + 1) + "]";
            out.insert(out.end(), b.begin(), b.end());
        }
        EXPECT_FALSE(CheckPrimoCertificate(Joined(out)).valid) << "swap " << k;
    }
    // The last test dropped, TestCount mended: its N's R is no longer small.
    {
        std::vector<std::string> out(lines.begin(), lines.begin() + starts.back());
        for (auto& l : out)
            if (l.rfind("TestCount=", 0) == 0) l = "TestCount=" + std::to_string(starts.size() - 1);
        const auto verdict = CheckPrimoCertificate(Joined(out));
        EXPECT_FALSE(verdict.valid);
        EXPECT_EQ(verdict.why, "the last R is not below 2^64");
    }
    // A test repeated.
    {
        std::vector<std::string> out = lines;
        std::vector<std::string> again = block(starts.size() - 1);
        again[0] = "[" + std::to_string(starts.size() + 1) + "]";
        out.insert(out.end(), again.begin(), again.end());
        for (auto& l : out)
            if (l.rfind("TestCount=", 0) == 0) l = "TestCount=" + std::to_string(starts.size() + 1);
        EXPECT_FALSE(CheckPrimoCertificate(Joined(out)).valid);
    }
}

// No composite comes out certified: the exporter is fed a certificate whose
// candidate is a composite (a chain of a prime with the candidate changed),
// and the checker rejects a composite last R and the rules one at a time.
TEST(PrimoCertificate, CompositesAndBrokenRulesAreRejected) {
    const Sample& s = Samples()[2];   // 60 digits
    {
        Certificate c = s.certificate;
        c.prime = c.prime * Nat(3) * Nat(5) * Nat(7) + Nat(2);   // odd, not the steps' N
        EXPECT_FALSE(modern::WritePrimoCertificate(c)) << "the candidate must be the first step's N";
        c.steps.front().n = c.prime;
        const std::optional<std::string> text = modern::WritePrimoCertificate(c);
        ASSERT_TRUE(text);
        EXPECT_FALSE(CheckPrimoCertificate(*text).valid);
    }
    // The last R times 9: composite.
    {
        Certificate c = s.certificate;
        modern::CertificateStep& last = c.steps.back();
        last.q = last.q * Nat(9);
        const std::optional<std::string> text = modern::WritePrimoCertificate(c);
        ASSERT_TRUE(text);
        EXPECT_FALSE(CheckPrimoCertificate(*text).valid);
    }
    // Hand-made texts, one rule each.
    const std::string good = s.primo;
    struct Case {
        const char* what;
        std::string from, to;
    };
    const std::vector<Case> cases = {
        {"Format 3", "Format=4", "Format=3"},
        {"Type 4 (needs J)", "Type=3", "Type=4"},
        {"a key unknown to Type 3", "\nT=", "\nJ=$1\nT="},
        {"a key twice", "\nT=", "\nA=$1\nT="},
        {"no W", "\nW=", "\nV="},
        {"no Candidate", "[Candidate]", "[Kandidat]"},
        {"a negative number", "\nS=$", "\nS=-$"},
        {"figures not hexadecimal", "\nS=$", "\nS=$G"},
        {"empty figures", "\nS=$", "\nS=$\nX="},
    };
    for (const Case& c : cases) {
        std::string text = good;
        const std::size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.what;
        text.replace(at, c.from.size(), c.to);
        EXPECT_FALSE(CheckPrimoCertificate(text).valid) << c.what;
    }
    // Decimal figures are read as well as '$' ones: the same certificate
    // with the candidate's N written in decimal stays valid.
    std::string decimal = good;
    const std::string hexN = "N=" + modern::PrimoHex(N(s.prime)) + "\n";
    decimal.replace(decimal.find(hexN), hexN.size(), "N=" + s.prime + "\n");
    EXPECT_TRUE(CheckPrimoCertificate(decimal).valid) << CheckPrimoCertificate(decimal).why;
}

TEST(PrimoCertificate, OnlyForOneChainOfEllipticCurveSteps) {
    modern::NoPoll poll;
    // 2^127 - 1: the native certificate is an N+1 or N-1 step.
    const modern::CertifyResult classic =
        modern::Certify(N("170141183460469231731687303715884105727"), poll, modern::CertifyOptions{});
    ASSERT_EQ(classic.outcome, modern::CertifyOutcome::Proven);
    EXPECT_FALSE(modern::WritePrimoCertificate(classic.certificate));
    // Below 2^64 there is no Primo certificate.
    const modern::CertifyResult small = modern::Certify(Nat(1000000007), poll, modern::CertifyOptions{});
    ASSERT_EQ(small.outcome, modern::CertifyOutcome::Proven);
    EXPECT_FALSE(modern::WritePrimoCertificate(small.certificate));
}

}  // namespace
