// The certificate checker on its own.
//
// Valid certificates of every kind (trial, bpsw64, n-1, n+1, n^2-1, ecpp,
// several in one text) are accepted; then the corruption table: every
// number of every line changed by +1 and by -1, adjacent steps swapped, a
// step dropped or repeated, a composite named prime, a point off the curve,
// a wrong order, a circular reference — each must be rejected. The n^2-1
// prime was found (offline) so that neither side alone suffices after trial
// division: N - 1 and N + 1 have 2^16-smooth parts F1 and F2 with F1^3 < N
// and (F2 - 1)^2 < N, and the rests are composite.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "factor/modern/certificate.h"
#include "factor/modern/ecpp.h"
#include "factor/modern/threadpool.h"
#include "tests/support/certificate_text.h"
#include "tests/support/time_scale.h"

namespace {

using modern::Certificate;
using modern::CertificateStep;
using modern::CheckCertificateText;
using modern::Nat;
using modern::StepKind;
using testsupport::Joined;
using testsupport::Lines;

Nat N(const char* decimal) { return *Nat::FromDecimal(decimal); }

// The check of a text; for a text of one certificate the check with the
// steps spread over threads must say the same, word for word.
modern::CheckResult Check(const std::string& text) {
    modern::NoPoll poll;
    const modern::CheckResult r = CheckCertificateText(text, poll);
    std::string error;
    const auto parsed = modern::ParseCertificates(text, error);
    if (parsed && parsed->size() == 1) {
        modern::ThreadPool pool(3);
        const modern::CheckResult spread = modern::CheckCertificateParallel(
            parsed->front(),
            [&](std::size_t count, const std::function<void(std::size_t)>& work) {
                return pool.Run(count, [&](std::uint64_t i) { work(static_cast<std::size_t>(i)); }, [] { return false; });
            },
            pool.StopFlag());
        EXPECT_EQ(spread.valid, r.valid) << r.why;
        EXPECT_EQ(spread.why, r.why);
    }
    return r;
}

Certificate Made(const Nat& n, bool ecpp_only = false) { return testsupport::ProvenCertificate(n, ecpp_only); }

// Decimal a +- 1 for a decimal word (a > 0 for -1).
std::string Shifted(const std::string& word, int delta) {
    const Nat v = N(word.c_str());
    return (delta > 0 ? v + Nat(1) : v - Nat(1)).ToDecimal();
}

const char* const kBothPrime = "1000000000000000000981116715525527954236512651";

struct Sample {
    const char* what;
    Certificate certificate;
};

std::vector<Sample> Samples() {
    std::vector<Sample> out;
    out.push_back({"trial", Made(N("1000000007"))});
    out.push_back({"bpsw64", Made(N("18446744073709551557"))});
    out.push_back({"n-1 (2^89-1)", Made(N("618970019642690137449562111"))});
    out.push_back({"n+1 (153 * 2^120 - 1)", Made(N("203371883355092128554282480222892720127"))});
    out.push_back({"n^2-1", Made(N(kBothPrime))});
    out.push_back({"ecpp chain", Made(N("1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000079"), true)});
    return out;
}

TEST(Certificate, EveryKindIsWrittenAndAccepted) {
    const std::vector<Sample> samples = Samples();
    const StepKind expected[] = {StepKind::Trial, StepKind::Bpsw64, StepKind::NMinus1,
                                 StepKind::NPlus1, StepKind::Both, StepKind::Ecpp};
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const Certificate& c = samples[i].certificate;
        ASSERT_FALSE(c.steps.empty()) << samples[i].what;
        EXPECT_EQ(c.steps.front().kind, expected[i]) << samples[i].what;
        const std::string text = modern::WriteCertificate(c);
        const modern::CheckResult r = Check(text);
        EXPECT_TRUE(r.valid) << samples[i].what << ": " << r.why << "\n" << text;
        // Read back, written again: the same text.
        std::string error;
        const auto parsed = modern::ParseCertificates(text, error);
        ASSERT_TRUE(parsed) << error;
        ASSERT_EQ(parsed->size(), 1u);
        EXPECT_EQ(modern::WriteCertificate(parsed->front()), text);
    }
}

TEST(Certificate, SeveralInOneTextCommentsAndBlankLines) {
    const std::vector<Sample> samples = Samples();
    std::string text = "# made by a test\n\n";
    for (const Sample& s : samples) text += modern::WriteCertificate(s.certificate) + "\n";
    const modern::CheckResult r = Check(text);
    EXPECT_TRUE(r.valid) << r.why;
    EXPECT_EQ(Lines(r.why).size(), samples.size());
}

// Every number field +-1, for every sample: rejected.
TEST(Certificate, EveryFieldChangedByOneIsRejected) {
    for (const Sample& s : Samples()) {
        const std::vector<std::string> lines = Lines(modern::WriteCertificate(s.certificate));
        int variants = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::vector<std::string> words;
            std::size_t begin = 0;
            const std::string& line = lines[i];
            while (begin <= line.size()) {
                const std::size_t end = line.find(' ', begin);
                words.push_back(line.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
                if (end == std::string::npos) break;
                begin = end + 1;
            }
            for (std::size_t w = 1; w < words.size(); ++w) {
                if (words[w].empty() || words[w].find_first_not_of("0123456789") != std::string::npos) continue;
                for (int delta : {+1, -1}) {
                    if (delta < 0 && words[w] == "0") continue;
                    std::vector<std::string> changed_words = words;
                    changed_words[w] = Shifted(words[w], delta);
                    std::string changed_line;
                    for (std::size_t k = 0; k < changed_words.size(); ++k) {
                        if (k) changed_line += ' ';
                        changed_line += changed_words[k];
                    }
                    std::vector<std::string> changed = lines;
                    changed[i] = changed_line;
                    const modern::CheckResult r = Check(Joined(changed));
                    EXPECT_FALSE(r.valid) << s.what << ": line " << i + 1 << " \"" << line << "\" -> \"" << changed_line
                                          << "\" accepted";
                    ++variants;
                }
            }
        }
        EXPECT_GT(variants, 0) << s.what;
    }
}

// The step blocks of a text: [header lines, block 1, block 2, ..., end].
std::vector<std::vector<std::string>> Blocks(const std::string& text) {
    std::vector<std::vector<std::string>> blocks(1);
    for (const std::string& line : Lines(text)) {
        if (line.rfind("step ", 0) == 0 || line == "end") blocks.emplace_back();
        blocks.back().push_back(line);
    }
    return blocks;
}

std::string FromBlocks(const std::vector<std::vector<std::string>>& blocks) {
    std::string out;
    for (const auto& b : blocks) out += Joined(b);
    return out;
}

TEST(Certificate, StepsSwappedDroppedOrRepeatedAreRejected) {
    for (const Sample& s : Samples()) {
        const auto blocks = Blocks(modern::WriteCertificate(s.certificate));
        const std::size_t steps = blocks.size() - 2;
        for (std::size_t i = 1; i + 1 <= steps; ++i) {
            auto dropped = blocks;
            dropped.erase(dropped.begin() + static_cast<long>(i));
            EXPECT_FALSE(Check(FromBlocks(dropped)).valid) << s.what << ": step " << i << " dropped";
            auto repeated = blocks;
            repeated.insert(repeated.begin() + static_cast<long>(i), blocks[i]);
            EXPECT_FALSE(Check(FromBlocks(repeated)).valid) << s.what << ": step " << i << " repeated";
            if (i + 1 <= steps) {
                auto swapped = blocks;
                std::swap(swapped[i], swapped[i + 1]);
                if (swapped[i] != blocks[i]) {
                    EXPECT_FALSE(Check(FromBlocks(swapped)).valid) << s.what << ": steps " << i << ", " << i + 1 << " swapped";
                }
            }
        }
    }
}

// Hand-made corruptions of an ECPP step that keep its shape.
TEST(Certificate, EcppCorruptionsAreRejectedForTheRightReason) {
    const Certificate good = Made(N("1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000079"), true);
    ASSERT_GE(good.steps.size(), 2u);
    struct Case {
        const char* what;
        void (*change)(Certificate&);
        const char* reason;
    };
    const Case cases[] = {
        {"the point moved off the curve", [](Certificate& c) { c.steps[0].x = (c.steps[0].x + Nat(5)) % c.steps[0].n; },
         "not on the curve"},
        {"a wrong order: m + q", [](Certificate& c) { c.steps[0].m += c.steps[0].q; }, "wrong order"},
        {"q too small for N",
         [](Certificate& c) {
             // The last step's q is below 2^64; claim it for the first N.
             c.steps[0].q = Nat(1000003);
             c.steps[0].m = c.steps[0].q * Nat(2);
         },
         "does not exceed"},
        {"a composite q below 2^64",
         [](Certificate& c) {
             CertificateStep& last = c.steps.back();
             last.q = Nat(1000003) * Nat(1000033) * Nat(1000037);
             last.m = last.q;
         },
         ""},
        {"the curve singular",
         [](Certificate& c) {
             CertificateStep& s = c.steps[0];
             s.a = Nat(0);
             s.b = Nat(0);
             s.x = Nat(1);
             s.y = Nat(1);
         },
         "singular"},
        {"a named prime not below N", [](Certificate& c) { c.steps[0].q = c.steps[0].n; c.steps[0].m = c.steps[0].n; },
         ""},
    };
    for (const Case& k : cases) {
        Certificate bad = good;
        k.change(bad);
        const modern::CheckResult r = modern::CheckCertificate(bad);
        EXPECT_FALSE(r.valid) << k.what;
        EXPECT_NE(r.why.find(k.reason), std::string::npos) << k.what << ": " << r.why;
    }
}

// Composites dressed as primes through every kind of step.
TEST(Certificate, CompositesAreNeverAccepted) {
    // Chernick's Carmichael number (6k+1)(12k+1)(18k+1) for the first k
    // (242396) that puts it above 2^64: 1454377 * 2908753 * 4363129.
    const Nat carmichael = N("18457883288813385649");
    for (StepKind kind : {StepKind::NMinus1, StepKind::NPlus1, StepKind::Ecpp, StepKind::Bpsw64, StepKind::Trial}) {
        Certificate c;
        c.prime = carmichael;
        CertificateStep s;
        s.kind = kind;
        s.n = carmichael;
        for (std::uint64_t q : {2, 3, 5, 7}) {
            s.minus_primes.emplace_back(q);
            s.minus_bases.push_back(2);
            s.plus_primes.emplace_back(q);
        }
        s.lucas_p = 3;
        s.a = Nat(1);
        s.b = Nat(1);
        s.x = Nat(0);
        s.y = Nat(1);
        s.q = Nat(1) << 50;
        s.m = s.q;
        c.steps.push_back(s);
        EXPECT_FALSE(modern::CheckCertificate(c).valid) << modern::StepKindName(kind);
    }
    // Certify never proves one.
    modern::NoPoll poll;
    for (const char* composite : {"18457883288813385649", "318665857834031151167461",
                                  "340282366920938463463374607431768211457", "561", "1"}) {
        const modern::CertifyResult r = modern::Certify(N(composite), poll);
        EXPECT_EQ(r.outcome, modern::CertifyOutcome::Composite) << composite;
    }
}

TEST(Certificate, TextErrorsNameTheLine) {
    const std::string good = modern::WriteCertificate(Made(N("1000000007")));
    struct Case {
        std::string text;
        const char* reason;
    };
    const Case cases[] = {
        {"", "empty"},
        {"hello\n", "not a certificate"},
        {"vexolan primality certificate 1\nprime 97\nstep trial\nN 97\n", "missing \"end\""},
        {"vexolan primality certificate 1\nprime 97\nend\n", "no step"},
        {"vexolan primality certificate 1\nprime 097\nstep trial\nN 97\nend\n", "not a decimal number"},
        {"vexolan primality certificate 1\nprime 97\nstep magic\nN 97\nend\n", "unknown step kind"},
        {"vexolan primality certificate 1\nprime 97\nstep trial\nN 97 98\nend\n", "takes one number"},
        {"vexolan primality certificate 1\nprime 97\nstep ecpp\nN 97\nb 1\nend\n", "expected \"a\""},
        {good + "junk\n", "not a certificate"},
    };
    for (const Case& k : cases) {
        const modern::CheckResult r = Check(k.text);
        EXPECT_FALSE(r.valid) << k.text;
        EXPECT_NE(r.why.find(k.reason), std::string::npos) << k.text << " -> " << r.why;
    }
    EXPECT_TRUE(Check(good).valid);
}

TEST(Certificate, SmallStepsKeepToTheirRanges) {
    const char* const texts[] = {
        "vexolan primality certificate 1\nprime 4294967311\nstep trial\nN 4294967311\nend\n",     // above 2^32
        "vexolan primality certificate 1\nprime 1000000007\nstep bpsw64\nN 1000000007\nend\n",    // below 2^32
        "vexolan primality certificate 1\nprime 1000000008\nstep trial\nN 1000000008\nend\n",     // composite
        "vexolan primality certificate 1\nprime 1\nstep trial\nN 1\nend\n",
    };
    for (const char* text : texts) EXPECT_FALSE(Check(text).valid) << text;
    EXPECT_TRUE(Check("vexolan primality certificate 1\nprime 4294967311\nstep bpsw64\nN 4294967311\nend\n").valid);
}

TEST(Certificate, StopsWhenThePollSays) {
    const Certificate c = Made(N("1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000079"), true);
    modern::CountdownPoll poll(2);
    const modern::CheckResult r = modern::CheckCertificate(c, poll);
    EXPECT_FALSE(r.valid);
    EXPECT_EQ(r.why, "stopped");
}

// Counts the polls; never stops.
class CountingPoll final : public modern::Poll {
public:
    bool Check() override {
        ++count;
        return false;
    }
    long count = 0;
};

// 2^p - 1 as a Nat.
Nat Mersenne(unsigned p) { return (Nat(1) << p) - Nat(1); }

// One step of 2^4423 - 1 (N + 1, 1,332 digits) asks the poll throughout,
// not only before it starts, and stops inside it; the building blocks the
// prover borrows stop the same way.
TEST(Certificate, PollsWithinAStep) {
    const Certificate c = Made(Mersenne(4423));
    ASSERT_EQ(c.steps.size(), 1u);
    ASSERT_EQ(c.steps.front().kind, StepKind::NPlus1);
    CountingPoll counting;
    EXPECT_TRUE(modern::CheckCertificate(c, counting).valid);
    EXPECT_GT(counting.count, 20) << "about once a millisecond of work";
    modern::CountdownPoll stop(3);
    const modern::CheckResult r = modern::CheckCertificate(c, stop);
    EXPECT_FALSE(r.valid);
    EXPECT_EQ(r.why, "stopped");

    modern::CountdownPoll now(0);
    EXPECT_EQ(modern::LucasParameterWorks(Mersenne(4423), 4, {Nat(2)}, now), modern::kCheckStopped);
    modern::CountdownPoll again(0);
    EXPECT_EQ(modern::PocklingtonBaseWorks(Mersenne(4423), 3, Nat(2), again), modern::kCheckStopped);
    EXPECT_EQ(modern::LucasParameterWorks(Mersenne(4423), 4, {Nat(2)}), 1);
}

// The prover's classic step and its self-check of a fresh certificate ask
// the poll inside the Lucas sequences: a stop there ends Certify at once
// (before the fix the step of 2^19937 - 1 ran its sequences to the end).
TEST(Certificate, CertifyStopsInsideAClassicStep) {
    modern::CountdownPoll stop(5);
    modern::CertifyOptions options;
    options.threads = 1;
    options.bpsw_passed = true;
    options.classic_only = true;
    options.use_recent = false;
    const auto start = std::chrono::steady_clock::now();
    const modern::CertifyResult r = modern::Certify(Mersenne(19937), stop, options);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.outcome, modern::CertifyOutcome::Stopped) << r.why;
    // The whole step takes seconds; a stop after five polls, milliseconds.
    EXPECT_LT(seconds, 1.0 * testsupport::TimeScale());
}

// classic_only: a prime whose N -+ 1 trial division does not cover fails
// at once instead of starting the down-run.
TEST(Certificate, ClassicOnlyFailsWithoutAClassicStep) {
    modern::NoPoll poll;
    modern::CertifyOptions options;
    options.classic_only = true;
    options.use_recent = false;
    const modern::CertifyResult r =
        modern::Certify(N("1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000079"), poll, options);
    EXPECT_EQ(r.outcome, modern::CertifyOutcome::Failed);
    EXPECT_NE(r.why.find("trial division"), std::string::npos) << r.why;
    const modern::CertifyResult mersenne = modern::Certify(Mersenne(521), poll, options);
    EXPECT_EQ(mersenne.outcome, modern::CertifyOutcome::Proven) << mersenne.why;
}

// The new ways into Certify skip its own BPSW test (bpsw_passed, for the
// pipeline that just ran it) and take the classic steps alone above 1,000
// digits: told a lie about BPSW, they still certify no composite. The table:
// composite Mersenne numbers, whose N + 1 is a power of 2 (the N + 1 step at
// once), up to 1,331 digits; Chernick Carmichael numbers, whose N - 1 is
// smooth; and a product of two primes made so that N - 1 is smooth.
TEST(Certificate, NoCompositeThroughTheClassicOnlyPath) {
    std::vector<Nat> composites;
    for (unsigned p : {67u, 101u, 4421u}) composites.push_back(Mersenne(p));
    composites.push_back(N("18457883288813385649"));
    composites.push_back(N("318665857834031151167461"));
    // (3 * 2^70 + 1)(5 * 2^72 + 1): N - 1 is divisible by 2^70, so its
    // trial division leaves a part near N's cube root.
    composites.push_back(((Nat(3) << 70) + Nat(1)) * ((Nat(5) << 72) + Nat(1)));
    for (const Nat& n : composites) {
        for (bool classic_only : {true, false}) {
            modern::NoPoll poll;
            modern::CertifyOptions options;
            options.threads = 1;
            options.seconds = 5;
            options.bpsw_passed = true;
            options.classic_only = classic_only;
            options.use_recent = false;
            const modern::CertifyResult r = modern::Certify(n, poll, options);
            EXPECT_NE(r.outcome, modern::CertifyOutcome::Proven) << n.ToDecimal().substr(0, 40) << " " << classic_only;
        }
    }
}

}  // namespace
