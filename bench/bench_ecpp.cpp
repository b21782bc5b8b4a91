// Primality proofs with certificates beside the peers, in one run.
//
// For random primes of 100, 200, 300 and 500 digits (GMP, fixed seed;
// `bench_ecpp 1000` and other sizes on the command line) it times, each the
// best of `--repeat` runs (default 1):
//   ours 1      Certify on one thread, and its phases: the down-run, the
//               roots of the class polynomials, the points and their orders,
//               and the self-check of the certificate before it is handed out;
//   ours all    Certify on every hardware thread (its down-run and curves);
//   verify      the native certificate checked on one thread (and its size);
//   gp isprime  gp's isprime (its own proof), timed inside gp;
//   gp cert     gp's primecert (ECPP with a certificate), timed inside gp;
//   flint       FLINT's fmpz_is_prime (when the build found FLINT).
// and prints the ratios ours / fastest peer. The CPU and the load average
// are named in the header. gp and FLINT run on one core. `--all-only`
// leaves out the one-thread run (for the large sizes; the phases shown are
// then those of the all-threads run), `--one-only` the all-threads run (so
// that the run needs no lock), `--no-peers` the peers, `--peers-only`
// our runs (an all-core run of ours belongs under `flock /work/bench.lock`,
// the one-core peers need not wait for it), `--progress` shows the prover's
// progress lines on stderr with the seconds since the start.
#include <gmp.h>
#ifdef VEXOLAN_HAVE_FLINT
#include <flint/fmpz.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/gp_timer.h"
#include "bench/processor.h"
#include "factor/modern/certificate.h"
#include "factor/modern/ecpp.h"
#include "factor/modern/threadpool.h"
#include "tests/support/gmp_primes.h"

namespace {

constexpr unsigned long kSeed = 20261225;

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::string CpuName() { return bench::ProcessorName("unknown CPU"); }

// Seconds gp spends on `call` (p bound to the prime), measured inside gp; -1
// when gp is missing or failed.
double GpSeconds(const std::string& p, const std::string& call) {
    // r != 0 prints 0 or 1, the flag GpTimedSeconds reads.
    return bench::GpTimedSeconds("/tmp/vexolan-bench-ecpp.gp", "default(parisizemax, 2000000000);\np = " + p +
                                                                   ";\nt = getabstime(); r = " + call +
                                                                   "; print(getabstime() - t, \" \", r != 0);\n");
}

double FlintSeconds(const std::string& p) {
#ifdef VEXOLAN_HAVE_FLINT
    fmpz_t n;
    fmpz_init(n);
    fmpz_set_str(n, p.c_str(), 10);
    const double start = Now();
    const int prime = fmpz_is_prime(n);
    const double seconds = Now() - start;
    fmpz_clear(n);
    return prime == 1 ? seconds : -1;
#else
    (void)p;
    return -1;
#endif
}

struct Ours {
    double seconds = -1, downrun = 0, curves = 0, roots = 0, points = 0, check = 0;
    std::size_t bytes = 0;
    int steps = 0;
    double verify = -1;
};

// The prover's progress lines on stderr, at most one a second.
class ProgressToStderr final : public modern::Poll {
public:
    bool Check() override { return false; }
    bool ProgressWanted() const override { return Now() >= next_; }
    void Progress(std::string_view what) override {
        std::fprintf(stderr, "  %7.1f s  %.*s\n", Now() - start_, static_cast<int>(what.size()), what.data());
        next_ = Now() + 1.0;
    }

private:
    double start_ = Now(), next_ = 0;
};

bool show_progress = false;

Ours RunOurs(const std::string& p, int threads) {
    Ours out;
    modern::NoPoll quiet;
    ProgressToStderr loud;
    modern::Poll& poll = show_progress ? static_cast<modern::Poll&>(loud) : quiet;
    modern::CertifyOptions options;
    options.threads = threads;
    options.seconds = 3600;
    options.use_recent = false;
    const double start = Now();
    const modern::CertifyResult r = modern::Certify(*modern::Nat::FromDecimal(p), poll, options);
    out.seconds = Now() - start;
    if (r.outcome != modern::CertifyOutcome::Proven) {
        std::fprintf(stderr, "  %d threads: not proven after %.1f s: %s\n", threads, out.seconds,
                     r.outcome == modern::CertifyOutcome::Stopped ? "stopped" : r.why.substr(0, 200).c_str());
        out.seconds = -1;
        return out;
    }
    out.downrun = r.stats.downrun_seconds;
    if (show_progress)
        std::fprintf(stderr,
                     "  %d threads: %llu square roots, %llu probable-prime tests, %llu ECM rounds (%.1f s), %llu "
                     "backups\n",
                     threads, static_cast<unsigned long long>(r.stats.square_roots),
                     static_cast<unsigned long long>(r.stats.prp_tests),
                     static_cast<unsigned long long>(r.stats.fallback_rounds), r.stats.fallback_seconds,
                     static_cast<unsigned long long>(r.stats.backups));
    out.curves = r.stats.curve_seconds;
    out.roots = r.stats.root_thread_seconds;
    out.points = r.stats.point_thread_seconds;
    out.check = r.stats.check_seconds;
    out.steps = static_cast<int>(r.certificate.steps.size());
    const std::string text = modern::WriteCertificate(r.certificate);
    out.bytes = text.size();
    const double vstart = Now();
    const modern::CheckResult check = modern::CheckCertificateText(text, quiet);
    out.verify = check.valid ? Now() - vstart : -1;
    return out;
}

std::string Seconds(double s) {
    if (s < 0) return "-";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", s);
    return buffer;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    int repeat = 1;
    bool peers = true, all_only = false, ours = true, one_only = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--repeat" && i + 1 < argc) repeat = std::atoi(argv[++i]);
        else if (a == "--no-peers") peers = false;
        else if (a == "--all-only") all_only = true;
        else if (a == "--peers-only") ours = false;
        else if (a == "--one-only") one_only = true;
        else if (a == "--progress") show_progress = true;
        else sizes.push_back(std::atoi(argv[i]));
    }
    if (sizes.empty()) sizes = {100, 200, 300, 500};
    const int all = modern::ThreadPool::ThreadsFor(0);
    double load[3] = {-1, -1, -1};
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf %lf %lf", &load[0], &load[1], &load[2]) != 3) load[0] = -1;
        std::fclose(f);
    }
    std::printf("Primality proofs, %s, %d hardware threads, load average %.2f %.2f %.2f; primes from GMP seed %lu + digits\n",
                CpuName().c_str(), all, load[0], load[1], load[2], kSeed);
    std::printf("%6s %8s %8s %8s %8s %8s | %8s %8s %8s | %8s %8s %8s | %7s %5s %6s %7s %7s\n", "digits", "ours 1",
                "down", "roots", "points", "check", "ours all", "down", "curves", "gp isprm", "gp cert", "flint",
                "verify", "steps", "KB", "1/peer", "all/pc");
    for (int digits : sizes) {
        gmp_randstate_t state;
        gmp_randinit_default(state);
        gmp_randseed_ui(state, kSeed + static_cast<unsigned long>(digits));
        const std::string p = vtest::RandomPrimeDecimal(state, digits);
        gmp_randclear(state);
        Ours one, many;
        double gp_isprime = -1, gp_cert = -1, flint = -1;
        for (int r = 0; r < repeat; ++r) {
            if (ours && !all_only) {
                const Ours a = RunOurs(p, 1);
                if (one.seconds < 0 || (a.seconds >= 0 && a.seconds < one.seconds)) one = a;
            }
            if (ours && !one_only) {
                const Ours b = RunOurs(p, all);
                if (many.seconds < 0 || (b.seconds >= 0 && b.seconds < many.seconds)) many = b;
            }
            if (!peers) continue;
            auto best = [](double& slot, double v) {
                if (v >= 0 && (slot < 0 || v < slot)) slot = v;
            };
            best(gp_isprime, GpSeconds(p, "isprime(p)"));
            best(gp_cert, GpSeconds(p, "primecert(p)"));
            best(flint, FlintSeconds(p));
        }
        double fastest = -1;
        for (double v : {gp_isprime, gp_cert, flint})
            if (v >= 0 && (fastest < 0 || v < fastest)) fastest = v;
        char ratio1[32] = "-", ratio_all[32] = "-";
        if (fastest > 0 && one.seconds >= 0) std::snprintf(ratio1, sizeof ratio1, "%.2f", one.seconds / fastest);
        if (gp_cert > 0 && many.seconds >= 0) std::snprintf(ratio_all, sizeof ratio_all, "%.2f", many.seconds / gp_cert);
        // The phases, steps, size and check of the one-thread run (of the
        // all-threads run with --all-only; roots and points are thread
        // seconds).
        const Ours& shown = all_only ? many : one;
        std::printf("%6d %8s %8s %8s %8s %8s | %8s %8s %8s | %8s %8s %8s | %7s %5d %6zu %7s %7s\n", digits,
                    Seconds(one.seconds).c_str(), Seconds(shown.downrun).c_str(), Seconds(shown.roots).c_str(),
                    Seconds(shown.points).c_str(), Seconds(shown.check).c_str(), Seconds(many.seconds).c_str(),
                    Seconds(many.downrun).c_str(), Seconds(many.curves).c_str(), Seconds(gp_isprime).c_str(),
                    Seconds(gp_cert).c_str(), Seconds(flint).c_str(), Seconds(shown.verify).c_str(), shown.steps,
                    shown.bytes / 1024, ratio1, ratio_all);
        std::fflush(stdout);
    }
    std::printf("roots, points: thread seconds of the curve phase; check: the self-check inside the proof; verify: the "
                "certificate checked again on one thread\n");
    std::printf("1/peer: ours on one thread / the fastest peer (one core); all/pc: ours on all threads / gp primecert\n");
    return 0;
}
