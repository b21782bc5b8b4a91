// Class polynomials computed at run time, and the large proofs they make
// possible.
//
//   bench_class_poly                 the time to compute one polynomial, by
//                                    class number (the first, middle and last
//                                    discriminant of the list for h = 20, 40,
//                                    64, 80, 100), with its precision and size;
//   bench_class_poly --prove DIGITS  a random prime of that size (GMP, seed
//                                    20261225 + digits, as bench_ecpp) proven
//                                    by Certify on every hardware thread (-j N
//                                    for fewer; --seconds S, default 1800),
//                                    with the phases (down-run, curves), the
//                                    polynomials computed and their time, the
//                                    certificate's steps, size and check time;
//                                    --out FILE keeps the certificate,
//                                    --pari FILE its PARI form (--ecpp-only:
//                                    one ECPP chain, as that form needs;
//                                    --computed-only: every ECPP step from
//                                    the computed polynomials alone).
// The CPU is named in the header.
#include <gmp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/processor.h"
#include "factor/modern/certificate.h"
#include "factor/modern/class_poly_eta.h"
#include "factor/modern/ecpp.h"
#include "factor/modern/threadpool.h"
#include "tests/support/gmp_primes.h"

namespace {

// The digit count is added to this, so each size has its own reproducible prime: 1000 digits seeds
// GMP with 20262225. A changed value gives different primes, and timings no longer compare with
// earlier ones.
constexpr unsigned long kSeed = 20261225;

// Seconds on the steady clock, which clock adjustments do not move. Its zero point is arbitrary,
// so only differences between two calls mean anything.
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Holds an absolute deadline fixed at construction and limits how often progress is printed. Prove
// hands the same object to the proof and then to the certificate check, so both draw on one time
// budget.
class ProgressToStderr final : public modern::Poll {
public:
    explicit ProgressToStderr(double seconds) : deadline_(Now() + seconds) {}
    bool Check() override { return Now() > deadline_; }
    bool ProgressWanted() const override { return Now() >= next_; }
    void Progress(std::string_view what) override {
        // A string_view need not end in a null byte, so the length goes in as the precision, which
        // printf takes as an int.
        std::fprintf(stderr, "  %7.1f s  %.*s\n", Now() - start_, static_cast<int>(what.size()), what.data());
        // Counted from the end of this line's output. Progress does not test the interval itself;
        // the spacing holds only if the caller asks ProgressWanted first.
        next_ = Now() + 5.0;
    }

private:
    // With next_ at 0 the first report is due at once instead of after five seconds.
    double start_ = Now(), next_ = 0, deadline_;
};

void PolynomialTimes() {
    const auto& list = modern::ComputableDiscriminants();
    std::printf("%8s %4s %6s %7s %9s %9s\n", "D", "h", "level", "bits", "seconds", "KB");
    for (int h : {20, 40, 64, 80, 100}) {
        std::vector<modern::ComputableDiscriminant> of_h;
        for (const auto& e : list)
            if (e.h == h) of_h.push_back(e);
        // Guards the front() and back() below, which are undefined on an empty vector.
        if (of_h.empty()) continue;
        // The copies keep the list's order, so five entries give indexes 0, 2 and 4. Two entries
        // give 0, 1 and 1, and a single one is timed three times.
        for (const auto& e : {of_h.front(), of_h[of_h.size() / 2], of_h.back()}) {
            // Worked out before the clock starts, so listing the reduced forms for this column is
            // not part of the reported seconds.
            const std::size_t bits = modern::EtaPrecisionBits(e.d, modern::ReducedForms(e.d), e.level);
            const double start = Now();
            const auto text = modern::EtaClassPolynomial(e.d, e.level);
            const double seconds = Now() - start;
            // A size of -1.0 KB marks a discriminant for which no polynomial came back; its time
            // is still shown.
            std::printf("%8d %4d %6d %7zu %9.4f %9.1f\n", e.d, e.h, e.level, bits, seconds,
                        text ? static_cast<double>(text->size()) / 1024 : -1.0);
        }
    }
}

// Returns 0 only if the number was proven and the certificate, read back from its text, was valid;
// main passes this on as the exit status.
int Prove(int digits, int threads, double seconds, bool ecpp_only, bool computed_only, const std::string& out,
          const std::string& pari) {
    gmp_randstate_t state;
    gmp_randinit_default(state);
    gmp_randseed_ui(state, kSeed + static_cast<unsigned long>(digits));
    const std::string p = vtest::RandomPrimeDecimal(state, digits);
    gmp_randclear(state);
    std::printf("a %d-digit prime (seed %lu + %d), %d threads\n", digits, kSeed, digits, threads);
    // Progress goes to stderr, so without the flush this line could sit in the stdout buffer until
    // long after the run began.
    std::fflush(stdout);
    ProgressToStderr poll(seconds);
    modern::CertifyOptions options;
    options.threads = threads;
    options.seconds = seconds;
    options.use_recent = false;
    options.ecpp_only = ecpp_only;
    if (computed_only) options.first_class_polynomial = modern::ClassPolynomialCount();
    const double start = Now();
    const modern::CertifyResult r = modern::Certify(*modern::Nat::FromDecimal(p), poll, options);
    const double total = Now() - start;
    // Read straight after Certify, so nothing the later check does can enter the totals. They
    // count for the whole process, but main never runs PolynomialTimes before a proof.
    const modern::EtaComputeTotals computed = modern::EtaComputeTotalsSoFar();
    // The last branch takes whatever is not one of the three named outcomes. The reason is cut to
    // 120 characters to keep the line short.
    std::printf("outcome %s after %.1f s%s%s\n",
                r.outcome == modern::CertifyOutcome::Proven    ? "proven"
                : r.outcome == modern::CertifyOutcome::Stopped ? "stopped"
                : r.outcome == modern::CertifyOutcome::Failed  ? "failed"
                                                               : "composite",
                total, r.why.empty() ? "" : ": ", r.why.substr(0, 120).c_str());
    // The casts match %llu exactly, since printf does not convert its arguments.
    std::printf("down-run %.1f s (%llu square roots, %llu probable-prime tests, %llu ECM rounds in %.1f s, %llu backups)\n",
                r.stats.downrun_seconds, static_cast<unsigned long long>(r.stats.square_roots),
                static_cast<unsigned long long>(r.stats.prp_tests),
                static_cast<unsigned long long>(r.stats.fallback_rounds), r.stats.fallback_seconds,
                static_cast<unsigned long long>(r.stats.backups));
    std::printf("curves %.1f s; %d ECPP and %d classic steps\n", r.stats.curve_seconds, r.stats.ecpp_steps,
                r.stats.classic_steps);
    std::printf("class polynomials computed: %llu in %.2f s (all threads); %llu with h > 40, %llu with h > 64, "
                "largest h %d\n",
                static_cast<unsigned long long>(computed.polynomials), computed.seconds,
                static_cast<unsigned long long>(computed.above_40), static_cast<unsigned long long>(computed.above_64),
                computed.largest_h);
    // The statistics above are printed for every outcome; only a proof has a certificate to write
    // and check.
    if (r.outcome != modern::CertifyOutcome::Proven) return 1;
    const std::string text = modern::WriteCertificate(r.certificate);
    const double vstart = Now();
    // Checks the serialised text, not the object in memory, so the writer is tested along with the
    // proof.
    const modern::CheckResult check = modern::CheckCertificateText(text, poll);
    std::printf("certificate %zu steps, %.1f KB; checked in %.1f s: %s\n", r.certificate.steps.size(),
                static_cast<double>(text.size()) / 1024, Now() - vstart, check.valid ? "valid" : check.why.c_str());
    // Written even when the check failed, which leaves the text for inspection. The temporary
    // stream flushes and closes at the end of the statement.
    if (!out.empty()) std::ofstream(out) << text;
    if (!pari.empty()) {
        if (const auto form = modern::WritePariCertificate(r.certificate)) {
            std::ofstream(pari) << *form;
        } else {
            std::printf("no PARI form (not one ECPP chain)\n");
        }
    }
    // A certificate without a PARI form does not affect the result.
    return check.valid ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    int digits = 0, threads = modern::ThreadPool::ThreadsFor(0);
    double seconds = 1800;
    bool ecpp_only = false, computed_only = false;
    std::string out, pari;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The bound keeps ++i inside argv. A value option given last matches no branch and is
        // ignored, like an unknown word.
        if (a == "--prove" && i + 1 < argc) digits = std::atoi(argv[++i]);
        else if (a == "-j" && i + 1 < argc) threads = std::atoi(argv[++i]);
        else if (a == "--seconds" && i + 1 < argc) seconds = std::atof(argv[++i]);
        else if (a == "--out" && i + 1 < argc) out = argv[++i];
        else if (a == "--pari" && i + 1 < argc) pari = argv[++i];
        else if (a == "--ecpp-only") ecpp_only = true;
        else if (a == "--computed-only") computed_only = true;
    }
    std::printf("Class polynomials at run time, %s\n", bench::ProcessorName("unknown CPU").c_str());
    // Zero digits, the initial value, selects the table of times.
    if (digits == 0) {
        PolynomialTimes();
        return 0;
    }
    return Prove(digits, threads, seconds, ecpp_only, computed_only, out, pari);
}
